/* The C library's math functions, number printing and number reading over a table of ordinary
 * and edge values (signed zeros, denormals, huge values, infinities, NaNs). Every line starts
 * with a label naming what it shows, so that a comparison of a native run with an emulated one
 * can tell which function a differing line came from. Inputs come from bit patterns and
 * volatile tables, never from the program's own arithmetic, so a line's input is the same in
 * both runs even where compiled x87 code keeps extended-precision intermediate results. */
#include <errno.h>
#include <fenv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double fromBits(unsigned long long bits) {
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

/* Values every function sees. */
static volatile double values[] = {
    0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, 2.5, -2.5, 3.0, 0.1, -0.1, 0.7, 1.5, -1.5, 3.7, -3.7,
    10.0, 100.0, 123.456, -987.654321, 1e-5, 1e-20, 1e-300, 1e10, 1e15, 4503599627370495.5,
    4503599627370497.0, 9007199254740993.0, 1e19, -1e19, 1e22, 1e300, -1e300,
    3.141592653589793, 1.5707963267948966, 0.7853981633974483, 2.718281828459045, 0.6931471805599453,
    709.782712893384, -745.1332191019411, 710.0, -746.0, 1024.0, -1075.0,
    2.2250738585072014e-308, 2.225073858507201e-308, 4.9406564584124654e-324, -1e-310,
    1.7976931348623157e308, -1.7976931348623157e308,
    1.0 / 0.0, -1.0 / 0.0,
};
#define VALUE_COUNT (sizeof(values) / sizeof(values[0]))

static volatile unsigned long long nanBits[] = {
    0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0x7FF4000000000123ull,
};

/* Prints one double result with its label, its input number, 17 digits and its exact bits. */
static void show(const char* label, int index, double x) {
    printf("%s %d %.17g %a\n", label, index, x, x);
}

static double input(unsigned i) {
    if (i < VALUE_COUNT)
        return values[i];
    return fromBits(nanBits[i - VALUE_COUNT]);
}
#define INPUT_COUNT (VALUE_COUNT + sizeof(nanBits) / sizeof(nanBits[0]))

static void unaryFunctions(void) {
    static const struct {
        const char* label;
        double (*function)(double);
    } unary[] = {
        {"sin", sin},   {"cos", cos},     {"tan", tan},     {"exp", exp},     {"log", log},
        {"sqrt", sqrt}, {"floor", floor}, {"ceil", ceil},   {"trunc", trunc}, {"rint", rint},
        {"log10", log10}, {"exp2", exp2}, {"expm1", expm1}, {"log1p", log1p}, {"atan", atan},
        {"fabs", fabs}, {"round", round}, {"nearbyint", nearbyint},
    };
    for (unsigned f = 0; f < sizeof(unary) / sizeof(unary[0]); f++) {
        for (unsigned i = 0; i < INPUT_COUNT; i++)
            show(unary[f].label, (int)i, unary[f].function(input(i)));
    }
}

/* Second operands of the two-argument functions. */
static volatile double seconds[] = {0.0, -0.0, 0.5, -1.0, 3.0, 0.1, 1e-300, 1e300, 1.0 / 0.0};
#define SECOND_COUNT (sizeof(seconds) / sizeof(seconds[0]))

static void binaryFunctions(void) {
    static const struct {
        const char* label;
        double (*function)(double, double);
    } binary[] = {
        {"atan2", atan2}, {"pow", pow}, {"fmod", fmod}, {"remainder", remainder},
        {"hypot", hypot},
    };
    for (unsigned f = 0; f < sizeof(binary) / sizeof(binary[0]); f++) {
        for (unsigned i = 0; i < INPUT_COUNT; i++) {
            for (unsigned j = 0; j < SECOND_COUNT; j++)
                show(binary[f].label, (int)(i * 100 + j), binary[f].function(input(i), seconds[j]));
        }
    }
    /* Remainders of operands far apart, which take many partial-remainder rounds. */
    static volatile double far[][2] = {{1e300, 3.0}, {1e300, 0.1}, {-1e300, 7.0}, {1e19, 3.0},
                                       {5e-324, 1e-320}, {1.7976931348623157e308, 1e-300},
                                       {6.0, 4.9406564584124654e-324}, {1e22, 1.25}};
    for (unsigned i = 0; i < sizeof(far) / sizeof(far[0]); i++) {
        show("fmodfar", (int)i, fmod(far[i][0], far[i][1]));
        show("remainderfar", (int)i, remainder(far[i][0], far[i][1]));
    }
    /* pow with integral and special exponents. */
    static volatile double powers[][2] = {{2.0, 10.0}, {2.0, -1074.0}, {2.0, 1023.0}, {2.0, 1024.0},
                                          {-2.0, 3.0}, {-2.0, 0.5}, {10.0, 22.0}, {10.0, -5.0},
                                          {1.0000001, 1e9}, {0.5, -1074.0}, {-0.0, -3.0},
                                          {-1.0, 1.0 / 0.0}, {1.0, 0.0 / 0.0}, {7.0, 1.0 / 3.0}};
    for (unsigned i = 0; i < sizeof(powers) / sizeof(powers[0]); i++)
        show("powcase", (int)i, pow(powers[i][0], powers[i][1]));
}

static void integerResults(void) {
    for (unsigned i = 0; i < INPUT_COUNT; i++) {
        double x = input(i);
        int exponent = 0;
        double mantissa = frexp(x, &exponent);
        printf("frexp %u %a %d\n", i, mantissa, exponent);
        show("ldexp", (int)i, ldexp(x, 7));
        show("ldexpdown", (int)i, ldexp(x, -1070));
        show("ldexpup", (int)i, ldexp(x, 2000));
        /* Beyond the integer range and for NaNs the processor stores the integer indefinite. */
        printf("lround %u %ld %lld\n", i, lround(x), llround(x));
        printf("lrint %u %ld %lld\n", i, lrint(x), llrint(x));
        /* FXTRACT of infinities and NaNs. */
        show("logb", (int)i, logb(x));
        printf("ilogb %u %d\n", i, ilogb(x));
    }
    /* The long double remainders, and the invalid flag of a zero divisor. */
    for (unsigned i = 0; i < INPUT_COUNT; i++) {
        for (unsigned j = 0; j < SECOND_COUNT; j++) {
            feclearexcept(FE_ALL_EXCEPT);
            long double r = fmodl(input(i), seconds[j]);
            int invalid = fetestexcept(FE_INVALID) != 0;
            show("fmodl", (int)(i * 100 + j), (double)r);
            if (seconds[j] == 0 && isfinite(input(i)))
                printf("fmodinvalid %u %d\n", i * 100 + j, invalid);
            show("remainderl", (int)(i * 100 + j), (double)remainderl(input(i), seconds[j]));
        }
    }
    /* rint and lrint under each rounding direction. */
    static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    static volatile double ties[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.7, 2.7, -0.4, 1e19, 4503599627370497.5};
    for (unsigned m = 0; m < 4; m++) {
        fesetround(modes[m]);
        for (unsigned i = 0; i < sizeof(ties) / sizeof(ties[0]); i++) {
            show("rintmode", (int)(m * 100 + i), rint(ties[i]));
            if (fabs(ties[i]) < 1e18)
                printf("lrintmode %u %ld\n", m * 100 + i, lrint(ties[i]));
        }
    }
    fesetround(FE_TONEAREST);
}

/* printf of doubles from bit patterns spread over the whole range, in several formats. */
static void printing(void) {
    unsigned long long seed = 0x243F6A8885A308D3ull;
    for (int i = 0; i < 200; i++) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        double x = fromBits(seed);
        printf("print %d %.17g %a %.3e %g\n", i, x, x, x, x);
    }
    for (unsigned i = 0; i < INPUT_COUNT; i++) {
        double x = input(i);
        printf("printvalue %u %.17g %.0f %.20e %+g %La\n", i, x, fabs(x) < 1e30 ? x : 0.0, x, x,
               (long double)x);
    }
    /* Long doubles built from bit patterns, including pseudo-denormals' neighbours. */
    static const struct {
        unsigned long long significand;
        unsigned short signExp;
    } extended[] = {
        {0x8000000000000000ull, 0x3FFF}, {0xC90FDAA22168C235ull, 0x4000}, {0x0000000000000001ull, 0x0000},
        {0xFFFFFFFFFFFFFFFFull, 0x7FFE}, {0x8000000000000000ull, 0x7FFF}, {0xC000000000000000ull, 0xFFFF},
        {0x8000000000000001ull, 0xBFFF}, {0x8000000000000000ull, 0x0001}, {0xAAAAAAAAAAAAAAABull, 0x3FFD},
    };
    for (unsigned i = 0; i < sizeof(extended) / sizeof(extended[0]); i++) {
        long double v;
        memset(&v, 0, sizeof v);
        memcpy(&v, &extended[i].significand, 8);
        memcpy((char*)&v + 8, &extended[i].signExp, 2);
        printf("printlong %u %La %.21Lg\n", i, v, v);
    }
}

/* strtod and strtold of strings near rounding boundaries and range limits. */
static void reading(void) {
    static const char* const strings[] = {
        "0.1", "0.2", "0.3", "1e23", "8.98846567431158e307", "2.2250738585072011e-308",
        "2.2250738585072012e-308", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309",
        "1e-400", "-0", "-0.0e10", "9007199254740993", "9007199254740992.5000000000000000001",
        "0.500000000000000166533453693773481063544750213623046875",
        "123456789012345678901234567890", "3.14159265358979323846264338327950288",
        "0x1.fffffffffffffp1023", "0x1p-1074", "0x1.8p-1075", "inf", "-Infinity", "nan",
        "nan(0x123)", "  +12.5e-1xyz", ".e5", "1e", "7.2057594037927933e16", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "4503599627370496.5",
        "4503599627370497.5", "2.0000000000000004440892098500626161694526672363281250",
    };
    for (unsigned i = 0; i < sizeof(strings) / sizeof(strings[0]); i++) {
        char* end;
        errno = 0;
        double d = strtod(strings[i], &end);
        int error = errno;
        printf("strtod %u %.17g %a errno=%d used=%d\n", i, d, d, error, (int)(end - strings[i]));
        errno = 0;
        long double l = strtold(strings[i], &end);
        printf("strtold %u %La errno=%d\n", i, l, errno);
        printf("strtof %u %a\n", i, (double)strtof(strings[i], NULL));
    }
}

/* The program's own double arithmetic compiled to x87 code: the processor keeps 64-bit
 * significands and a wider exponent range between instructions. */
static void compiledArithmetic(void) {
    volatile double a = 1e308, b = 10.0, c = 0.1, d = 0.2, e = 0.3, third = 3.0;
    volatile double big = 4503599627370496.0;
    show("arith", 0, a * b / b);
    show("arith", 1, c + d - e);
    show("arith", 2, 1.0 / third * third - 1.0);
    show("arith", 3, (big + 0.5) - big);
    show("arith", 4, c * c);
    show("arith", 5, a + a - a);
}

int main(void) {
    unaryFunctions();
    binaryFunctions();
    integerResults();
    printing();
    reading();
    compiledArithmetic();
    printf("done\n");
    return 0;
}
