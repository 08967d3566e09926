// Clocks, limits, system information, memory calls and futex timeouts as a program sees them.
// Prints only what Linux fixes (success, errno, relations), so the transcript is the same
// natively and emulated; values the emulated machine chooses (addresses, most limits) are not
// shown. Of the limits, those Linux leaves unlimited or at zero by default are.

#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/times.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

static void report(const char* name, long value) {
    printf("%s=%ld\n", name, value);
}

// Folds a failure into one number: a call that returned -1 with errno EINVAL comes back as -22,
// while zero and positive results pass unchanged. The call has to be written as the argument
// itself, so that no other call can overwrite errno in between.
static long result(long value) {
    return value < 0 ? -errno : value;
}

// The long long factor keeps the product from overflowing where long is 32 bits. The nanoseconds
// are cut, not rounded: 5 s and 1999 ns give 5000001.
static long long micros(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// The last argument matters only to the bitset operations; a plain FUTEX_WAIT ignores it. The
// operation also decides how the timeout is read: as a duration for FUTEX_WAIT, as a point in time
// for FUTEX_WAIT_BITSET.
static long futexWait(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
    return result(syscall(SYS_futex, word, op, value, timeout, NULL, FUTEX_BITSET_MATCH_ANY));
}

int main(void) {
    // Unbuffered, so that lines printed before a hang or a crash still reach the transcript.
    setvbuf(stdout, NULL, _IONBF, 0);
    puts("-- clocks");
    // The range runs past the last clock Linux defines, so the error for an unknown clock is
    // printed too.
    for (int clock = 0; clock <= 12; clock++) {
        struct timespec ts;
        printf("clock %d: %ld\n", clock, result(syscall(SYS_clock_gettime, clock, &ts)));
    }
    long long last = 0;
    int backwards = 0;
    for (int i = 0; i < 1000; i++) {
        long long now = micros(CLOCK_MONOTONIC);
        // One step back in the thousand readings sticks in the flag; two equal readings are
        // allowed.
        backwards |= now < last;
        last = now;
    }
    report("monotonic_backwards", backwards);
    report("clk_tck", sysconf(_SC_CLK_TCK));
    struct tms t;
    report("times_ok", times(&t) != (clock_t)-1);

    puts("-- sleeps");
    long long start = micros(CLOCK_MONOTONIC);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 20000000;
    // The kernel rejects nanoseconds of a full second or more, so the excess is carried: 990000000
    // + 20000000 becomes one more second and 10000000. One carry is enough, as less than a second
    // is added.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    // clock_nanosleep returns the error number itself instead of setting errno, so its value is
    // not passed through result().
    report("abs_monotonic", clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL));
    report("slept_enough", micros(CLOCK_MONOTONIC) - start >= 19000);
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The deadline is the time just read, already reached when the call starts, so it returns 0
    // without sleeping.
    report("abs_realtime_past", clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, NULL));
    struct timespec bad = {0, 1000000000};
    report("bad_nanos", clock_nanosleep(CLOCK_MONOTONIC, 0, &bad, NULL));

    puts("-- system");
    struct utsname u;
    report("uname", uname(&u));
    printf("sysname=%s\n", u.sysname);
    struct sysinfo info;
    report("sysinfo", sysinfo(&info));
    report("mem_unit_positive", info.mem_unit > 0);
    report("procs_positive", info.procs > 0);
    // Resource 16 is one past the last, so both calls also show their error. The loop further down
    // stops at 15 because it reads the limits it gets back.
    for (int resource = 0; resource <= 16; resource++) {
        struct rlimit limit;
        long got = result(syscall(SYS_ugetrlimit, resource, &limit));
        struct rlimit64 limit64;
        long got64 = result(syscall(SYS_prlimit64, 0, resource, NULL, &limit64));
        printf("rlimit %d: %ld %ld\n", resource, got, got64);
    }
    // Resource 7 is valid and neither limit is passed, which leaves the process lookup as the step
    // that fails.
    report("prlimit_no_such_process", result(syscall(SYS_prlimit64, 999999, 7, NULL, NULL)));
    for (int resource = 0; resource < 16; resource++) {
        struct rlimit64 limit64;
        syscall(SYS_prlimit64, 0, resource, NULL, &limit64);
        int unlimited = limit64.rlim_max == RLIM64_INFINITY;
        printf("rlimit %d soft within hard: %d\n", resource, unlimited || limit64.rlim_cur <= limit64.rlim_max);
    }
    static const struct {
        int resource;
        const char* name;
    } unlimitedByDefault[] = {{RLIMIT_CPU, "cpu"},   {RLIMIT_FSIZE, "fsize"}, {RLIMIT_DATA, "data"},
                              {RLIMIT_RSS, "rss"},   {RLIMIT_AS, "as"},       {RLIMIT_LOCKS, "locks"},
                              {RLIMIT_RTTIME, "rttime"}};
    for (size_t i = 0; i < sizeof unlimitedByDefault / sizeof unlimitedByDefault[0]; i++) {
        struct rlimit64 limit64;
        syscall(SYS_prlimit64, 0, unlimitedByDefault[i].resource, NULL, &limit64);
        printf("rlimit %s unlimited: %d %d\n", unlimitedByDefault[i].name, limit64.rlim_cur == RLIM64_INFINITY,
               limit64.rlim_max == RLIM64_INFINITY);
    }
    struct rlimit fileSize;
    syscall(SYS_ugetrlimit, RLIMIT_FSIZE, &fileSize);
    printf("ugetrlimit fsize: %lx %lx\n", (unsigned long)fileSize.rlim_cur, (unsigned long)fileSize.rlim_max);
    for (int resource = RLIMIT_NICE; resource <= RLIMIT_RTPRIO; resource++) {
        struct rlimit64 limit64;
        syscall(SYS_prlimit64, 0, resource, NULL, &limit64);
        printf("rlimit %d: %llu %llu\n", resource, (unsigned long long)limit64.rlim_cur,
               (unsigned long long)limit64.rlim_max);
    }
    unsigned char random[32];
    // The result is the number of bytes filled, 32; the bytes differ on each run and are not
    // printed.
    report("getrandom", getrandom(random, sizeof random, 0));

    puts("-- memory");
    char* a = mmap(NULL, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("mmap_ok", a != MAP_FAILED);
    report("page_aligned", ((uintptr_t)a & 0xFFF) == 0);
    report("zero_filled", a[0] == 0 && a[0x2FFF] == 0);
    // Marks for later: the 1 must survive until after mremap, the 2 must vanish when its page is
    // mapped over.
    a[0] = 1;
    a[0x1000] = 2;
    // The range is in use, so this fails with EEXIST and leaves the page holding the 1 alone.
    report("noreplace_taken", result((long)mmap(a, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)));
    // Plain MAP_FIXED replaces the page that held the 2, so its first byte reads 0 again.
    char* fixed = mmap(a + 0x1000, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    report("fixed_same_place", fixed == a + 0x1000);
    report("fixed_fresh", fixed[0]);
    // From here until the protection is restored before mremap, a write to the first page would
    // end the program with SIGSEGV.
    report("mprotect", mprotect(a, 0x1000, PROT_READ));
    report("mprotect_unaligned", result(mprotect(a + 1, 0x1000, PROT_READ)));
    report("munmap_unaligned", result(munmap(a + 1, 0x1000)));
    report("madvise", madvise(a + 0x2000, 0x1000, MADV_DONTNEED));
    // Gives the second madvise something to discard: a private anonymous page reads as zero
    // afterwards, not 9.
    a[0x2000] = 9;
    madvise(a + 0x2000, 0x1000, MADV_DONTNEED);
    report("dontneed_zero", a[0x2000]);
    mprotect(a, 0x1000, PROT_READ | PROT_WRITE);  // one protection over the range, as mremap wants
    // The mapping may move, so only the returned address is used from here on.
    char* grown = mremap(a, 0x3000, 0x8000, MREMAP_MAYMOVE);
    report("mremap_ok", grown != MAP_FAILED);
    report("mremap_kept", grown[0]);
    report("mlock", mlock(grown, 0x1000));
    report("munmap", munmap(grown, 0x8000));
    report("mmap_zero_length", result((long)mmap(NULL, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)));

    puts("-- futex");
    static uint32_t word = 1;
    // The word holds 1, not the expected 2, so the call returns at once with EAGAIN; that is why
    // it can go without a timeout.
    report("wait_mismatch", futexWait(&word, FUTEX_WAIT_PRIVATE, 2, NULL));
    struct timespec relative = {0, 20000000};
    // The value matches and no thread wakes the word, so only the timeout ends this wait, with
    // ETIMEDOUT.
    report("wait_relative", futexWait(&word, FUTEX_WAIT_PRIVATE, 1, &relative));
    for (int realtime = 0; realtime <= 1; realtime++) {
        // Taken first: however long the set-up stalls, the wait ends no earlier than 20 ms after it.
        long long before = micros(CLOCK_MONOTONIC);
        struct timespec absolute;
        clock_gettime(realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC, &absolute);
        absolute.tv_nsec += 20000000;
        if (absolute.tv_nsec >= 1000000000) {
            absolute.tv_sec++;
            absolute.tv_nsec -= 1000000000;
        }
        // The flag must name the clock the deadline was read from: a realtime deadline measured on
        // the monotonic clock would normally lie years ahead.
        int op = FUTEX_WAIT_BITSET_PRIVATE | (realtime ? FUTEX_CLOCK_REALTIME : 0);
        printf("wait_absolute %d: %ld\n", realtime, futexWait(&word, op, 1, &absolute));
        printf("waited %d: %d\n", realtime, micros(CLOCK_MONOTONIC) - before >= 15000);
    }
    report("wake_none", result(syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0)));
    return 0;
}
