/* Runner threads call small functions in an executable page while another thread keeps
 * rewriting their immediates, so that the runners keep running freshly decoded code at the
 * same time. Each function is MOV EAX, imm32; RET, or a longer form whose MOV follows other
 * instructions; the rewriter replaces only the 32-bit immediate with one aligned store, so every
 * state of the bytes is a whole, valid function on the processor too. A function's value always
 * carries its own index in the top byte, which the runners check. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#ifndef NR
#define NR 2 /* runner threads */
#endif
#define FUNCTIONS 16
#define SLOT 32
#define REWRITES 20000

typedef uint32_t (*Function)(void);

static unsigned char* code;
static atomic_int stop;
static atomic_int ready;
static long calls[NR];
static long wrong[NR];

/* The offset of function i's immediate inside the page; always 4-byte aligned. */
static unsigned immediateOffset[FUNCTIONS];

/* Writes function i into its slot: the short form MOV EAX, imm32; RET, or the long form
 * ADD ECX, 0; XOR EDX, EDX; NOP; NOP; MOV EAX, imm32; ADD EAX, EDX; RET, padded so that the
 * immediate is 4-byte aligned. */
static void emit(int i, uint32_t value) {
    unsigned char* p = code + i * SLOT;
    unsigned at = 0;
    if (i % 2) {
        const unsigned char prologue[] = {0x83, 0xC1, 0x00, 0x31, 0xD2, 0x90, 0x90};
        memcpy(p, prologue, sizeof(prologue));
        at = sizeof(prologue); /* the MOV's immediate lands at offset 8 */
    } else {
        const unsigned char pad[] = {0x90, 0x90, 0x90};
        memcpy(p, pad, sizeof(pad));
        at = sizeof(pad); /* immediate at offset 4 */
    }
    p[at] = 0xB8;
    memcpy(p + at + 1, &value, 4);
    at += 5;
    if (i % 2) {
        p[at++] = 0x01; /* ADD EAX, EDX */
        p[at++] = 0xD0;
    }
    p[at] = 0xC3;
    immediateOffset[i] = i * SLOT + (i % 2 ? 8 : 4);
}

static Function function(int i) {
    return (Function)(void*)(code + i * SLOT);
}

static void* runner(void* argument) {
    int r = (int)(intptr_t)argument;
    atomic_fetch_add(&ready, 1);
    while (!atomic_load_explicit(&stop, memory_order_relaxed)) {
        for (int i = 0; i < FUNCTIONS; i++) {
            uint32_t value = function(i)();
            calls[r]++;
            if (value >> 24 != (uint32_t)i)
                wrong[r]++;
        }
    }
    return NULL;
}

int main(void) {
    code = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    for (int i = 0; i < FUNCTIONS; i++)
        emit(i, (uint32_t)i << 24);
    pthread_t threads[NR];
    for (int r = 0; r < NR; r++)
        pthread_create(&threads[r], NULL, runner, (void*)(intptr_t)r);
    while (atomic_load(&ready) < NR)
        sched_yield();
    for (uint32_t n = 1; n <= REWRITES; n++) {
        int i = n % FUNCTIONS;
        uint32_t value = ((uint32_t)i << 24) | (n & 0xFFFFFF);
        __atomic_store_n((uint32_t*)(code + immediateOffset[i]), value, __ATOMIC_RELEASE);
        /* Let the runners reach the rewritten function before the next write. */
        if (n % 64 == 0)
            sched_yield();
    }
    atomic_store(&stop, 1);
    long total = 0;
    long bad = 0;
    for (int r = 0; r < NR; r++) {
        pthread_join(threads[r], NULL);
        total += calls[r];
        bad += wrong[r];
    }
    for (int i = 0; i < FUNCTIONS; i++) {
        uint32_t value = function(i)();
        if (value >> 24 != (uint32_t)i)
            bad++;
    }
    printf("runners %d functions %d rewrites %d: %s\n", NR, FUNCTIONS, REWRITES,
           total > 0 && bad == 0 ? "every call returned its own function's value" : "WRONG VALUES");
    return bad == 0 ? 0 : 1;
}
