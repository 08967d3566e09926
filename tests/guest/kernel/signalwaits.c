// Signals that reach a thread from its own calls or while it waits: a parent that kills its child
// gets SIGCHLD from inside its kill call; a blocked signal wakes a poller of a signal descriptor;
// a handled signal cuts a sleep short with EINTR and what was left.

#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, NULL);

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

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    killOwnChild("default SIGCHLD");
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onChild;
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, NULL);
    killOwnChild("SIGCHLD handler");
    pollSignalDescriptor();
    sleepsCutShort();
    return 0;
}
