// Starts many children and reaps them: fork, vfork and spawn-like exits, waitpid by id, by any
// child and without hanging, and the statuses of exits and of a kill. Only the parent prints.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILDREN 200

static volatile int copied = 1;

int main(void) {
    pid_t children[CHILDREN];
    for (int i = 0; i < CHILDREN; i++) {
        pid_t pid = fork();
        if (pid < 0) {
            printf("fork failed at %d\n", i);
            return 1;
        }
        if (pid == 0) {
            copied = 2;  // the parent keeps its own copy
            _exit(i % 251);
        }
        children[i] = pid;
    }
    int sum = 0, exact = 0;
    for (int i = CHILDREN - 1; i >= 0; i -= 2) {  // every other one by its id
        int status = 0;
        if (waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status) &&
            WEXITSTATUS(status) == i % 251) {
            exact++;
        }
    }
    for (;;) {  // the rest by any child
        int status = 0;
        pid_t pid = wait(&status);
        if (pid < 0) {
            break;
        }
        sum += WEXITSTATUS(status);
    }
    printf("by id %d, others sum %d, parent copy %d\n", exact, sum, copied);
    printf("no child left: %d\n", waitpid(-1, NULL, WNOHANG));

    pid_t spinning = fork();
    if (spinning == 0) {
        for (;;) {
            pause();
        }
    }
    int status = 0;
    printf("nohang on a running child: %d\n", waitpid(spinning, &status, WNOHANG));
    pid_t killer = fork();  // another process sends the kill; the parent hears SIGCHLD
    if (killer == 0) {
        kill(spinning, SIGKILL);
        _exit(0);
    }
    waitpid(spinning, &status, 0);
    waitpid(killer, NULL, 0);
    printf("killed: signaled %d signal %d\n", WIFSIGNALED(status), WTERMSIG(status));

    volatile int beforeVfork = 5;
    pid_t vforked = vfork();
    if (vforked == 0) {
        _exit(42);
    }
    waitpid(vforked, &status, 0);
    printf("vfork child: exited %d code %d, parent value %d\n", WIFEXITED(status), WEXITSTATUS(status),
           beforeVfork);
    return 0;
}
