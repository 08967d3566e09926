/* Factorials and powers in base-10000 limbs. */
#include "runtime.h"

#define LIMBS 200

/* Limbs run from least to most significant. The top one prints without leading zeros, while lower
   ones are padded to four digits, so 7 becomes 0007; used must be at least 1. */
static void printBig(const unsigned *limb, int used) {
    printUnsigned(limb[used - 1]);
    for (int i = used - 2; i >= 0; i--) {
        unsigned v = limb[i];
        char text[5];
        for (int d = 3; d >= 0; d--) {
            text[d] = (char)('0' + v % 10);
            v /= 10;
        }
        text[4] = 0;
        print(text);
    }
    newline();
}

/* Returns the new limb count. A limb of 5000 times 3 leaves 5000 and carries 1. There is no
   capacity check, so the caller's array must have room; 60! takes 21 limbs. */
static int multiplySmall(unsigned *limb, int used, unsigned factor) {
    unsigned carry = 0;
    for (int i = 0; i < used; i++) {
        unsigned v = limb[i] * factor + carry;
        limb[i] = v % 10000;
        carry = v / 10000;
    }
    while (carry) {
        limb[used++] = carry % 10000;
        carry /= 10000;
    }
    return used;
}

int main(void) {
    static unsigned limb[LIMBS];
    limb[0] = 1;
    int used = 1;
    for (unsigned n = 2; n <= 60; n++) {
        used = multiplySmall(limb, used, n);
    }
    print("60! = ");
    printBig(limb, used);
    memset(limb, 0, sizeof(limb));
    limb[0] = 1;
    used = 1;
    for (int i = 0; i < 100; i++) {
        used = multiplySmall(limb, used, 3);
    }
    print("3^100 = ");
    printBig(limb, used);
    return 0;
}
