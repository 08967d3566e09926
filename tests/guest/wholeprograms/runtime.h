/* The little the freestanding programs need: output through the write system call, and the
 * memory functions the compiler may call. */
#ifndef ZEMBREL_GUEST_RUNTIME_H
#define ZEMBREL_GUEST_RUNTIME_H

typedef unsigned int size_t;
typedef int jmp_buf[6];

int setjmp(jmp_buf buffer);
void longjmp(jmp_buf buffer, int value) __attribute__((noreturn));

void *memcpy(void *destination, const void *source, size_t length);
void *memset(void *destination, int value, size_t length);
size_t strlen(const char *text);

void print(const char *text);
void printUnsigned(unsigned value);
void printSigned(int value);
void printHex(unsigned value);
void printU64(unsigned long long value);
void newline(void);

#endif
