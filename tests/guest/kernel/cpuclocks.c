// The processor-time clocks count the time a program runs, not the time it sleeps: the process
// and thread clocks, their dynamic ids (pthread_getcpuclockid, clock_getcpuclockid), getrusage and
// times(). Only comparisons with generous margins are printed.

#define _GNU_SOURCE

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MS 1000000LL  // nanoseconds

// Time in nanoseconds, or -1 when the clock is refused; callers that ask whether a clock answers
// test for a value of 0 or more.
static long long readClock(clockid_t clock) {
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// User and system time together, in nanoseconds to compare with readClock, though the source
// counts in microseconds.
static long long rusageNanos(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
}

// User and system time in clock ticks; at the usual 100 per second a tick is 10 ms, so the 3 used
// below stands for 30 ms.
static long timesTicks(void) {
    struct tms used;
    times(&used);
    return (long)(used.tms_utime + used.tms_stime);
}

// Runs until the calling thread has used that much processor time.
static void burn(long long nanos) {
    // Measured on the thread's own clock, so time in which another program holds the processor
    // does not shorten the work.
    long long start = readClock(CLOCK_THREAD_CPUTIME_ID);
    // Volatile keeps the compiler from dropping the counting loop, which has no other effect.
    volatile unsigned counter = 0;
    while (readClock(CLOCK_THREAD_CPUTIME_ID) - start < nanos) {
        for (int i = 0; i < 10000; i++) {
            counter++;
        }
    }
}

static const char* yes(int condition) {
    return condition ? "yes" : "no";
}

static void sleepMs(long ms) {
    // Everything goes into the nanoseconds field, so ms must stay below 1000 or nanosleep refuses
    // it.
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, NULL);
}

// Takes every reading before the sleep and compares after it. A clock that wrongly followed real
// time would grow by about 100 ms and miss the 20 ms limit by far.
static void acrossSleep(void) {
    long long process = readClock(CLOCK_PROCESS_CPUTIME_ID);
    long long thread = readClock(CLOCK_THREAD_CPUTIME_ID);
    long long self = rusageNanos(RUSAGE_SELF);
    long long ownThread = rusageNanos(RUSAGE_THREAD);
    long ticks = timesTicks();
    sleepMs(100);
    printf("process CPU time across a 100 ms sleep is below 20 ms: %s\n",
           yes(readClock(CLOCK_PROCESS_CPUTIME_ID) - process < 20 * MS));
    printf("thread CPU time across a 100 ms sleep is below 20 ms: %s\n",
           yes(readClock(CLOCK_THREAD_CPUTIME_ID) - thread < 20 * MS));
    printf("getrusage of the process across a 100 ms sleep grows below 20 ms: %s\n",
           yes(rusageNanos(RUSAGE_SELF) - self < 20 * MS));
    printf("getrusage of the thread across a 100 ms sleep grows below 20 ms: %s\n",
           yes(rusageNanos(RUSAGE_THREAD) - ownThread < 20 * MS));
    printf("times() across a 100 ms sleep grows below 3 ticks: %s\n", yes(timesTicks() - ticks < 3));
}

static void whileRunning(void) {
    // The wall clock is read before the process clock here and after it below, so its interval
    // encloses the other. With one thread running, processor time cannot exceed it; the 10 ms
    // allow for coarse clocks.
    long long wall = readClock(CLOCK_MONOTONIC);
    long long process = readClock(CLOCK_PROCESS_CPUTIME_ID);
    long long self = rusageNanos(RUSAGE_SELF);
    long ticks = timesTicks();
    burn(60 * MS);
    long long processUsed = readClock(CLOCK_PROCESS_CPUTIME_ID) - process;
    printf("process CPU time grows by the 60 ms the thread ran: %s\n", yes(processUsed >= 60 * MS));
    printf("and by no more than the time that passed: %s\n",
           yes(processUsed <= readClock(CLOCK_MONOTONIC) - wall + 10 * MS));
    printf("getrusage of the process grows by 40 ms at least: %s\n", yes(rusageNanos(RUSAGE_SELF) - self >= 40 * MS));
    printf("times() grows by 3 ticks at least: %s\n", yes(timesTicks() - ticks >= 3));
}

// The two pipes order the threads: a byte in fromWorker says the 50 ms are used, a byte in
// toWorker lets the worker end.
static int toWorker[2];
static int fromWorker[2];

// Runs 50 ms, says so, then waits to be told to end.
static void* worker(void* unused) {
    (void)unused;
    burn(50 * MS);
    char done = 'd';
    write(fromWorker[1], &done, 1);
    read(toWorker[0], &done, 1);
    return NULL;
}

static void dynamicIds(void) {
    clockid_t own;
    printf("pthread_getcpuclockid of the calling thread: %d\n", pthread_getcpuclockid(pthread_self(), &own));
    struct timespec resolution;
    printf("thread CPU clock id answers: %s\n", yes(readClock(own) >= 0 && clock_getres(own, &resolution) == 0));

    pipe(toWorker);
    pipe(fromWorker);
    pthread_t other;
    pthread_create(&other, NULL, worker, NULL);
    char done;
    // Blocks until the worker has done its 50 ms. From then on the worker only waits in its own
    // read, so its clock should stand nearly still.
    read(fromWorker[0], &done, 1);
    clockid_t otherClock;
    // The id must be fetched while the thread exists, hence before the join.
    pthread_getcpuclockid(other, &otherClock);
    long long before = readClock(otherClock);
    printf("another thread's CPU clock shows its 50 ms: %s\n", yes(before >= 50 * MS));
    sleepMs(100);
    printf("and grows below 20 ms while it waits 100 ms: %s\n", yes(readClock(otherClock) - before < 20 * MS));
    // Read before the worker is released. If the ended thread's share were dropped from the total,
    // the reading after the join would fall below this one.
    long long processBefore = readClock(CLOCK_PROCESS_CPUTIME_ID);
    write(toWorker[1], &done, 1);
    pthread_join(other, NULL);
    printf("the process clock still counts the ended thread: %s\n",
           yes(readClock(CLOCK_PROCESS_CPUTIME_ID) >= processBefore));

    clockid_t process;
    printf("clock_getcpuclockid of the process: %d\n", clock_getcpuclockid(getpid(), &process));
    // Read by id first and by name second: the same clock can only have moved forward, so byId may
    // not be the larger.
    long long byId = readClock(process);
    long long byName = readClock(CLOCK_PROCESS_CPUTIME_ID);
    printf("process CPU clock id answers: %s\n", yes(byId >= 0 && clock_getres(process, &resolution) == 0));
    printf("and reads what CLOCK_PROCESS_CPUTIME_ID reads: %s\n", yes(byId <= byName && byName - byId < 10 * MS));
    clockid_t caller;
    clock_getcpuclockid(0, &caller);
    printf("the caller's process clock (id 0) answers: %s\n", yes(readClock(caller) >= 0));
}

// The encoding of dynamic CPU clocks: the complement of the id shifted by three, 4 for a thread,
// 2 for scheduled time.
static clockid_t cpuClockOf(pid_t id, int thread) {
    // For id 5 the complement shifted by three is 0xFFFFFFD0, giving 0xFFFFFFD2 for the process
    // and 0xFFFFFFD6 for the thread. The 6 is 4 and 2 together.
    return (clockid_t)((~(unsigned)id << 3) | (thread ? 6u : 2u));
}

static void clockOf(const char* what, clockid_t clock) {
    struct timespec now;
    int result = clock_gettime(clock, &now);
    printf("%s: %s\n", what, result == 0 ? "answers" : errno == EINVAL ? "EINVAL" : "other error");
}

// Keeps a child alive for as long as the parent holds the pipe's write end, so that the same id
// can be asked about while it runs and after it is gone.
static void otherProcesses(void) {
    int hold[2];
    pipe(hold);
    pid_t child = fork();
    if (child == 0) {
        char byte;
        // The child must drop its own copy of the write end, or its read would never see the end
        // of the pipe and waitpid would hang.
        close(hold[1]);
        read(hold[0], &byte, 1);
        _exit(0);
    }
    close(hold[0]);
    clockOf("the process clock of a running child", cpuClockOf(child, 0));
    // Linux lets a thread clock be read only from within the same process, so the child's id is
    // refused here while the caller's own thread id answers.
    clockOf("the thread clock of a child's thread", cpuClockOf(child, 1));
    clockOf("the thread clock of the calling thread by its id", cpuClockOf((pid_t)syscall(SYS_gettid), 1));
    // Closing the last write end wakes the child and waitpid reaps it; only then does its id stop
    // naming a process.
    close(hold[1]);
    waitpid(child, NULL, 0);
    clockOf("the process clock of a reaped child", cpuClockOf(child, 0));
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    // The first two steps run before any thread is created, so the process totals they check come
    // from the main thread alone.
    acrossSleep();
    whileRunning();
    dynamicIds();
    otherProcesses();
    return 0;
}
