// Timed waits never end before the time asked, to the microsecond: select and pselect with a
// part of a millisecond, and a wait made again with what is left after each signal that cut it
// short, as language runtimes retry EINTR against a deadline of their own. Ending late is fine
// (a loaded machine does); only ending early is counted.

#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

static void onAlarm(int signal) {
    (void)signal;
}

static long long nowMicros(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// One wait of `micros` through select (timeval) or pselect (timespec), made again after EINTR
// with what is left; true when it ended before its deadline.
static int endsEarly(int usePselect, long long micros) {
    long long deadline = nowMicros() + micros;
    for (;;) {
        long long left = deadline - nowMicros();
        if (left < 0) {
            left = 0;
        }
        int result;
        if (usePselect) {
            struct timespec timeout = {left / 1000000, (left % 1000000) * 1000};
            result = pselect(0, NULL, NULL, NULL, &timeout, NULL);
        } else {
            struct timeval timeout = {left / 1000000, left % 1000000};
            result = select(0, NULL, NULL, NULL, &timeout);
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return nowMicros() < deadline;
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    for (int interrupted = 0; interrupted < 2; interrupted++) {
        // Every 7 ms, so that each wait is cut several times at points that do not fall on
        // millisecond boundaries of its own.
        struct itimerval timer = {{0, interrupted ? 7000 : 0}, {0, interrupted ? 7000 : 0}};
        setitimer(ITIMER_REAL, &timer, NULL);
        for (int usePselect = 0; usePselect < 2; usePselect++) {
            int early = 0;
            for (int i = 0; i < 20; i++) {
                early += endsEarly(usePselect, 20500 + i * 37);
            }
            printf("%s%s: %d of 20 ended early\n", usePselect ? "pselect" : "select",
                   interrupted ? " cut by signals" : "", early);
        }
    }
    return 0;
}
