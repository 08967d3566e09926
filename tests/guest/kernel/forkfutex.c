// A futex wait on a page that a fork left shared with a child until the first write: a thread
// waits on a word it has not written since the fork, the main thread then stores to the word (the
// page becomes the parent's own) and wakes it. The wake must reach the waiter (a Python pool
// started from several threads at once hung on such a lost wake).

#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The word fills a page of its own, so that only the stores below touch that page after the fork.
static _Alignas(4096) atomic_int wordPage[1024];
#define word wordPage[0]
static atomic_int waiterState;  // 1 about to wait, 2 the wait ended
static int waitResult;

static long futex(atomic_int* address, int op, int value, const struct timespec* timeout) {
    return syscall(SYS_futex, address, op, value, timeout, NULL, 0);
}

static void pauseMillis(long millis) {
    struct timespec pause = {millis / 1000, (millis % 1000) * 1000000};
    nanosleep(&pause, NULL);
}

static void* waitOnWord(void* unused) {
    (void)unused;
    atomic_store(&waiterState, 1);
    // Ends when woken, or at once when the store came first; only a lost wake lets it time out.
    struct timespec limit = {20, 0};
    long result = futex(&word, FUTEX_WAIT_PRIVATE, 0, &limit);
    waitResult = result == 0 || errno == EAGAIN ? 0 : errno;
    atomic_store(&waiterState, 2);
    return NULL;
}

static void wakeAfterForkedCopy(void) {
    int hold[2];
    if (pipe(hold) != 0) {
        return;
    }
    atomic_store(&word, 0);  // the page has its memory before the fork
    pid_t child = fork();
    if (child == 0) {
        char byte;
        close(hold[1]);
        ssize_t got = read(hold[0], &byte, 1);  // keeps the pages shared until the parent is done
        _exit(got == 0 ? 0 : 1);
    }
    close(hold[0]);
    pthread_t waiter;
    pthread_create(&waiter, NULL, waitOnWord, NULL);
    while (atomic_load(&waiterState) == 0) {
        pauseMillis(1);
    }
    pauseMillis(100);  // into its wait, however the machine is loaded
    atomic_store(&word, 1);
    for (int tries = 0; tries < 1000 && atomic_load(&waiterState) != 2; tries++) {
        futex(&word, FUTEX_WAKE_PRIVATE, 1, NULL);
        pauseMillis(10);
    }
    pthread_join(waiter, NULL);
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    printf("wait on a page shared with a child, woken after the parent's store: %s, child ended %d\n",
           waitResult == 0 ? "yes" : waitResult == ETIMEDOUT ? "timed out" : "error", WIFEXITED(status));
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    wakeAfterForkedCopy();
    return 0;
}
