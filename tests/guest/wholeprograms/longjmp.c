/* setjmp and longjmp out of nested calls, with values kept in callee-saved registers. */
#include "runtime.h"

static jmp_buf target;
static int depth;

static void descend(int n) {
    depth++;
    if (n == 0) {
        // A start at n makes n + 1 calls, so descend(6) jumps back with 70.
        longjmp(target, depth * 10);
    }
    descend(n - 1);
    depth = -1000;  // never reached
}

int main(void) {
    volatile int rounds = 0;
    int total = 0;
    for (int i = 0; i < 5; i++) {
        int value = setjmp(target);
        if (value == 0) {
            depth = 0;
            // Neither i nor total changes between setjmp and the jump, so both keep their values
            // without volatile.
            descend(i * 3);
        }
        total += value;
        rounds++;
    }
    print("rounds ");
    printSigned(rounds);
    print(" total ");
    printSigned(total);
    newline();
    int zero = setjmp(target);
    if (zero == 0) {
        // The standard makes setjmp return 1 here; a 0 would repeat this branch forever.
        longjmp(target, 0);
    }
    print("longjmp with 0 returns ");
    printSigned(zero);
    newline();
    return 0;
}
