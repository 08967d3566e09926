// Timed waits and timers never end before the span asked for has passed, whatever its fraction of
// a millisecond (Python's select loop measured 0.2 s and got a wait that ended 0.9 ms early), and
// select leaves what was left of its span in the caller's record: all of it when a descriptor was
// ready at once, part of it when a handler cut the wait, none after a timeout.

#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/timerfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Times each kind of wait on the monotonic clock and counts those that came back too soon, then
// looks at what select and pselect do to the caller's timeout. neverEarly picks the way and the
// span, and waitOnce performs that single wait. The setitimer way and the interrupted select both
// rely on onAlarm being installed first, since SIGALRM would otherwise end the process.
static long long nowNanos(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The values index names and drive the loop in neverEarly, with WAYS as their count, so a new way
// needs a name at the same position and a case in waitOnce.
enum { SELECT, PSELECT, NANOSLEEP, CLOCK_NANOSLEEP, POLL, EPOLL, ITIMER, TIMERFD, WAYS };
static const char* const names[WAYS] = {"select",     "pselect",   "nanosleep", "clock_nanosleep",
                                        "poll",       "epoll_wait", "setitimer", "timerfd"};

static volatile sig_atomic_t alarmed;

static void onAlarm(int signal) {
    (void)signal;
    alarmed = 1;
}

// One wait of the given microseconds (whole milliseconds for poll and epoll_wait).
static void waitOnce(int way, long micros, int epollFd) {
    struct timeval interval = {micros / 1000000, micros % 1000000};
    // The extra nanosecond keeps the span off a whole number of microseconds: 1700 becomes 1700001
    // ns, while neverEarly still checks against 1700000. The largest fraction, 999999 us, gives
    // 999999001 ns and stays in range.
    struct timespec span = {micros / 1000000, (micros % 1000000) * 1000 + 1};
    switch (way) {
        case SELECT: select(0, NULL, NULL, NULL, &interval); break;
        case PSELECT: pselect(0, NULL, NULL, NULL, &span, NULL); break;
        case NANOSLEEP: nanosleep(&span, NULL); break;
        case CLOCK_NANOSLEEP: clock_nanosleep(CLOCK_MONOTONIC, 0, &span, NULL); break;
        case POLL: poll(NULL, 0, (int)(micros / 1000)); break;
        case EPOLL: {
            struct epoll_event event;
            epoll_wait(epollFd, &event, 1, (int)(micros / 1000));
            break;
        }
        case ITIMER: {
            sigset_t blocked, old;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGALRM);
            // SIGALRM is blocked before the timer is armed, so an alarm that comes before
            // sigsuspend stays pending instead of being missed, which would leave the loop waiting
            // for ever. sigsuspend opens the old mask only while it waits.
            sigprocmask(SIG_BLOCK, &blocked, &old);
            alarmed = 0;
            struct itimerval once = {{0, 0}, interval};
            setitimer(ITIMER_REAL, &once, NULL);
            while (!alarmed) {
                sigsuspend(&old);
            }
            sigprocmask(SIG_SETMASK, &old, NULL);
            break;
        }
        case TIMERFD: {
            int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
            struct itimerspec once = {{0, 0}, {micros / 1000000, (micros % 1000000) * 1000 + 1}};
            timerfd_settime(timer, 0, &once, NULL);
            unsigned long long expirations;
            // The read blocks until the timer expires, which makes it the wait itself.
            ssize_t got = read(timer, &expirations, sizeof expirations);
            (void)got;
            close(timer);
            break;
        }
    }
}

static void neverEarly(void) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    for (int way = 0; way < WAYS; way++) {
        int early = 0, waits = 0;
        // Thirteen spans from 1700 to 29432 us; the odd step gives them varying fractions of a
        // millisecond.
        for (long micros = 1700; micros < 30000; micros += 2311) {
            // poll and epoll_wait receive whole milliseconds, so 1700 us is passed as 1 and only
            // 1000 us may be expected of it.
            long asked = way == POLL || way == EPOLL ? micros / 1000 * 1000 : micros;
            // The clock is read before any setup in waitOnce, so that overhead can only lengthen
            // the measured time.
            long long started = nowNanos();
            waitOnce(way, micros, epollFd);
            early += nowNanos() - started < asked * 1000LL;
            waits++;
        }
        printf("%s: %d waits, ended early %d\n", names[way], waits, early);
    }
    close(epollFd);
}

static void selectReportsWhatWasLeft(void) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(pipeFds[1], &writable);
    struct timeval left = {5, 250000};
    // The pipe is empty, so its write end is ready at once and nearly all of the 5.25 s remains;
    // tv_sec stays 5 unless the call takes more than a quarter of a second.
    int ready = select(pipeFds[1] + 1, NULL, &writable, NULL, &left);
    printf("select ready at once: %d, left of 5.25 s above 5 s %d\n", ready, left.tv_sec == 5);

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    struct itimerval once = {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &once, NULL);
    // select overwrites the record, so it is filled anew before each call. The alarm after 50 ms
    // should leave a little under 600 s, and the 540 s bound allows a slow machine a minute.
    left = (struct timeval){600, 0};
    int result = select(0, NULL, NULL, NULL, &left);
    // errno is saved before printf can change it.
    int error = errno;
    printf("select cut by a handler: %d %s, left below 600 s %d, above 540 s %d\n", result,
           error == EINTR ? "EINTR" : "?", left.tv_sec < 600, left.tv_sec >= 540);

    left = (struct timeval){0, 30000};
    result = select(0, NULL, NULL, NULL, &left);
    printf("select timed out: %d, left %ld.%06ld\n", result, (long)left.tv_sec, (long)left.tv_usec);

    // select rewrites the descriptor set as well, so it is built again for pselect.
    FD_ZERO(&writable);
    FD_SET(pipeFds[1], &writable);
    struct timespec span = {3, 0};
    ready = pselect(pipeFds[1] + 1, NULL, &writable, NULL, &span, NULL);
    printf("pselect ready at once: %d, its own record untouched %d\n", ready, span.tv_sec == 3 && span.tv_nsec == 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    neverEarly();
    selectReportsWhatWasLeft();
    return 0;
}
