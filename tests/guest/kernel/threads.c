// Guest threads as a program sees them: mutexes, condition variables with timeouts on both
// clocks, thread-local storage, join, cancel, a robust mutex whose owner died, and 64 threads
// sharing one lock.

#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

// The threads of the first part meet only at lock, and main joins them all before it reads
// counter, so that read needs no lock. The later parts use the same lock for timed waits by main
// alone, then one thread to cancel and one that ends while holding robust. With 64 threads of 500
// rounds, counter must come to 32000; a lost update would make it smaller.
#define THREADS 64
#define ROUNDS 500

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
static __thread long local = 7;
static long counter;

static void report(const char* name, long value) {
    printf("%s=%ld\n", name, value);
}

static void* adder(void* argument) {
    for (int i = 0; i < ROUNDS; i++) {
        pthread_mutex_lock(&lock);
        counter++;
        pthread_mutex_unlock(&lock);
    }
    // Each thread starts from its own copy of 7, so the results add up to 64 * 7 + (0 + ... + 63)
    // = 2464, while main's copy stays 7. The number travels inside the pointer itself, so nothing
    // has to outlive the thread.
    local += (long)argument;
    return (void*)local;
}

static void* sleeper(void* argument) {
    (void)argument;
    for (;;) {
        pause();  // a cancellation point
    }
    return NULL;
}

static pthread_mutex_t robust;

static void* dieHolding(void* argument) {
    (void)argument;
    pthread_mutex_lock(&robust);
    return NULL;  // ends without unlocking
}

static struct timespec later(clockid_t clock, long millis) {
    struct timespec at;
    clock_gettime(clock, &at);
    // The sum can pass one second, and tv_nsec must stay below 1000000000: 990000000 plus 20 ms
    // gives 1010000000, which becomes one second more and 10000000 ns. The carry has to be taken
    // before the remainder.
    at.tv_nsec += millis * 1000000;
    at.tv_sec += at.tv_nsec / 1000000000;
    at.tv_nsec %= 1000000000;
    return at;
}

int main(void) {
    pthread_t threads[THREADS];
    for (long i = 0; i < THREADS; i++) {
        pthread_create(&threads[i], NULL, adder, (void*)i);
    }
    long sum = 0;
    for (int i = 0; i < THREADS; i++) {
        void* result;
        pthread_join(threads[i], &result);
        sum += (long)result;
    }
    report("counter", counter);
    report("sum_of_locals", sum);
    report("main_local", local);

    puts("-- timed waits");
    pthread_mutex_lock(&lock);
    struct timespec at = later(CLOCK_REALTIME, 20);
    // Nobody signals ready, so both waits can end only by timeout, and each takes lock again
    // before it returns.
    report("timedwait_realtime", pthread_cond_timedwait(&ready, &lock, &at));
    at = later(CLOCK_MONOTONIC, 20);
    report("clockwait_monotonic", pthread_cond_clockwait(&ready, &lock, CLOCK_MONOTONIC, &at));
    pthread_mutex_unlock(&lock);
    pthread_mutex_lock(&lock);
    at = later(CLOCK_REALTIME, 20);
    // The mutex is not recursive and this thread already holds it, so the attempt times out. The
    // first hold remains, and the single unlock below releases it.
    report("timedlock_held", pthread_mutex_timedlock(&lock, &at));
    pthread_mutex_unlock(&lock);

    puts("-- cancel");
    pthread_t victim;
    pthread_create(&victim, NULL, sleeper, NULL);
    // This gives the thread time to reach pause; a cancel sent earlier would stay pending until
    // that point.
    usleep(10000);
    report("cancel", pthread_cancel(victim));
    void* status;
    pthread_join(victim, &status);
    report("canceled", status == PTHREAD_CANCELED);

    puts("-- robust");
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&robust, &attributes);
    pthread_t owner;
    pthread_create(&owner, NULL, dieHolding, NULL);
    pthread_join(owner, NULL);
    // EOWNERDEAD still means the lock was taken. It must be marked consistent before the unlock,
    // or the mutex becomes unusable for good.
    int locked = pthread_mutex_lock(&robust);
    report("owner_dead", locked == EOWNERDEAD);
    report("consistent", pthread_mutex_consistent(&robust));
    report("unlock", pthread_mutex_unlock(&robust));
    return 0;
}
