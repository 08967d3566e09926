// Threads of one process: a mutex-guarded counter, a condition-variable hand-over, thread-local
// storage per thread, join with return values, and an end while other threads are busy. Only
// the main thread prints.
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#define THREADS 8
#define ROUNDS 2000

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn = PTHREAD_COND_INITIALIZER;
static long counter;
static int next = 0;  // whose turn in the relay, guarded by lock
static int order[THREADS];
static int orderCount;
static __thread int own = -1;

static void* work(void* argument) {
    int index = (int)(long)argument;
    own = index * 10;
    for (int i = 0; i < ROUNDS; i++) {
        pthread_mutex_lock(&lock);
        counter++;
        pthread_mutex_unlock(&lock);
    }
    pthread_mutex_lock(&lock);
    while (next != index) {
        pthread_cond_wait(&turn, &lock);
    }
    order[orderCount++] = index;
    next++;
    pthread_cond_broadcast(&turn);
    pthread_mutex_unlock(&lock);
    return (void*)(long)(own + 1);
}

/* Runs until the process ends under it, loading and storing through its own pages all along. */
static void* busy(void* argument) {
    static volatile unsigned char pages[8][4096];
    volatile unsigned char* mine = pages[(long)argument];
    for (unsigned i = 0;; i++) {
        mine[i & 4095] += 1;
    }
    return NULL;
}

int main(void) {
    pthread_t threads[THREADS];
    own = 99;
    for (long i = THREADS - 1; i >= 0; i--) {
        if (pthread_create(&threads[i], NULL, work, (void*)i) != 0) {
            printf("create failed\n");
            return 1;
        }
    }
    long results = 0;
    for (int i = 0; i < THREADS; i++) {
        void* result;
        pthread_join(threads[i], &result);
        results += (long)result;
    }
    printf("counter %ld results %ld main own %d\n", counter, results, own);
    printf("order");
    for (int i = 0; i < orderCount; i++) {
        printf(" %d", order[i]);
    }
    printf("\n");
    /* The process ends while its other threads are mid-pass: the end must not pull their
       address space from under them. */
    for (long i = 0; i < 8; i++) {
        pthread_t spinner;
        pthread_create(&spinner, NULL, busy, (void*)i);
    }
    usleep(20000);
    printf("ending with busy threads\n");
    fflush(stdout);
    return 0;
}
