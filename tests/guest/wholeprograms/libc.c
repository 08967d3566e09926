/* A program linked statically against the C library: formatted output of integers and floating
 * point, sorting, heap memory, the string functions (whose SSE2 variants the library picks at
 * start-up), setjmp and longjmp, and a little of the math library. */
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compareInts(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}

static int compareStrings(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

int main(int argc, char **argv) {
    int values[200];
    unsigned seed = 99;
    for (int i = 0; i < 200; i++) {
        seed = seed * 1664525u + 1013904223u;
        values[i] = (int)(seed >> 8) - (1 << 23);
    }
    qsort(values, 200, sizeof(int), compareInts);
    printf("ints %d %d %d\n", values[0], values[100], values[199]);

    const char *words[] = {"pear", "apple", "fig", "banana", "cherry", "apricot", "date"};
    qsort(words, 7, sizeof(words[0]), compareStrings);
    for (int i = 0; i < 7; i++) printf("%s%c", words[i], i == 6 ? '\n' : ' ');

    size_t size = 1 << 20;
    char *block = malloc(size);
    memset(block, 'x', size);
    block[size - 1] = 0;
    char *copy = malloc(size);
    memcpy(copy, block, size);
    copy[12345] = 'y';
    printf("heap %zu %d %p\n", strlen(copy), memcmp(block, copy, size) < 0, (void *)strchr(copy, 'y') == (void *)(copy + 12345) ? (void *)1 : (void *)0);
    free(block);
    free(copy);

    char text[128];
    snprintf(text, sizeof(text), "%.6f %e %g %08.3f %lld %llx", 3.14159265358979, 6.02214076e23, 0.0001234,
             -2.5, -123456789012345LL, 0xFEDCBA9876543210ULL);
    puts(text);
    printf("math %.10f %.10f %.10f %.6f\n", sqrt(2.0), sin(1.0), exp(1.5), atan2(1.0, -1.0));
    printf("parse %.4f %ld\n", strtod("  -12.375e1xyz", NULL), strtol("0x7fff", NULL, 16));

    jmp_buf target;
    volatile int rounds = 0;
    if (setjmp(target) < 4) {
        rounds++;
        longjmp(target, rounds);
    }
    printf("rounds %d argc %d %s\n", rounds, argc, argc > 1 ? argv[1] : "-");
    return 5;
}
