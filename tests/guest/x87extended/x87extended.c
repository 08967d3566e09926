/* What the x87 keeps beyond a double: 64-bit significands and a 15-bit exponent in its
 * registers, constants with 64-bit significands, exact logarithms of powers of two, and the
 * status bits that libm's callers read. Every line starts with a label; inputs come from
 * volatile tables, and only bits the processor defines are printed. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* An 80-bit value as its sign-and-exponent word and significand. */
static void showLong(const char* label, int index, long double value) {
    unsigned long long significand;
    unsigned short signExp;
    memcpy(&significand, &value, 8);
    memcpy(&signExp, (const char*)&value + 8, 2);
    printf("%s %d %04x %016llx\n", label, index, signExp, significand);
}

static void showDouble(const char* label, int index, double value) {
    printf("%s %d %.17g %a\n", label, index, value, value);
}

/* FYL2X of ST(0) = x, ST(1) = y, with the status word's invalid bit afterwards. */
static long double fyl2x(long double x, long double y, int* invalid) {
    long double result;
    unsigned short status;
    __asm__ volatile("fnclex\n\tfyl2x\n\tfnstsw %1" : "=t"(result), "=am"(status) : "0"(x), "u"(y) : "st(1)");
    *invalid = status & 1;
    return result;
}

static void logarithmsOfPowersOfTwo(void) {
    int inexact = 0;
    for (int k = -1074; k <= 1023; k++) {
        if (log2(ldexp(1.0, k)) != k)
            inexact++;
    }
    printf("log2inexact %d\n", inexact);
    static volatile int exponents[] = {-1074, -1022, -1, 1, 2, 52, 1000, 1023};
    for (unsigned i = 0; i < sizeof exponents / sizeof exponents[0]; i++)
        showDouble("log2", exponents[i], log2(ldexp(1.0, exponents[i])));
    /* Powers of two only a register holds. */
    static volatile int wide[] = {-16445, -16382, -1100, 1100, 16000, 16383};
    for (unsigned i = 0; i < sizeof wide / sizeof wide[0]; i++) {
        int invalid;
        showLong("fyl2x", wide[i], fyl2x(ldexpl(1.0L, wide[i]), 1.0L, &invalid));
        showLong("log2l", wide[i], log2l(ldexpl(1.0L, wide[i])));
    }
    /* Outside the domain: the negative default NaN and the invalid flag. */
    static volatile long double outside[] = {-1.0L, -1e-300L, -INFINITY};
    for (unsigned i = 0; i < sizeof outside / sizeof outside[0]; i++) {
        int invalid;
        long double result = fyl2x(outside[i], 1.0L, &invalid);
        printf("fyl2xinvalid %u %d %d\n", i, (int)signbit(result) != 0, invalid);
        showDouble("log", (int)i, log((double)outside[i]));
    }
}

static void constants(void) {
    for (int rc = 0; rc < 4; rc++) {
        unsigned short control = (unsigned short)(0x037F | rc << 10);
        long double l2t, l2e, pi, lg2, ln2;
        __asm__ volatile("fldcw %0" : : "m"(control));
        __asm__ volatile("fldl2t" : "=t"(l2t));
        __asm__ volatile("fldl2e" : "=t"(l2e));
        __asm__ volatile("fldpi" : "=t"(pi));
        __asm__ volatile("fldlg2" : "=t"(lg2));
        __asm__ volatile("fldln2" : "=t"(ln2));
        control = 0x037F;
        __asm__ volatile("fldcw %0" : : "m"(control));
        showLong("fldl2t", rc, l2t);
        showLong("fldl2e", rc, l2e);
        showLong("fldpi", rc, pi);
        showLong("fldlg2", rc, lg2);
        showLong("fldln2", rc, ln2);
    }
}

/* Doubles whose products and quotients leave the double range stay finite in a register. */
static void beyondTheDoubleRange(void) {
    static volatile double pairs[][2] = {{1e200, 1e200}, {1e-200, -1e-200}, {1.7976931348623157e308, 2.0},
                                         {4.9406564584124654e-324, 0.5}};
    for (unsigned i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        long double x = pairs[i][0], y = pairs[i][1];
        long double product, quotient, sum;
        __asm__("fmul %2, %0" : "=t"(product) : "0"(x), "u"(y));
        __asm__("fdivr %2, %0" : "=t"(quotient) : "0"(y), "u"(x));
        __asm__("fadd %2, %0" : "=t"(sum) : "0"(x), "u"(x));
        showLong("product", (int)i, product);
        showLong("quotient", (int)i, quotient);
        showLong("sum", (int)i, sum);
    }
    /* hypot squares its operands in registers. */
    static volatile double hypots[][2] = {{1e200, 1.0}, {1e300, 1e300}, {-1e299, 0.0}, {3e-200, 4e-200}};
    for (unsigned i = 0; i < sizeof hypots / sizeof hypots[0]; i++) {
        errno = 0;
        double h = hypot(hypots[i][0], hypots[i][1]);
        showDouble("hypot", (int)i, h);
        printf("hypoterrno %u %d\n", i, errno);
    }
    /* FSCALE far past the double range and back. */
    static volatile int scales[] = {2000, -2000, 16383, -16400};
    for (unsigned i = 0; i < sizeof scales / sizeof scales[0]; i++) {
        long double scaled = ldexpl(1.5L, scales[i]);
        showLong("ldexpl", scales[i], scaled);
        showLong("ldexplback", scales[i], ldexpl(scaled, -scales[i]));
    }
}

/* The complex power as Python computes it: errno tells an overflow (ERANGE) from a zero base
 * raised to a negative or complex power (EDOM); hypot of 1e200 must not overflow on the way. */
static void complexPower(void) {
    static volatile double cases[][4] = {{1e200, 1.0, 1e200, 1.0}, {2.0, 0.5, 3.0, 0.25}, {1e-200, 1e-200, 3.0, 1.0}};
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        double ar = cases[i][0], ai = cases[i][1], br = cases[i][2], bi = cases[i][3];
        errno = 0;
        double magnitude = hypot(ar, ai);
        double length = pow(magnitude, br);
        double angle = atan2(ai, ar);
        double phase = angle * br;
        length /= exp(angle * bi);
        phase += bi * log(magnitude);
        double re = length * cos(phase), im = length * sin(phase);
        printf("cpow %u errno=%s %d %d\n", i, errno == ERANGE ? "ERANGE" : errno == EDOM ? "EDOM" : errno ? "other" : "0",
               isfinite(re), isfinite(im));
    }
}

/* exp and its relatives near the top of the range: x log2(e) keeps the fraction bits 2^x needs. */
static void exponentials(void) {
    static volatile double values[] = {709.7827, 709.5, 700.0, 300.0, 123.0, 27.0, -700.0, -745.0};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        showDouble("exp", (int)i, exp(values[i]));
        showDouble("expm1", (int)i, expm1(values[i]));
        showDouble("cosh", (int)i, cosh(values[i]));
        showDouble("sinh", (int)i, sinh(values[i]));
    }
}

/* Arithmetic between two doubles rounds to the precision control's width (64 bits by default on
 * Linux, 53 as Windows sets it, 24) by the rounding control, and the register keeps the result:
 * a sum accumulated in a register rounds only when it is stored. */
static void precisionControl(void) {
    static const unsigned short precisions[] = {0x037F, 0x027F, 0x007F};
    static volatile double operands[][2] = {{1.0, 3.0}, {0.1, 0.7}, {1.0000000000000002, 0.9999999999999999},
                                            {123456789.123, -0.000123}, {1e-310, 3.0}, {1e300, 7.0}};
    for (unsigned p = 0; p < sizeof precisions / sizeof precisions[0]; p++) {
        for (int rc = 0; rc < 4; rc++) {
            unsigned short control = (unsigned short)(precisions[p] | rc << 10);
            __asm__ volatile("fldcw %0" : : "m"(control));
            for (unsigned i = 0; i < sizeof operands / sizeof operands[0]; i++) {
                long double x = operands[i][0], y = operands[i][1];
                long double sum, difference, product, quotient;
                __asm__("fadd %2, %0" : "=t"(sum) : "0"(x), "u"(y));
                __asm__("fsub %2, %0" : "=t"(difference) : "0"(x), "u"(y));
                __asm__("fmul %2, %0" : "=t"(product) : "0"(x), "u"(y));
                __asm__("fdiv %2, %0" : "=t"(quotient) : "0"(x), "u"(y));
                int label = (int)(p * 100 + (unsigned)rc * 10 + i);
                showLong("pcadd", label, sum);
                showLong("pcsub", label, difference);
                showLong("pcmul", label, product);
                showLong("pcdiv", label, quotient);
                /* Stored as a double and a float: rounded once more, by the rounding control. */
                volatile double stored = (double)quotient;
                volatile float narrowed = (float)quotient;
                showDouble("pcstore", label, stored);
                showDouble("pcstorefloat", label, narrowed);
            }
            /* A harmonic sum kept in a register. */
            long double sum = 0;
            static volatile int terms = 20000;
            for (int k = 1; k <= terms; k++) {
                long double term;
                long double one = 1.0, divisor = k;
                __asm__("fdiv %2, %0" : "=t"(term) : "0"(one), "u"(divisor));
                __asm__("fadd %2, %0" : "=t"(sum) : "0"(sum), "u"(term));
            }
            showLong("pcharmonic", (int)(p * 10 + (unsigned)rc), sum);
        }
    }
    unsigned short control = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(control));
}

/* FSIN, FCOS and FPTAN leave an operand of 2^63 or more alone and set C2. */
static void trigonometricRange(void) {
    static volatile long double values[] = {0x1p63L, -0x1p64L, 0x1p62L, 1.0L};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        long double x = values[i], result;
        unsigned short status;
        __asm__ volatile("fsin\n\tfnstsw %1" : "=t"(result), "=am"(status) : "0"(x));
        printf("fsin %u c2=%d unchanged=%d\n", i, (status >> 10) & 1, result == x);
        __asm__ volatile("fcos\n\tfnstsw %1" : "=t"(result), "=am"(status) : "0"(x));
        printf("fcos %u c2=%d unchanged=%d\n", i, (status >> 10) & 1, result == x);
    }
}

int main(void) {
    logarithmsOfPowersOfTwo();
    constants();
    beyondTheDoubleRange();
    complexPower();
    exponentials();
    trigonometricRange();
    precisionControl();
    printf("done\n");
    return 0;
}
