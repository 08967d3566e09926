// Stop signals: SIGSTOP, and SIGTSTP, SIGTTIN and SIGTTOU by default, stop every thread of a
// process until SIGCONT; waitpid reports the stop with WUNTRACED and the continue with
// WCONTINUED, the parent gets SIGCHLD for the stop unless it asked for SA_NOCLDSTOP, a handled
// SIGTSTP does not stop, SIGKILL ends a stopped process and SIGTERM waits for the continue.

#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Counters the child's two threads move while they run, shared with the parent.
static volatile unsigned* counters;
static volatile sig_atomic_t childSignals;
static volatile sig_atomic_t tstpHandled;

static void onChild(int signal) {
    (void)signal;
    childSignals++;
}

static void onTstp(int signal) {
    (void)signal;
    tstpHandled++;
}

static void* spin(void* unused) {
    (void)unused;
    for (;;) {
        counters[1]++;
    }
    return NULL;
}

static pid_t startChild(int handleTstp) {
    counters[0] = counters[1] = 0;
    pid_t child = fork();
    if (child == 0) {
        // A group of its own, whose member's parent lies in another group of the session: never
        // orphaned, so SIGTSTP, SIGTTIN and SIGTTOU stop it. In the caller's group they would be
        // dropped whenever that group is orphaned (a test runner whose parent has gone), and the
        // waits for their stops would never end.
        setpgid(0, 0);
        if (handleTstp) {
            signal(SIGTSTP, onTstp);
        }
        pthread_t thread;
        pthread_create(&thread, NULL, spin, NULL);
        for (;;) {
            counters[0]++;
            if (tstpHandled) {
                counters[2] = 1;
            }
        }
    }
    // Both threads run before anything is asked of them.
    while (counters[0] == 0 || counters[1] == 0) {
        usleep(1000);
    }
    return child;
}

static void describe(const char* what, pid_t child, int options) {
    int status = 0;
    pid_t got = waitpid(child, &status, options);
    if (got == 0) {
        printf("%s: nothing to report\n", what);
    } else if (got != child) {
        printf("%s: %s\n", what, strerrorname_np(errno));
    } else if (WIFSTOPPED(status)) {
        printf("%s: stopped by %s\n", what, sigabbrev_np(WSTOPSIG(status)));
    } else if (WIFCONTINUED(status)) {
        printf("%s: continued\n", what);
    } else if (WIFSIGNALED(status)) {
        printf("%s: killed by %s\n", what, sigabbrev_np(WTERMSIG(status)));
    } else {
        printf("%s: exit %d\n", what, WEXITSTATUS(status));
    }
}

// Whether both threads stand still: their counters do not move over a pause.
static int standsStill(void) {
    unsigned first = counters[0], second = counters[1];
    usleep(50000);
    return counters[0] == first && counters[1] == second;
}

static void waitUntilMoving(void) {
    unsigned first = counters[0], second = counters[1];
    while (counters[0] == first || counters[1] == second) {
        usleep(1000);
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    counters = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onChild;
    sigaction(SIGCHLD, &action, NULL);

    int stops[] = {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU};
    for (int i = 0; i < 4; i++) {
        printf("-- %s\n", sigabbrev_np(stops[i]));
        pid_t child = startChild(0);
        childSignals = 0;
        kill(child, stops[i]);
        describe("waitpid WUNTRACED", child, WUNTRACED);
        printf("SIGCHLD for the stop: %d\n", childSignals);
        printf("both threads stand still: %d\n", standsStill());
        describe("the stop is reported once", child, WUNTRACED | WNOHANG);
        describe("without WUNTRACED", child, WNOHANG);
        kill(child, SIGCONT);
        describe("waitpid WCONTINUED", child, WCONTINUED);
        waitUntilMoving();
        printf("both threads run again\n");
        kill(child, SIGKILL);
        describe("end", child, 0);
    }

    puts("-- SA_NOCLDSTOP");
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, NULL);
    pid_t child = startChild(0);
    childSignals = 0;
    kill(child, SIGSTOP);
    describe("waitpid WUNTRACED", child, WUNTRACED);
    printf("SIGCHLD for the stop: %d\n", childSignals);
    kill(child, SIGCONT);
    describe("waitpid WCONTINUED", child, WCONTINUED);
    kill(child, SIGKILL);
    describe("end", child, 0);

    puts("-- a handled SIGTSTP");
    child = startChild(1);
    counters[2] = 0;
    kill(child, SIGTSTP);
    while (!counters[2]) {
        usleep(1000);
    }
    printf("handled, still running\n");
    describe("nothing stopped", child, WUNTRACED | WNOHANG);
    kill(child, SIGKILL);
    describe("end", child, 0);

    puts("-- ending a stopped process");
    child = startChild(0);
    kill(child, SIGSTOP);
    describe("stopped", child, WUNTRACED);
    kill(child, SIGTERM);
    kill(child, SIGCONT);
    describe("SIGTERM, then SIGCONT", child, 0);
    child = startChild(0);
    kill(child, SIGSTOP);
    describe("stopped", child, WUNTRACED);
    kill(child, SIGKILL);
    describe("SIGKILL", child, 0);

    puts("-- SIGCONT drops a pending stop");
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTSTP);
    child = fork();
    if (child == 0) {
        sigprocmask(SIG_BLOCK, &block, NULL);
        raise(SIGTSTP);
        kill(getpid(), SIGCONT);
        sigprocmask(SIG_UNBLOCK, &block, NULL);  // nothing pending is left to stop it
        _exit(7);
    }
    describe("child", child, WUNTRACED);
    puts("done");
    return 0;
}
