// Interval timers asked for less than a millisecond fire (once, or again and again) instead of
// being disarmed, and a zero value still disarms whatever the interval.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

static volatile sig_atomic_t alarms;

static void onAlarm(int signal) {
    (void)signal;
    alarms++;
}

static void waitFor(int count) {
    sigset_t none;
    sigemptyset(&none);
    while (alarms < count) {
        sigsuspend(&none);
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, NULL);  // taken only inside sigsuspend

    struct itimerval once = {{0, 0}, {0, 500}};
    printf("one-shot of 500 us: %d\n", setitimer(ITIMER_REAL, &once, NULL));
    waitFor(1);
    struct itimerval left;
    getitimer(ITIMER_REAL, &left);
    printf("fired, then disarmed: %d\n", left.it_value.tv_sec == 0 && left.it_value.tv_usec == 0);

    alarms = 0;
    struct itimerval repeating = {{0, 300}, {0, 300}};
    printf("every 300 us: %d\n", setitimer(ITIMER_REAL, &repeating, NULL));
    waitFor(5);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    printf("five came\n");

    struct itimerval zeroValue = {{0, 500}, {0, 0}};
    setitimer(ITIMER_REAL, &zeroValue, NULL);
    getitimer(ITIMER_REAL, &left);
    printf("a zero value disarms: %d\n", left.it_value.tv_sec == 0 && left.it_value.tv_usec == 0);
    puts("done");
    return 0;
}
