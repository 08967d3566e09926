/* Only the instruction families of the interpreter core: additions and logic, compares and
 * branches, a jump table, calls through pointers, conditional moves, setjmp and longjmp, and
 * decimal printing by subtraction. */
#include "runtime.h"

/* Counts how often each power of ten can be subtracted, which avoids division. The buffer holds
   the ten digits of the largest value and a terminator. */
static void printBySubtraction(unsigned value) {
    static const unsigned powers[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                      10000u, 1000u, 100u, 10u, 1u};
    char text[11];
    int n = 0;
    for (int i = 0; i < 10; i++) {
        char digit = '0';
        while (value >= powers[i]) {
            value -= powers[i];
            digit++;
        }
        /* Leading zeros are dropped, but once a digit is stored later zeros stay, as in 305. The
           last position is always written, so 0 prints as "0". */
        if (digit != '0' || n || i == 9) text[n++] = digit;
    }
    text[n] = 0;
    print(text);
}

/* The result indexes counts in main, so a new class needs a larger array there and a longer print
   loop. */
static int classify(int c) {
    switch (c) {
        case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
        case ' ': return 2;
        case '.': case ',': case '!': return 3;
        case 'x': return 4;
        case 'y': return 5;
        case 'z': return 6;
        default: return 0;
    }
}

typedef unsigned (*Step)(unsigned, unsigned);
static unsigned stepAdd(unsigned a, unsigned b) { return a + b; }
static unsigned stepXor(unsigned a, unsigned b) { return a ^ (b + 0x9E3779B9u); }
static unsigned stepMax(unsigned a, unsigned b) { return a > b ? a : b; }
/* The elements are volatile, so each call loads its pointer from the table and stays indirect. */
static Step volatile steps[3] = {stepAdd, stepXor, stepMax};

static jmp_buf escape;

static void deep(int n) {
    if (n == 0) longjmp(escape, 7);
    deep(n - 1);
}

int main(void) {
    const char *text = "the quick brown fox, amazingly, jumps over the lazy dog! xyz.";
    unsigned counts[7] = {0, 0, 0, 0, 0, 0, 0};
    for (const char *p = text; *p; p++) counts[classify(*p)]++;
    for (int i = 0; i < 7; i++) {
        printBySubtraction(counts[i]);
        print(i < 6 ? " " : "\n");
    }
    unsigned acc = 1;
    unsigned which = 0;
    for (unsigned i = 0; i < 100000; i++) {
        acc = steps[which](acc, i);
        /* Wraps by comparison instead of a remainder, which would bring in a division. */
        which = which == 2 ? 0 : which + 1;
    }
    print("acc ");
    printBySubtraction(acc);
    print("\n");
    int value = setjmp(escape);
    /* Runs only on the direct return. The innermost of 51 nested calls jumps back with 7, and that
       value is printed. */
    if (value == 0) deep(50);
    print("longjmp ");
    printBySubtraction((unsigned)value);
    print("\n");
    return 3;
}
