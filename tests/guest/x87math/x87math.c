/* The x87 instruction sequences of an i386 C library's math functions, run over a table of
   inputs without any C library: each result is written to standard output as one record (a
   function number byte and the 8 bytes of the double), so that a native run and a run in the
   emulator can be compared record by record. */

enum {
    F_FMOD, F_REMAINDER, F_FLOOR, F_CEIL, F_TRUNC, F_RINT, F_SQRT, F_NEG, F_ABS, F_TO_INT,
    F_TO_LLONG, F_LRINT, F_SCALE, F_MANTISSA, F_EXPONENT, F_FLOAT, F_ADD, F_MUL, F_DIV, F_LESS,
    /* Computed through the host's C library inside the emulator: compared to a tolerance. */
    F_EXP, F_LOG, F_LOG1P, F_EXPM1, F_SIN, F_COS, F_TAN, F_ATAN2, F_POW2,
};

static const double inputs[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.7, -3.7, 1e-20,
                                0.1, 7.0, 123.456, -1e5, 1e19, -1e19, 1e300, 1e-310,
                                __builtin_inf(), -__builtin_inf(), __builtin_nan("")};
#define COUNT (sizeof(inputs) / sizeof(inputs[0]))

static unsigned char buffer[4096];
static unsigned int used;

static int syscall3(int number, int a, int b, int c) {
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static void flush(void) {
    syscall3(4, 1, (int)buffer, (int)used);
    used = 0;
}

static void emit(int function, double value) {
    const unsigned char* bytes = (const unsigned char*)&value;
    if (used + 9 > sizeof(buffer))
        flush();
    buffer[used++] = (unsigned char)function;
    for (int i = 0; i < 8; i++)
        buffer[used++] = bytes[i];
}

/* The C library's fmod and remainder: partial remainders until C2 clears. */
static double fmod87(double x, double y) {
    double r;
    __asm__("1: fprem\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\tfstp %%st(1)"
            : "=t"(r) : "0"(x), "u"(y) : "ax", "cc");
    return r;
}

static double remainder87(double x, double y) {
    double r;
    __asm__("1: fprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\tfstp %%st(1)"
            : "=t"(r) : "0"(x), "u"(y) : "ax", "cc");
    return r;
}

/* floor, ceil and trunc: FRNDINT under a temporary rounding control. */
static double round87(double x, unsigned short rc) {
    unsigned short saved, changed;
    __asm__ volatile("fnstcw %0" : "=m"(saved));
    changed = (unsigned short)((saved & ~0x0C00) | rc);
    __asm__ volatile("fldcw %0" : : "m"(changed));
    __asm__ volatile("frndint" : "+t"(x));
    __asm__ volatile("fldcw %0" : : "m"(saved));
    return x;
}

static double unary(double x, int which) {
    switch (which) {
    case 0: __asm__("fsqrt" : "+t"(x)); break;
    case 1: __asm__("frndint" : "+t"(x)); break;
    case 2: __asm__("fsin" : "+t"(x)); break;
    case 3: __asm__("fcos" : "+t"(x)); break;
    case 4: __asm__("fptan\n\tfstp %%st(0)" : "+t"(x)); break;
    default: __asm__("f2xm1" : "+t"(x)); break;
    }
    return x;
}

/* exp as the C library computes it: 2^(x log2 e) split into an integer and a fraction. */
static double exp87(double x) {
    double r;
    __asm__("fldl2e\n\tfmulp\n\tfld %%st(0)\n\tfrndint\n\tfsubr %%st, %%st(1)\n\tfxch\n\t"
            "f2xm1\n\tfld1\n\tfaddp\n\tfscale\n\tfstp %%st(1)"
            : "=t"(r) : "0"(x));
    return r;
}

static double log87(double x) {
    double r;
    __asm__("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(x));
    return r;
}

static double log1p87(double x) {
    double r;
    __asm__("fldln2\n\tfxch\n\tfyl2xp1" : "=t"(r) : "0"(x));
    return r;
}

static double atan287(double y, double x) {
    double r;
    __asm__("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

static double scale87(double x, double n) {
    double r;
    __asm__("fscale" : "=t"(r) : "0"(x), "u"(n));
    return r;
}

static void extract87(double x, double* mantissa, double* exponent) {
    double m, e;
    __asm__("fxtract" : "=t"(m), "=u"(e) : "0"(x));
    *mantissa = m;
    *exponent = e;
}

static long lrint87(double x) {
    long r;
    __asm__("fistpl %0" : "=m"(r) : "t"(x) : "st");
    return r;
}

void _start(void) {
    for (unsigned int i = 0; i < COUNT; i++) {
        double x = inputs[i];
        double y = inputs[(i * 7 + 3) % COUNT];
        double m, e;
        if (y == y && y != 0 && x == x && x - x == 0) {
            emit(F_FMOD, fmod87(x, y));
            emit(F_REMAINDER, remainder87(x, y));
        }
        emit(F_FLOOR, round87(x, 0x0400));
        emit(F_CEIL, round87(x, 0x0800));
        emit(F_TRUNC, round87(x, 0x0C00));
        emit(F_RINT, unary(x, 1));
        emit(F_SQRT, unary(x, 0));
        emit(F_NEG, -x);
        emit(F_ABS, __builtin_fabs(x));
        if (x > -2e9 && x < 2e9) {
            emit(F_TO_INT, (double)(int)x);
            emit(F_LRINT, (double)lrint87(x));
        }
        if (x > -9e18 && x < 9e18)
            emit(F_TO_LLONG, (double)(long long)x);
        if (x == x && x - x == 0 && x != 0) {
            emit(F_SCALE, scale87(x, 3.9));
            extract87(x, &m, &e);
            emit(F_MANTISSA, m);
            emit(F_EXPONENT, e);
        }
        emit(F_FLOAT, (double)(float)x);
        emit(F_ADD, x + y);
        emit(F_MUL, x * y);
        emit(F_DIV, x / y);
        emit(F_LESS, x < y ? 1.0 : 0.0);
        if (x > -700 && x < 700)
            emit(F_EXP, exp87(x));
        if (x > 0 && x - x == 0)
            emit(F_LOG, log87(x));
        if (x > -0.29 && x < 0.29) {
            emit(F_LOG1P, log1p87(x));
            emit(F_EXPM1, unary(x, 5));
        }
        if (x > -1e6 && x < 1e6) {
            emit(F_SIN, unary(x, 2));
            emit(F_COS, unary(x, 3));
            emit(F_TAN, unary(x, 4));
        }
        if (x == x && y == y)
            emit(F_ATAN2, atan287(y, x));
        if (x > -1 && x < 1)
            emit(F_POW2, unary(x, 5) + 1);
    }
    flush();
    syscall3(1, 0, 0, 0);
    for (;;) {
    }
}
