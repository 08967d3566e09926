// Signal delivery as a program sees it: handler arguments, the saved context, nesting, the
// alternate stack, one-shot and non-deferred actions, sigsuspend and sigtimedwait, and timers.
// Prints only what Linux fixes, so the transcript is the same natively and emulated.

#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// main goes through its sections in one thread, and handlers print through report just as main
// does, so the order of the output lines shows when each handler ran. State carries over between
// sections: dispositions, the blocked mask and count stay as the previous section left them.
// SIGUSR2, for example, stays blocked from the sigtimedwait section until the sigsuspend section
// replaces the whole mask. The last section ends the process through SIGUSR1's default action, so
// it has to come last.
static volatile int depth;
static volatile int maxDepth;
static char altStack[65536];

static void report(const char* name, long value) {
    printf("%s=%ld\n", name, value);
}

// kill(getpid(), sig) with known values in ESI, EDI and EBP, so the handler can check the context.
static long killWithMarkers(int sig) {
    // EBP may be the compiler's frame pointer, so it is pushed and popped by hand instead of being
    // listed as an operand. The handler runs on the way out of int $0x80, before the pop, and so
    // finds the markers in the saved registers. They print in decimal: ESI 4660, EDI 22136, EBP
    // 20817.
    long result;
    __asm__ volatile("push %%ebp\n\t"
                     "mov $0x5151, %%ebp\n\t"
                     "int $0x80\n\t"
                     "pop %%ebp"
                     : "=a"(result)
                     : "a"(SYS_kill), "b"(getpid()), "c"(sig), "S"(0x1234), "D"(0x5678)
                     : "memory");
    return result;
}

static void contextHandler(int sig, siginfo_t* info, void* raw) {
    ucontext_t* uc = raw;
    greg_t* g = uc->uc_mcontext.gregs;
    report("sig", sig);
    report("si_signo", info->si_signo);
    report("si_code", info->si_code);
    report("si_pid_is_self", info->si_pid == getpid());
    // The saved EAX already holds the result of kill, 0 on success, because the signal is
    // delivered as the system call returns.
    report("eax", g[REG_EAX]);
    report("esi", g[REG_ESI]);
    report("edi", g[REG_EDI]);
    report("ebp", g[REG_EBP]);
    // The saved EIP points just past the two-byte instruction CD 80, which a little-endian 16-bit
    // read turns into 0x80CD.
    report("eip_after_int80", *(uint16_t*)(g[REG_EIP] - 2) == 0x80CD);
    report("stack_aligned", (((uintptr_t)__builtin_frame_address(0)) & 3) == 0);
}

// SIGUSR1 enters at depth 1 and raises SIGUSR2, which is not blocked because install leaves
// sa_mask empty. The second handler therefore runs before raise returns, reaches depth 2, and
// maxDepth keeps that value after both have unwound.
static void nestingHandler(int sig) {
    depth++;
    if (depth > maxDepth) {
        maxDepth = depth;
    }
    if (sig == SIGUSR1) {
        raise(SIGUSR2);
    }
    depth--;
}

static void onStackHandler(int sig) {
    char local;
    // The address of a local variable shows which stack the handler is running on.
    report("on_alt_stack", &local >= altStack && &local < altStack + sizeof(altStack));
    stack_t now;
    sigaltstack(NULL, &now);
    report("altstack_flags_inside", now.ss_flags);
    (void)sig;
}

static volatile int count;
static void countingHandler(int sig) {
    count++;
    sigset_t mask;
    // With a NULL set the call changes nothing and only reads the mask. A handled signal is
    // blocked in its own handler unless SA_NODEFER is given, so the three raises in main report 1,
    // 0 and 1.
    sigprocmask(SIG_BLOCK, NULL, &mask);
    report("self_blocked_inside", sigismember(&mask, sig));
}

static void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigaction(sig, &sa, NULL);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = contextHandler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &sa, NULL);
    report("kill_result", killWithMarkers(SIGUSR1));

    puts("-- nested");
    install(SIGUSR1, nestingHandler, 0);
    install(SIGUSR2, nestingHandler, 0);
    raise(SIGUSR1);
    report("max_depth", maxDepth);

    puts("-- resethand and nodefer");
    install(SIGUSR1, countingHandler, SA_RESETHAND);
    raise(SIGUSR1);
    // Reading the action back shows that SA_RESETHAND restored SIG_DFL; without a new install,
    // another SIGUSR1 would end the process.
    sigaction(SIGUSR1, NULL, &sa);
    report("handler_reset", sa.sa_handler == SIG_DFL);
    install(SIGUSR1, countingHandler, SA_NODEFER);
    raise(SIGUSR1);
    install(SIGUSR1, countingHandler, 0);
    raise(SIGUSR1);
    report("count", count);

    puts("-- sigaltstack");
    stack_t ss;
    sigaltstack(NULL, &ss);
    report("altstack_flags_none", ss.ss_flags);
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ss.ss_flags = 0;
    report("sigaltstack", sigaltstack(&ss, NULL));
    install(SIGUSR2, onStackHandler, SA_ONSTACK);
    raise(SIGUSR2);
    // 100 bytes is below the minimum size, so the call fails with -1 and the stack registered
    // before stays in place.
    ss.ss_size = 100;
    report("too_small", sigaltstack(&ss, NULL));

    puts("-- numbers");
    report("sigaction_0", sigaction(0, &sa, NULL));
    report("sigaction_kill", sigaction(SIGKILL, &sa, NULL));
    // The raw call lets the kernel, not the C library, judge the number: 65 is one past the last
    // signal, 64 is the last valid one. The 8 is the size in bytes of the kernel's 64-bit signal
    // set.
    report("sigaction_65", syscall(SYS_rt_sigaction, 65, NULL, NULL, 8));
    report("sigaction_64", syscall(SYS_rt_sigaction, 64, NULL, &sa, 8));
    install(64, countingHandler, 0);
    // A thread that signals itself with the signal unblocked runs the handler before tgkill
    // returns, so count has already gone from 3 to 4 on the next line.
    report("kill_64", syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), 64));
    report("count_after_64", count);

    puts("-- sigtimedwait");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_BLOCK, &set, NULL);
    struct timespec zero = {0, 0};
    siginfo_t info;
    // A zero timeout only polls: with nothing pending the result is -1.
    report("empty_wait", sigtimedwait(&set, &info, &zero));
    // SIGUSR2 is blocked, so raise leaves it pending and sigtimedwait takes it without running
    // onStackHandler.
    raise(SIGUSR2);
    memset(&info, 0, sizeof info);
    report("waited", sigtimedwait(&set, &info, &zero));
    report("info_signo", info.si_signo);
    struct timespec shortWait = {0, 20000000};
    report("timed_out", sigtimedwait(&set, &info, &shortWait));

    puts("-- sigsuspend");
    install(SIGALRM, countingHandler, 0);
    sigset_t none;
    sigemptyset(&none);
    // SIGALRM stays blocked until sigsuspend opens the mask, so an alarm that comes early waits
    // for it instead of leaving it to wait for ever.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_SETMASK, &alarmOnly, NULL);
    struct itimerval timer = {{0, 0}, {0, 30000}};
    setitimer(ITIMER_REAL, &timer, NULL);
    sigset_t temporary;
    sigemptyset(&temporary);
    sigaddset(&temporary, SIGUSR2);
    // The temporary mask lets SIGALRM in and blocks SIGUSR2. Once the handler has run, the call
    // returns -1 and the former mask is back, so SIGUSR2 reads as unblocked and SIGALRM as
    // blocked.
    report("sigsuspend", sigsuspend(&temporary));
    sigset_t after;
    sigprocmask(SIG_BLOCK, NULL, &after);
    report("usr2_blocked_after", sigismember(&after, SIGUSR2));
    report("alrm_blocked_after", sigismember(&after, SIGALRM));
    sigprocmask(SIG_SETMASK, &none, NULL);

    puts("-- interval timer");
    count = 0;
    struct itimerval repeat = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &repeat, NULL);
    // An alarm that lands between the test and pause costs only one more period, since the timer
    // repeats every 20 ms.
    while (count < 3) {
        pause();
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    struct itimerval previous;
    setitimer(ITIMER_REAL, &off, &previous);
    report("previous_interval_us", previous.it_interval.tv_usec);
    // alarm and ITIMER_REAL share one timer, so after the disarming above nothing is left and this
    // gives 0.
    report("alarm_none", alarm(0));
    // Ten minutes, so that what is left stays within the last one however long the machine stalls.
    alarm(600);
    unsigned left = alarm(0);
    report("alarm_left_within_a_minute", left >= 540 && left <= 600);

    puts("-- default action");
    fflush(stdout);
    install(SIGUSR1, SIG_DFL, 0);
    raise(SIGUSR1);
    puts("not reached");
    return 0;
}
