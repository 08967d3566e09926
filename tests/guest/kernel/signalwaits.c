// Signals that reach a thread from its own calls or while it waits: a parent that kills its child
// gets SIGCHLD from inside its kill call; a blocked signal wakes a poller of a signal descriptor;
// a handled signal cuts a sleep or a signal wait short with EINTR and what was left; SIGQUIT reaches a thread that
// waits on a futex with SIGIO blocked, and tgkill returns at once when the handler ends the thread
// (Wine ends the threads of a process that way).

#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void handleSignal(int signal, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal, &action, NULL);
}

static volatile sig_atomic_t childSignals;

static void onChild(int signal) {
    (void)signal;
    childSignals++;
}

// The child waits to be killed; its exit signal comes back to the calling parent.
static void killOwnChild(const char* name) {
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            sleep(10);
        }
    }
    int killed = kill(child, SIGKILL);
    int status = 0;
    pid_t reaped = waitpid(child, &status, 0);
    printf("%s: kill %d, reaped own child %d, signalled %d by %d, SIGCHLD handled %d\n", name, killed,
           reaped == child, WIFSIGNALED(status), WTERMSIG(status), (int)childSignals);
}

static void* sendLater(void* unused) {
    (void)unused;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
    kill(getpid(), SIGUSR1);  // every thread blocks it: only the descriptor sees it
    return NULL;
}

// Nothing but the signal can end the poll below, which has no timeout: it either finds the
// signal already queued or is woken by it.

static void pollSignalDescriptor(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    int fd = signalfd(-1, &set, SFD_CLOEXEC);
    pthread_t sender;
    pthread_create(&sender, NULL, sendLater, NULL);
    struct pollfd entry = {fd, POLLIN, 0};
    int ready = poll(&entry, 1, -1);
    struct signalfd_siginfo info;
    memset(&info, 0, sizeof(info));
    ssize_t got = ready == 1 ? read(fd, &info, sizeof(info)) : -1;
    pthread_join(sender, NULL);
    printf("signalfd poll: ready %d, readable %d, record %d bytes, signal %u from own pid %d\n", ready,
           (entry.revents & POLLIN) != 0, (int)got, info.ssi_signo, info.ssi_pid == (unsigned)getpid());
    close(fd);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
}

static volatile sig_atomic_t alarms;

static void onAlarm(int signal) {
    (void)signal;
    alarms++;
}

// An alarm every 100 ms: one that came before the sleep began is followed by one that cuts it.
static void alarmsEvery100Milliseconds(void) {
    alarms = 0;
    struct itimerval every = {{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every, NULL);
}

static void alarmsOff(void) {
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
}

// Linux never restarts a sleep after a handler, whatever SA_RESTART says. The sleeps ask for ten
// minutes; what is left shows they were cut within the first minute, however loaded the machine.
static void sleepsCutShort(void) {
    handleSignal(SIGALRM, onAlarm, SA_RESTART);

    alarmsEvery100Milliseconds();
    struct timespec ask = {600, 0}, left = {0, 0};
    int result = nanosleep(&ask, &left);
    int error = errno;
    alarmsOff();
    printf("nanosleep of 600 s: %d %s, cut within a minute %d, handler ran %d\n", result,
           error == EINTR ? "EINTR" : "?", left.tv_sec >= 540 && left.tv_sec < 600, alarms > 0);

    alarmsEvery100Milliseconds();
    unsigned leftSeconds = sleep(600);
    alarmsOff();
    printf("sleep(600) cut within a minute %d\n", leftSeconds >= 540 && leftSeconds <= 600);

    alarmsEvery100Milliseconds();
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 600;
    error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
    alarmsOff();
    printf("absolute clock_nanosleep: %s, handler ran %d\n", error == EINTR ? "EINTR" : "?", alarms > 0);
}

// Nor does it make sigtimedwait or sigwaitinfo again: a handled signal cuts them short with
// EINTR, and the signal waited for is still taken by the next wait (a runtime that retries EINTR
// with a repeating timer running waits so; made again with a fresh budget, it never ended).
static void signalWaitsCutShort(void) {
    handleSignal(SIGALRM, onAlarm, SA_RESTART);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    siginfo_t info;
    for (int timed = 0; timed < 2; timed++) {
        alarmsEvery100Milliseconds();
        struct timespec ask = {600, 0};
        int result = timed ? sigtimedwait(&set, &info, &ask) : sigwaitinfo(&set, &info);
        int error = errno;
        alarmsOff();
        printf("%s with alarms: %d %s, handler ran %d\n", timed ? "sigtimedwait" : "sigwaitinfo", result,
               error == EINTR ? "EINTR" : "?", alarms > 0);
    }
    alarmsEvery100Milliseconds();
    pthread_t sender;
    pthread_create(&sender, NULL, sendLater, NULL);
    int result;
    do {
        struct timespec ask = {600, 0};
        result = sigtimedwait(&set, &info, &ask);
    } while (result < 0 && errno == EINTR);
    alarmsOff();
    pthread_join(sender, NULL);
    printf("sigtimedwait retried after EINTR: signal %d\n", result);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
}

// A child sends the signal waited for and ends at once: its SIGCHLD, handled, comes along with
// the signal taken, which must not be lost for it.
static void signalFromAnEndingChild(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, NULL);
        kill(parent, SIGUSR1);
        _exit(0);
    }
    struct timespec ask = {60, 0};
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    int result;
    do {
        result = sigtimedwait(&set, &info, &ask);
    } while (result < 0 && errno == EINTR);
    waitpid(child, NULL, 0);
    printf("sigtimedwait for a child's signal: %d, from the child %d\n", result, info.si_pid == child);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
}

static volatile sig_atomic_t quitsHandled;
static volatile sig_atomic_t quitterWaiting;
static int neverWoken;

static void onQuit(int signal) {
    (void)signal;
    quitsHandled++;
}

// Waits on a futex nobody wakes until SIGQUIT's handler has run; a wait that keeps ending without
// the handler running gives up after many rounds instead of spinning for ever.
static void* waitWithSigioBlocked(void* result) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGIO);
    pthread_sigmask(SIG_BLOCK, &set, NULL);
    quitterWaiting = 1;
    int rounds = 0;
    while (!quitsHandled && rounds < 100000) {
        syscall(SYS_futex, &neverWoken, FUTEX_WAIT_PRIVATE, 0, NULL, NULL, 0);
        rounds++;
    }
    *(int*)result = rounds < 100000;
    return NULL;
}

static void quitWhileWaiting(void) {
    handleSignal(SIGQUIT, onQuit, 0);
    int ended = 0;
    pthread_t waiter;
    pthread_create(&waiter, NULL, waitWithSigioBlocked, &ended);
    while (!quitterWaiting) {
        sched_yield();
    }
    // Sent before or during the wait, whichever comes first: either way it must reach the thread.
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
    pthread_kill(waiter, SIGQUIT);
    pthread_join(waiter, NULL);
    printf("SIGQUIT to a futex waiter with SIGIO blocked: handler ran %d, wait ended %d\n", (int)quitsHandled, ended);
}

static void endThread(int signal) {
    (void)signal;
    syscall(SYS_exit, 0);
}

enum { IDLERS = 10 };
static volatile pid_t idlerIds[IDLERS];
static volatile sig_atomic_t idlersWaiting;

static void* idle(void* slot) {
    idlerIds[(int)(long)slot] = (pid_t)syscall(SYS_gettid);
    __sync_fetch_and_add(&idlersWaiting, 1);
    for (;;) {
        pause();
    }
    return NULL;
}

// Each tgkill comes back as soon as the signal is on its way; waiting for a handler that ends its
// thread (and so never returns) would take the sender far longer than the bound.
static void quitThreadsThatEndInTheirHandler(void) {
    handleSignal(SIGQUIT, endThread, 0);
    for (long i = 0; i < IDLERS; i++) {
        pthread_t thread;
        pthread_create(&thread, NULL, idle, (void*)i);
        pthread_detach(thread);
    }
    while (idlersWaiting < IDLERS) {
        sched_yield();
    }
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    int sent = 0;
    for (int i = 0; i < IDLERS; i++) {
        sent += syscall(SYS_tgkill, getpid(), idlerIds[i], SIGQUIT) == 0;
    }
    clock_gettime(CLOCK_MONOTONIC, &after);
    long tookMillies = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    printf("SIGQUIT to %d threads that end in the handler: sent %d, all within 5 s %d\n", IDLERS, sent,
           tookMillies < 5000);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    killOwnChild("default SIGCHLD");
    handleSignal(SIGCHLD, onChild, SA_RESTART);
    killOwnChild("SIGCHLD handler");
    pollSignalDescriptor();
    sleepsCutShort();
    signalWaitsCutShort();
    signalFromAnEndingChild();
    quitWhileWaiting();
    quitThreadsThatEndInTheirHandler();
    return 0;
}
