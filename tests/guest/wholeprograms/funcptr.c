/* Function-pointer tables, callbacks and mutual recursion through pointers. */
#include "runtime.h"

typedef int (*Operation)(int, int);

static int add(int a, int b) { return a + b; }
static int subtract(int a, int b) { return a - b; }
static int maximum(int a, int b) { return a > b ? a : b; }
/* The two terms never share a set bit, so the sum equals a | b: 5 and 3 give 6 + 1 = 7. */
static int mix(int a, int b) { return (a ^ b) + (a & b); }

static const Operation operations[] = {add, subtract, maximum, mix};

/* Works from left to right with the accumulator as first operand, so subtract takes every value
   away from start: 1 - 74 = -73 in main. */
static int fold(const int *values, int n, Operation op, int start) {
    int acc = start;
    for (int i = 0; i < n; i++) acc = op(acc, values[i]);
    return acc;
}

static int isEven(unsigned n);
static int isOdd(unsigned n);
/* Being volatile, the hooks are reloaded for every call, which keeps the compiler from turning the
   recursion into direct calls or a loop. */
static int (*volatile evenHook)(unsigned) = isEven;
static int (*volatile oddHook)(unsigned) = isOdd;
static int isEven(unsigned n) { return n == 0 ? 1 : oddHook(n - 1); }
static int isOdd(unsigned n) { return n == 0 ? 0 : evenHook(n - 1); }

int main(void) {
    int values[] = {5, -3, 12, 7, -8, 0, 42, 19};
    for (unsigned i = 0; i < sizeof(operations) / sizeof(operations[0]); i++) {
        print("fold ");
        printSigned(fold(values, 8, operations[i], 1));
        newline();
    }
    print("even 1000 ");
    printSigned(evenHook(1000));
    print(" odd 777 ");
    printSigned(oddHook(777));
    newline();
    return 0;
}
