/*
 * Gives the freestanding programs text output and basic memory functions without a C library. The
 * number printers build their digits in local buffers and pass them to print, which measures the
 * text and hands it straight to the kernel, so output appears in call order.
 */
#include "runtime.h"

static int writeOut(const char *text, size_t length) {
    int result;
    /* Linux i386 call 4 is write, here to descriptor 1. The memory clobber makes the compiler
       store the text's bytes before the call. */
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(4), "b"(1), "c"(text), "d"(length) : "memory");
    return result;
}

void *memcpy(void *destination, const void *source, size_t length) {
    unsigned char *d = destination;
    const unsigned char *s = source;
    for (size_t i = 0; i < length; i++) {
        d[i] = s[i];
    }
    return destination;
}

void *memset(void *destination, int value, size_t length) {
    unsigned char *d = destination;
    for (size_t i = 0; i < length; i++) {
        d[i] = (unsigned char)value;
    }
    return destination;
}

size_t strlen(const char *text) {
    size_t n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

void print(const char *text) {
    writeOut(text, strlen(text));
}

void newline(void) {
    print("\n");
}

void printU64(unsigned long long value) {
    char digits[24];
    int n = 0;
    /* The body runs once even for 0, so "0" is printed. Digits come out lowest first and are
       reversed below. */
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    char text[24];
    for (int i = 0; i < n; i++) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = 0;
    print(text);
}

void printUnsigned(unsigned value) {
    printU64(value);
}

void printSigned(int value) {
    if (value < 0) {
        print("-");
        /* Negating as unsigned also works for the smallest int, giving 2147483648. */
        printU64(0u - (unsigned)value);
    } else {
        printU64((unsigned)value);
    }
}

void printHex(unsigned value) {
    static const char hex[] = "0123456789abcdef";
    char text[9];
    for (int i = 7; i >= 0; i--) {
        text[i] = hex[value & 15];
        value >>= 4;
    }
    text[8] = 0;
    print(text);
}
