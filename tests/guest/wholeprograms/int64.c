/* 64-bit arithmetic: carries across the halves, multiplication, division, shifts, compares. */
#include "runtime.h"

int main(void) {
    unsigned long long a = 0xFFFFFFFFull, b = 0x123456789ABCDEFull;
    long long s = -1234567890123LL;
    /* The carry leaves the low half, giving 4294967296. */
    unsigned long long sum = a + 1;
    unsigned long long product = b * 3;
    unsigned long long quotient = b / 1000003;
    unsigned long long remainder = b % 1000003;
    /* Division truncates toward zero and the remainder takes the dividend's sign: here
       -16033349222 and -29. */
    long long signedQuotient = s / 77;
    long long signedRemainder = s % 77;
    print("sum ");
    printU64(sum);
    print(" product ");
    printU64(product);
    newline();
    print("quotient ");
    printU64(quotient);
    print(" remainder ");
    printU64(remainder);
    newline();
    print("signed ");
    /* The runtime prints no signed 64-bit values, so the quotient appears as a signed high half,
       -4, and a hexadecimal low half. */
    printSigned((int)(signedQuotient >> 32));
    print(" ");
    printHex((unsigned)signedQuotient);
    print(" ");
    printSigned((int)signedRemainder);
    newline();
    unsigned long long fib[90];
    fib[0] = 0;
    fib[1] = 1;
    /* From index 48 on the values exceed 32 bits; index 89 still fits in 64. */
    for (int i = 2; i < 90; i++) fib[i] = fib[i - 1] + fib[i - 2];
    print("fib89 ");
    printU64(fib[89]);
    print(" compare ");
    printSigned(fib[80] > fib[79]);
    printSigned(s < 0);
    printSigned((long long)b > s);
    newline();
    return 0;
}
