/* A dense switch (a jump table) driving a small state machine, and a sparse one. */
#include "runtime.h"

/* Runs two switch statements and prints their results, so a wrong branch shows up in the text.
   main feeds each character of a fixed string through the state machine, whose next state depends
   on the current state and that character, and folds every state into one number. It then looks up
   seven probe values in the sparse switch. */
static int step(int state, char c) {
    switch (state) {
        case 0: return c == 'a' ? 1 : c == 'b' ? 2 : 0;
        case 1: return c == 'b' ? 3 : c == 'a' ? 1 : 0;
        case 2: return c == 'a' ? 4 : 5;
        case 3: return c == 'c' ? 6 : 2;
        case 4: return 7;
        case 5: return c == 'z' ? 0 : 8;
        case 6: return c == 'a' ? 9 : 3;
        case 7: return 1;
        case 8: return c == 'b' ? 2 : 9;
        case 9: return 0;
        default: return -1;
    }
}

static const char *sparse(unsigned v) {
    switch (v) {
        case 1: return "one";
        case 100: return "hundred";
        case 1000: return "thousand";
        case 65536: return "page";
        case 0x80000000u: return "high";
        default: return "other";
    }
}

int main(void) {
    const char *input = "abcabbacazbbcaaabcbcabzzabacab";
    int state = 0;
    unsigned trace = 0;
    for (const char *p = input; *p; p++) {
        state = step(state, *p);
        /* Unsigned arithmetic wraps by definition, so 30 steps are fine; "abca" visits 1, 3, 6, 9
           and gives 1369. */
        trace = trace * 10 + (unsigned)state;
    }
    print("final state ");
    printSigned(state);
    print(" trace ");
    printHex(trace);
    newline();
    unsigned probes[] = {1, 2, 100, 1000, 65536, 0x80000000u, 7};
    for (unsigned i = 0; i < sizeof(probes) / sizeof(probes[0]); i++) {
        print(sparse(probes[i]));
        print(" ");
    }
    newline();
    return 0;
}
