// An interval timer of 50 ms counted for twenty SIGALRMs, then disarmed. The emulator's main loop
// raises the signal; it must wake for the timer rather than at its next unrelated event.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static volatile sig_atomic_t alarms;

static void onAlarm(int signal) {
    (void)signal;
    alarms++;
}

int main(void) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    sigset_t none;
    sigemptyset(&none);

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct itimerval every50 = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every50, NULL);
    while (alarms < 20) {
        sigsuspend(&none);
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    long millies = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    printf("alarms %d\n", (int)alarms);
    printf("elapsed ms %ld\n", millies);
    return 0;
}
