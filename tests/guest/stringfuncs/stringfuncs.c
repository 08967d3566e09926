/* Exercises the C library's i386 string functions over every small length and alignment and
 * prints a digest per function, so that a run under the emulator can be compared with a native
 * one. A static link uses the plain i386 memcpy, memmove and strlen (REP MOVS, REP STOS, SCAS
 * and friends); strcmp is called through its i386 variant by name so that both runs take the
 * same code whatever the processor offers. */
#include <stdio.h>
#include <string.h>

int __strcmp_ia32(const char *a, const char *b);

#define AREA 1024

static unsigned char source[AREA + 64];
static unsigned char target[AREA + 64];

static unsigned digest(const unsigned char *bytes, unsigned length, unsigned seed) {
    unsigned h = seed;
    for (unsigned i = 0; i < length; i++) {
        h = (h ^ bytes[i]) * 16777619u;
    }
    return h;
}

static void fill(unsigned char *bytes, unsigned length, unsigned seed) {
    for (unsigned i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(seed >> 16);
    }
}

static int sign(int v) {
    return (v > 0) - (v < 0);
}

int main(void) {
    /* Lengths through several words and alignments of both ends. */
    unsigned h = 2166136261u;
    for (unsigned length = 0; length < 300; length += (length < 40 ? 1 : 7)) {
        for (unsigned from = 0; from < 8; from++) {
            for (unsigned to = 0; to < 8; to++) {
                fill(source, sizeof(source), length * 64 + from * 8 + to);
                memset(target, 0xEE, sizeof(target));
                void *result = memcpy(target + to, source + from, length);
                h = digest(target, sizeof(target), h) ^ (unsigned)((unsigned char *)result - target);
            }
        }
    }
    printf("memcpy %08x\n", h);

    /* Overlapping moves up and down by every small distance. */
    h = 2166136261u;
    for (unsigned length = 0; length < 200; length += 3) {
        for (int distance = -9; distance <= 9; distance++) {
            fill(target, sizeof(target), length + 1000u * (unsigned)(distance + 10));
            memmove(target + 32 + distance, target + 32, length);
            h = digest(target, 300, h);
        }
    }
    printf("memmove %08x\n", h);

    /* memset of every small length and value. */
    h = 2166136261u;
    for (unsigned length = 0; length < 100; length++) {
        memset(target, 0, sizeof(target));
        memset(target + (length & 7), (int)(length * 13), length);
        h = digest(target, 128, h);
    }
    printf("memset %08x\n", h);

    /* strlen with the terminator at every offset from every alignment. */
    h = 0;
    for (unsigned start = 0; start < 16; start++) {
        for (unsigned length = 0; length < 200; length++) {
            memset(target, 'a', sizeof(target));
            target[start + length] = 0;
            h = h * 31 + (unsigned)strlen((const char *)target + start);
        }
    }
    printf("strlen %08x\n", h);

    /* strcmp of strings equal up to a position, differing there by bytes of both signs. */
    h = 0;
    static const unsigned char differences[][2] = {{'a', 'b'}, {'b', 'a'}, {0x80, 0x7F}, {0xFF, 0x01}, {'x', 0}};
    for (unsigned position = 0; position < 70; position++) {
        for (unsigned d = 0; d < sizeof(differences) / sizeof(differences[0]); d++) {
            char a[100], b[100];
            memset(a, 'q', sizeof(a));
            memset(b, 'q', sizeof(b));
            a[position] = (char)differences[d][0];
            b[position] = (char)differences[d][1];
            a[80] = b[80] = 0;
            h = h * 3 + (unsigned)(sign(__strcmp_ia32(a, b)) + 1);
            h = h * 3 + (unsigned)(sign(strcmp(a + 1, b + 1)) + 1);
            h = h * 3 + (unsigned)(sign(__strcmp_ia32(a, a)) + 1);
        }
    }
    printf("strcmp %08x\n", h);
    return 0;
}
