// The program break of a static program: it starts past the last segment and grows by small and
// large steps, the new bytes read as zero, and it shrinks and grows again.

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static uintptr_t currentBreak(void) {
    return (uintptr_t)syscall(SYS_brk, 0);
}

// Asks for a new break; whether it moved there, and whether the bytes up to it are zero and
// writable.
static void growTo(const char* what, uintptr_t wanted) {
    uintptr_t got = (uintptr_t)syscall(SYS_brk, wanted);
    int zero = 1;
    if (got == wanted) {
        for (uintptr_t p = wanted - 4096; p < wanted; p += 512) {
            zero &= *(volatile char*)p == 0;
            *(volatile char*)p = 1;
        }
    }
    printf("%s: moved %d, zero %d\n", what, got == wanted, zero);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    uintptr_t start = currentBreak();
    extern char end;
    printf("starts after the image: %d\n", start >= (uintptr_t)&end);
    growTo("a page", start + 4096);
    growTo("64 KiB", start + 65536);
    growTo("16 MiB", start + 16 * 1024 * 1024);
    printf("shrink: %d\n", currentBreak() == start + 16 * 1024 * 1024 && syscall(SYS_brk, start + 8192) == (long)(start + 8192));
    growTo("64 KiB again", start + 65536);
    puts("done");
    return 0;
}
