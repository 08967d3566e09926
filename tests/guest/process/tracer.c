// A tracer and its forked tracee: attach, an execute breakpoint through DR0/DR7 hit twice (a
// continue runs the instruction it stopped at), single steps counted by a variable of the
// tracee, a write breakpoint through DR1, continue to the end. Every line must read the same
// natively and in the emulator. DR6 is printed masked to the breakpoint
// and single-step bits, since the host's kernel reports the reserved bits set as well.

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define USER_DR(i) (252 + 4 * (i))
#define DR6_REPORTED_BITS 0x400Fu

volatile int go = 0;
volatile int counter = 0;
volatile int watched = 0;

__attribute__((noinline, noclone)) void breakHere(void) {
    counter += 100;
}

static void tracee(void) {
    while (!go) {
    }
    breakHere();
    breakHere();
    for (int i = 0; i < 50; i++) {
        counter++;
    }
    watched = 7;
    watched = 8;
    _exit(counter == 250 && watched == 8 ? 3 : 4);
}

static void describe(const char* what, pid_t pid) {
    int status = 0;
    pid_t got = waitpid(pid, &status, 0);
    if (got != pid) {
        printf("%s: waitpid gave %d errno %d\n", what, (int)got, errno);
    } else if (WIFSTOPPED(status)) {
        printf("%s: stopped by signal %d\n", what, WSTOPSIG(status));
    } else if (WIFEXITED(status)) {
        printf("%s: exited with %d\n", what, WEXITSTATUS(status));
    } else {
        printf("%s: status %#x\n", what, status);
    }
}

static long peekUser(pid_t pid, int index) {
    errno = 0;
    long value = ptrace(PTRACE_PEEKUSER, pid, (void*)USER_DR(index), 0);
    return errno ? -errno : value;
}

static long peekData(pid_t pid, volatile int* address) {
    errno = 0;
    long value = ptrace(PTRACE_PEEKDATA, pid, (void*)address, 0);
    return errno ? -errno : value;
}

static void pokeUser(pid_t pid, int index, unsigned long value, const char* what) {
    long result = ptrace(PTRACE_POKEUSER, pid, (void*)USER_DR(index), (void*)value);
    if (result != 0) {
        printf("poke %s failed: errno %d\n", what, errno);
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    pid_t pid = fork();
    if (pid == 0) {
        tracee();
    }
    printf("attach: %ld\n", ptrace(PTRACE_ATTACH, pid, 0, 0));
    describe("after attach", pid);
    int status = 0;
    printf("second wait reports nothing: %d\n", (int)waitpid(pid, &status, WNOHANG));

    printf("go before: %ld\n", peekData(pid, &go));
    pokeUser(pid, 0, (unsigned long)&breakHere, "DR0");
    pokeUser(pid, 7, 0x1, "DR7");
    printf("DR0 is the function: %d\n", peekUser(pid, 0) == (long)(unsigned long)&breakHere);
    printf("DR7: %#lx\n", peekUser(pid, 7));
    printf("poke go: %ld\n", ptrace(PTRACE_POKEDATA, pid, (void*)&go, (void*)1));
    printf("continue: %ld\n", ptrace(PTRACE_CONT, pid, 0, 0));
    describe("execute breakpoint", pid);
    printf("DR6: %#lx\n", peekUser(pid, 6) & DR6_REPORTED_BITS);
    printf("counter at the breakpoint: %ld\n", peekData(pid, &counter));

    // Continued with the breakpoint still armed, the thread runs the instruction it stopped at
    // and stops at the breakpoint's next hit, the second call.
    printf("continue: %ld\n", ptrace(PTRACE_CONT, pid, 0, 0));
    describe("execute breakpoint again", pid);
    printf("DR6: %#lx\n", peekUser(pid, 6) & DR6_REPORTED_BITS);
    printf("counter at the second hit: %ld\n", peekData(pid, &counter));

    // Off before stepping on, so that the single steps are counted from here.
    pokeUser(pid, 7, 0, "DR7");
    for (int step = 1; step <= 40; step++) {
        if (ptrace(PTRACE_SINGLESTEP, pid, 0, 0) != 0) {
            printf("single step %d failed: errno %d\n", step, errno);
            break;
        }
        int stepStatus = 0;
        if (waitpid(pid, &stepStatus, 0) != pid || !WIFSTOPPED(stepStatus) || WSTOPSIG(stepStatus) != SIGTRAP) {
            printf("single step %d: status %#x\n", step, stepStatus);
            break;
        }
        if (step % 10 == 0) {
            printf("after %d steps: counter %ld DR6 %#lx\n", step, peekData(pid, &counter),
                   peekUser(pid, 6) & DR6_REPORTED_BITS);
        }
    }

    // A 4-byte write breakpoint on `watched`: the trap comes after the store.
    pokeUser(pid, 1, (unsigned long)&watched, "DR1");
    pokeUser(pid, 7, 0x4 | (0x1 << 20) | (0x3 << 22), "DR7");
    printf("continue: %ld\n", ptrace(PTRACE_CONT, pid, 0, 0));
    describe("write breakpoint", pid);
    printf("DR6: %#lx\n", peekUser(pid, 6) & DR6_REPORTED_BITS);
    printf("watched: %ld counter: %ld\n", peekData(pid, &watched), peekData(pid, &counter));

    pokeUser(pid, 7, 0, "DR7");
    printf("continue: %ld\n", ptrace(PTRACE_CONT, pid, 0, 0));
    describe("end", pid);
    errno = 0;
    long bad = ptrace(PTRACE_PEEKUSER, 99999, (void*)USER_DR(0), 0);
    printf("no such thread: %ld errno %d\n", bad, errno);
    return 0;
}
