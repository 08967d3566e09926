/* Threads released together by a barrier into C library code that no thread has run yet
 * (formatting, sorting, number reading, the allocator), each folding its results into a
 * checksum that the main thread prints. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 6
#define ROUNDS 200

/* The barrier counts only the THREADS workers, not main, so it opens when the sixth worker
   arrives. */
static pthread_barrier_t start;
/* Each worker stores only its own element, and main reads them after joining all the workers, so
   no lock is needed. */
static uint32_t sums[THREADS];

static int ascending(const void* a, const void* b) {
    int x = *(const int*)a;
    int y = *(const int*)b;
    /* Subtracting the two comparisons gives -1, 0 or 1 without the overflow that x - y could have. */
    return (x > y) - (x < y);
}

static uint32_t fold(uint32_t sum, const char* text) {
    for (; *text; text++)
        sum = sum * 31 + (unsigned char)*text;
    return sum;
}

static void* work(void* argument) {
    int index = (int)(intptr_t)argument;
    uint32_t sum = (uint32_t)index;
    pthread_barrier_wait(&start);
    for (int round = 0; round < ROUNDS; round++) {
        char text[64];
        snprintf(text, sizeof(text), "%d:%.6f:%x", round, (index + 1) / (round + 3.0), round * index);
        sum = fold(sum, text);
        /* Reading starts mid-text, so the number depends on the layout: round 0 of thread 0
           formats "0:0.333333:0", strtod starts at "3333:0" and 3333000 is added. */
        sum += (uint32_t)(strtod(text + strlen(text) / 2, NULL) * 1000);
        int values[32];
        for (int k = 0; k < 32; k++)
            values[k] = (k * 7919 + round * 31 + index) % 101;
        qsort(values, 32, sizeof(values[0]), ascending);
        sum = sum * 17 + (uint32_t)values[round % 32];
        char* copy = malloc(64 + round);
        /* The block grows from 64 to 263 bytes over the rounds; the fill leaves its last byte for
           the terminator that fold stops at. */
        memset(copy, 'a' + index, 63 + round);
        copy[63 + round] = 0;
        sum = fold(sum, copy);
        free(copy);
    }
    sums[index] = sum;
    return NULL;
}

int main(void) {
    pthread_t threads[THREADS];
    pthread_barrier_init(&start, NULL, THREADS);
    for (int i = 0; i < THREADS; i++)
        pthread_create(&threads[i], NULL, work, (void*)(intptr_t)i);
    for (int i = 0; i < THREADS; i++)
        pthread_join(threads[i], NULL);
    for (int i = 0; i < THREADS; i++)
        printf("thread %d: %08x\n", i, sums[i]);
    return 0;
}
