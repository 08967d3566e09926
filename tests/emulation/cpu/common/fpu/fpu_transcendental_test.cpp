// FRNDINT, FPREM, FPREM1, FSCALE, FXTRACT, FXAM, FSQRT and the transcendental instructions.

#include <cmath>
#include <limits>
#include <random>

#include "fpu_fixture.h"

namespace {

// Runs the x87 operations on ST(0), with ST(1) where a second operand is needed, and compares the
// value, the condition codes and the exception flags. ST(1) is whatever was pushed first, so
// divisors, scales and multipliers go in before dividends and arguments. A register can hold a
// double or an 80-bit value, and several tests repeat their cases in both forms because the
// outcome must not depend on which one is used. Looped cases begin with FINIT so that flags and
// stack entries from one case cannot affect the next. Results are compared as bits where the sign
// of a zero or the content of a NaN matters.
const double INF = std::numeric_limits<double>::infinity();

}  // namespace

TEST_F(FpuTest, RoundToIntegerInDoubleForm) {
    struct Case {
        double value;
        U32 rc;
        double expected;
    };
    // Rounding control 0 is to nearest with ties to even (2.5 gives 2, 3.5 gives 4), 1 is down, 2
    // is up and 3 is towards zero. The last case is 2^52 - 0.5, the largest double with a
    // fraction; its tie goes to the even 2^52.
    const Case cases[] = {{2.5, 0, 2},   {3.5, 0, 4},   {-0.4, 0, -0.0}, {-2.7, 3, -2},
                          {-2.7, 1, -3}, {2.1, 2, 3},   {-0.5, 2, -0.0}, {0.5, 0, 0},
                          // Large values, infinities and NaNs stay as they were.
                          {1e19, 0, 1e19}, {-1e300, 1, -1e300}, {INF, 0, INF},
                          {4503599627370495.5, 0, 4503599627370496.0}};
    for (const Case& c : cases) {
        fpu.FINIT();
        // Must follow FINIT, which puts the control word back to its default.
        setRoundingControl(c.rc);
        pushDouble(c.value);
        fpu.FRNDINT();
        // Comparing bits tells -0.0 from 0.0, which EXPECT_EQ on doubles would treat as equal.
        EXPECT_EQ(doubleBitsOf(0), bitsOf(c.expected)) << c.value << " rc " << c.rc;
    }
    pushDouble(std::nan(""));
    fpu.FRNDINT();
    EXPECT_TRUE(std::isnan(stDouble(0)));
}

TEST_F(FpuTest, RoundToIntegerInExtendedForm) {
    // 1e19 is above 2^63, where a 64-bit significand has no room for a fraction, so it must come
    // back unchanged.
    pushExtended(1e19L);
    fpu.FRNDINT();
    EXPECT_EQ(st(0), 1e19L);
    pushExtended(-2.5L);
    fpu.FRNDINT();
    EXPECT_EQ(st(0), -2.0L);
}

TEST_F(FpuTest, PartialRemainderSmallCases) {
    struct Case {
        double dividend, divisor;
        bool nearest;
        double remainder;
        U32 codes;
    };
    // C0, C3 and C1 carry bits 2, 1 and 0 of the quotient: 3 is 011, giving C3 and C1, and 4 is
    // 100, giving C0. Rounding the quotient to nearest can overshoot and flip the remainder's
    // sign: 11 - 4 * 3 = -1, while truncation leaves 11 - 3 * 3 = 2.
    const Case cases[] = {
        {10, 3, false, 1, FPU::SW_C1 | FPU::SW_C3},  // quotient 3
        {10, 3, true, 1, FPU::SW_C1 | FPU::SW_C3},
        {11, 3, true, -1, FPU::SW_C0},                 // quotient 4
        {11, 3, false, 2, FPU::SW_C1 | FPU::SW_C3},
        {-7, 2, false, -1, FPU::SW_C1 | FPU::SW_C3},
        {5, 2, true, 1, FPU::SW_C3},                   // tie: quotient 2 is even
        {7, 2, true, -1, FPU::SW_C0},                  // tie: quotient 4
        {1.5, 2, true, -0.5, FPU::SW_C1},              // exponent difference -1
        {0.75, 2, true, 0.75, 0},
        {0.0, 3, false, 0.0, 0},
    };
    for (const Case& c : cases) {
        for (int extendedForm = 0; extendedForm < 2; ++extendedForm) {
            fpu.FINIT();
            // C2 starts set so that the comparison below proves a finished reduction clears it.
            fpu.SetSW(FPU::SW_C2);
            if (extendedForm) {
                pushExtended(c.divisor);
                pushExtended(c.dividend);
            } else {
                pushDouble(c.divisor);
                pushDouble(c.dividend);
            }
            if (c.nearest)
                fpu.FPREM1();
            else
                fpu.FPREM(softfloat_round_minMag);
            EXPECT_EQ(st(0), static_cast<long double>(c.remainder))
                << c.dividend << " rem " << c.divisor << (c.nearest ? " nearest" : "");
            EXPECT_EQ(conditionCodes(), c.codes) << c.dividend << " rem " << c.divisor;
            // The remainder stays in the form its operands had.
            EXPECT_EQ(isDouble(0), extendedForm == 0);
        }
    }
}

TEST_F(FpuTest, PartialRemainderSpecialOperands) {
    pushDouble(INF);
    pushDouble(5.0);
    fpu.sw |= FPU::SW_C0;
    fpu.FPREM(softfloat_round_minMag);
    EXPECT_EQ(st(0), 5.0L);
    EXPECT_EQ(conditionCodes(), FPU::SW_C0);

    fpu.FINIT();
    pushDouble(3.0);
    pushDouble(INF);
    fpu.FPREM(softfloat_round_minMag);
    EXPECT_EQ(doubleBitsOf(0), 0x7FF8000000000000ull);

    // A zero divisor is an invalid operation: the processor's negative default NaN, and IE.
    fpu.FINIT();
    pushDouble(0.0);
    pushDouble(5.0);
    fpu.FPREM(softfloat_round_minMag);
    EXPECT_EQ(doubleBitsOf(0), 0xFFF8000000000000ull);
    EXPECT_EQ(fpu.SW() & 0x3F, FPU::SW_IE);
    fpu.FINIT();
    pushExtended(-0.0L);
    pushExtended(5.0L);
    fpu.FPREM1();
    // This is the negative default NaN again, now in extended form: all exponent bits and the sign
    // set, with the top two significand bits.
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0xFFFF);
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0xC000000000000000ull);
    EXPECT_EQ(fpu.SW() & 0x3F, FPU::SW_IE);
}

TEST_F(FpuTest, ZeroOrInfiniteDivisorEndsTheRemainderLoop) {
    // fmod(x, 0) and fmod(x, inf) run FPREM until C2 clears; a C2 left set by an earlier
    // instruction must not survive such a divisor, of either sign, in either form.
    for (double divisor : {0.0, -0.0, INF, -INF}) {
        for (int extendedForm = 0; extendedForm < 2; ++extendedForm) {
            for (int nearest = 0; nearest < 2; ++nearest) {
                fpu.FINIT();
                if (extendedForm) {
                    pushExtended(divisor);
                    pushExtended(0.5L);
                } else {
                    pushDouble(divisor);
                    pushDouble(0.5);
                }
                // C2 is the bit that has to go; C0 is set beside it to show that the other codes
                // are left alone.
                fpu.sw |= FPU::SW_C2 | FPU::SW_C0;
                if (nearest)
                    fpu.FPREM1();
                else
                    fpu.FPREM(softfloat_round_minMag);
                // An infinite divisor keeps ST(0); a zero one gives a NaN and records IE.
                if (std::isinf(divisor)) {
                    EXPECT_EQ(st(0), 0.5L) << divisor << " extended " << extendedForm;
                    EXPECT_EQ(fpu.SW() & 0x3F, 0u);
                } else {
                    EXPECT_TRUE(std::isnan(st(0))) << divisor << " extended " << extendedForm;
                    EXPECT_EQ(fpu.SW() & 0x3F, FPU::SW_IE);
                }
                EXPECT_EQ(conditionCodes(), FPU::SW_C0) << divisor << " extended " << extendedForm;
            }
        }
    }
    // An infinite or NaN dividend gives a NaN and ends the loop as well.
    for (double dividend : {INF, -INF, std::nan("")}) {
        for (double divisor : {0.0, 3.0, INF}) {
            for (int extendedForm = 0; extendedForm < 2; ++extendedForm) {
                fpu.FINIT();
                if (extendedForm) {
                    pushExtended(divisor);
                    pushExtended(dividend);
                } else {
                    pushDouble(divisor);
                    pushDouble(dividend);
                }
                // Without clearing this, a caller looping on C2 would run on with a NaN that no
                // further step can reduce.
                fpu.sw |= FPU::SW_C2;
                fpu.FPREM(softfloat_round_minMag);
                EXPECT_TRUE(std::isnan(st(0))) << dividend << " rem " << divisor;
                EXPECT_EQ(conditionCodes(), 0u) << dividend << " rem " << divisor;
            }
        }
    }
}

TEST_F(FpuTest, PartialRemainderLoopIsExactForDoubles) {
    // 1e300 is a multiple of 3 as a double; 7 leaves a remainder.
    pushDouble(7.0);
    pushDouble(1e300);
    // The exponents of 1e300 and 7 are hundreds apart, far more than one step can reduce, so this
    // passes through several partial reductions.
    remainderLoop(fpu, false);
    EXPECT_EQ(stDouble(0), std::fmod(1e300, 7.0));
    EXPECT_NE(stDouble(0), 0.0);

    std::mt19937_64 random(0x5EED0201);
    for (int i = 0; i < 3000; ++i) {
        // A 53-bit integer converts to double exactly, and exponents from -1100 to 899 spread the
        // operands from subnormals up to about 2^952.
        double x = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 2000) - 1100);
        // Setting the low bit keeps the integer behind the divisor from being zero.
        double y = std::ldexp(static_cast<double>(random() >> 11 | 1), static_cast<int>(random() % 2000) - 1100);
        if (random() & 1)
            x = -x;
        for (int nearest = 0; nearest < 2; ++nearest) {
            fpu.FINIT();
            pushDouble(y);
            pushDouble(x);
            remainderLoop(fpu, nearest);
            // The remainder of two doubles is itself a double, so this conversion loses nothing
            // even if the register holds an extended value.
            double got = stDouble(0);
            double want = nearest ? std::remainder(x, y) : std::fmod(x, y);
            // Bits are compared because a zero remainder takes the dividend's sign, and both fmod
            // and remainder follow that rule.
            EXPECT_EQ(bitsOf(got), bitsOf(want)) << x << " rem " << y << " nearest " << nearest;
        }
    }
}

TEST_F(FpuTest, PartialRemainderLoopIsExactForExtendedValues) {
    std::mt19937_64 random(0x5EED0202);
    for (int i = 0; i < 2000; ++i) {
        // Forcing bit 63 gives a full 64-bit significand, so most operands do not fit in a double
        // and a detour through one would show up as a wrong remainder.
        long double x = std::ldexp(static_cast<long double>(random() | 1ull << 63), static_cast<int>(random() % 400) - 200);
        long double y = std::ldexp(static_cast<long double>(random() | 1ull << 63), static_cast<int>(random() % 400) - 200);
        fpu.FINIT();
        pushExtended(y);
        pushExtended(x);
        remainderLoop(fpu, false);
        EXPECT_EQ(st(0), std::fmod(x, y)) << static_cast<double>(x) << " rem " << static_cast<double>(y);
    }
}

TEST_F(FpuTest, PartialReductionSetsC2AndKeepsOtherCodes) {
    pushExtended(3.0L);
    // 2^100 and 3 have exponents 100 and 1. The difference of 99 is beyond the 63 a single step
    // can finish, so the reduction stays partial and its quotient bits are not reported.
    pushExtended(std::ldexp(1.0L, 100));
    fpu.sw |= FPU::SW_C0 | FPU::SW_C3;
    fpu.FPREM(softfloat_round_minMag);
    EXPECT_EQ(conditionCodes(), FPU::SW_C0 | FPU::SW_C3 | FPU::SW_C2);
}

TEST_F(FpuTest, ScaleCases) {
    pushDouble(3.9);
    pushDouble(1.5);
    fpu.FSCALE();
    // The scale is truncated to an integer first: 3.9 becomes 3, and 1.5 * 2^3 = 12. Rounding it
    // to 4 would give 24.
    EXPECT_EQ(st(0), 12.0L);
    EXPECT_FALSE(isDouble(0));

    struct Case {
        double value, scale, expected;
    };
    // An infinite scale gives a zero or an infinity with the sign of the value. In the last two
    // cases neither 2^1024 nor 2^-1100 exists as a double, although 0.75 * 2^1024 and 2^600 *
    // 2^-1100 do, so building the power as a double first would lose the result.
    const Case cases[] = {{1.5, -INF, 0.0}, {-1.5, -INF, -0.0}, {2.0, INF, INF}, {-2.0, INF, -INF},
                          // A scale beyond the double range with a representable product.
                          {0.75, 1024, std::ldexp(0.75, 1024)}, {std::ldexp(1.0, 600), -1100, std::ldexp(1.0, -500)}};
    for (const Case& c : cases) {
        fpu.FINIT();
        pushDouble(c.scale);
        pushDouble(c.value);
        fpu.FSCALE();
        EXPECT_EQ(st(0), static_cast<long double>(c.expected)) << c.value << " scaled by " << c.scale;
        // The comparison above accepts 0.0 for -0.0, so the sign needs its own check.
        EXPECT_EQ(std::signbit(st(0)), std::signbit(c.expected));
    }
    fpu.FINIT();
    pushDouble(INF);
    pushDouble(0.0);
    // Zero times an infinite power of two has no defined value, so a NaN is expected.
    fpu.FSCALE();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0x7FFF);
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0xC000000000000000ull);
}

TEST_F(FpuTest, ExtractExponentAndSignificand) {
    pushDouble(12.0);
    fpu.FXTRACT();
    // 12 = 1.5 * 2^3. The exponent replaces the operand and the significand is pushed above it, so
    // the significand ends up in ST(0).
    EXPECT_EQ(st(0), 1.5L);
    EXPECT_EQ(st(1), 3.0L);
    fpu.FINIT();
    pushDouble(-0.0);
    fpu.FXTRACT();
    // A zero has no finite exponent, so minus infinity stands for it.
    EXPECT_EQ(st(1), -std::numeric_limits<long double>::infinity());
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0);
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0u);

    // An infinity's exponent is +infinity and its significand the infinity; a NaN goes to both.
    struct Case {
        double value;
        U16 signExp0, signExp1;
        U64 significand0, significand1;
    };
    const Case cases[] = {
        {INF, 0x7FFF, 0x7FFF, 0x8000000000000000ull, 0x8000000000000000ull},
        {-INF, 0xFFFF, 0x7FFF, 0x8000000000000000ull, 0x8000000000000000ull},
        {-std::nan(""), 0xFFFF, 0xFFFF, 0xC000000000000000ull, 0xC000000000000000ull},
    };
    // C0, C2 and C3, which the processor leaves undefined, keep what they held.
    constexpr U32 UNDEFINED_CODES = FPU::SW_C0 | FPU::SW_C2 | FPU::SW_C3;
    for (const Case& c : cases) {
        fpu.FINIT();
        pushDouble(c.value);
        fpu.sw |= UNDEFINED_CODES;
        fpu.FXTRACT();
        EXPECT_EQ(fpu.sw & UNDEFINED_CODES, UNDEFINED_CODES) << c.value;
        EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, c.signExp0) << c.value;
        EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, c.significand0) << c.value;
        EXPECT_EQ(fpu.regs80[fpu.STV(1)].signExp, c.signExp1) << c.value;
        EXPECT_EQ(fpu.regs80[fpu.STV(1)].significand, c.significand1) << c.value;
    }
    // A signalling NaN comes out quiet.
    fpu.FINIT();
    // Bit 62 is the quiet bit. It is clear here, and quieting sets it while keeping the payload of
    // 1: 0x8000000000000001 becomes 0xC000000000000001.
    pushRaw(0x8000000000000001ull, 0x7FFF);
    fpu.FXTRACT();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0xC000000000000001ull);
    EXPECT_EQ(fpu.regs80[fpu.STV(1)].significand, 0xC000000000000001ull);
}

TEST_F(FpuTest, ExamineClassifies) {
    struct Case {
        double value;
        U32 codes;
    };
    // C3, C2 and C0 encode the class and C1 the sign. 1e-310 is subnormal as a double but well
    // inside the normal range of the extended format, so it must count as normal in both forms.
    const Case cases[] = {{-INF, FPU::SW_C2 | FPU::SW_C0 | FPU::SW_C1},
                          {std::nan(""), FPU::SW_C0},
                          {-0.0, FPU::SW_C3 | FPU::SW_C1},
                          {1e-310, FPU::SW_C2},
                          {2.0, FPU::SW_C2}};
    for (const Case& c : cases) {
        for (int extendedForm = 0; extendedForm < 2; ++extendedForm) {
            fpu.FINIT();
            if (extendedForm)
                pushExtended(c.value);
            else
                pushDouble(c.value);
            fpu.FXAM();
            EXPECT_EQ(conditionCodes(), c.codes) << c.value;
        }
    }
    fpu.FINIT();
    pushDouble(-1.0);
    fpu.FPOP();
    fpu.FINCSTP();
    fpu.FDECSTP();
    fpu.top = (fpu.top - 1) & 7;  // look at the emptied register again
    fpu.FXAM();
    // C3 with C0 means empty, and C1 still shows the sign of the -1.0 that the pop left in the
    // register.
    EXPECT_EQ(conditionCodes(), FPU::SW_C3 | FPU::SW_C0 | FPU::SW_C1);
}

TEST_F(FpuTest, SquareRoot) {
    pushDouble(2.0);
    fpu.FSQRT();
    EXPECT_EQ(stDouble(0), std::sqrt(2.0));
    pushExtended(2.0L);
    fpu.FSQRT();
    // The operand is exact in both forms, but this result is compared at full 64-bit precision, so
    // a square root taken in double would fail.
    EXPECT_EQ(st(0), std::sqrt(2.0L));
    pushDouble(-1.0);
    U32 before = fpu.SW();
    fpu.FSQRT();
    EXPECT_TRUE(std::isnan(stDouble(0)));
    EXPECT_EQ(fpu.SW(), before);
}

TEST_F(FpuTest, TranscendentalsOnSimpleValues) {
    pushDouble(0.0);
    fpu.FPTAN();
    // FPTAN pushes a 1.0 above the tangent, so the result itself is in ST(1).
    EXPECT_EQ(st(0), 1.0L);
    EXPECT_EQ(st(1), 0.0L);
    EXPECT_EQ(conditionCodes() & FPU::SW_C2, 0u);

    fpu.FINIT();
    pushDouble(0.0);
    fpu.FSINCOS();
    // The cosine is pushed last and ends on top, with the sine below it.
    EXPECT_EQ(st(0), 1.0L);
    EXPECT_EQ(st(1), 0.0L);

    fpu.FINIT();
    pushDouble(1.0);
    pushDouble(8.0);
    fpu.FYL2X();
    // FYL2X multiplies ST(1) by log2 of ST(0) and pops, leaving 1 * 3 on top.
    EXPECT_EQ(st(0), 3.0L);

    fpu.FINIT();
    pushDouble(1.0);
    fpu.F2XM1();
    EXPECT_EQ(st(0), 1.0L);

    fpu.FINIT();
    pushDouble(1.0);   // ST(1): y
    pushDouble(-1.0);  // ST(0): x
    fpu.FPATAN();
    // Both signs count in choosing the quadrant: y = 1 with x = -1 gives three quarters of pi,
    // where a plain arctangent of y / x would give minus one quarter.
    EXPECT_EQ(static_cast<double>(st(0)), std::atan2(1.0, -1.0));
}

TEST_F(FpuTest, TinyArgumentsKeepFullPrecision) {
    pushDouble(1e-20);
    fpu.F2XM1();
    // For tiny x, 2^x - 1 is about x * ln 2, near 7e-21. Computing 2^x first would round to 1 even
    // in extended precision and leave 0 after the subtraction. The tolerance is some 15 decimal
    // digits below the result.
    EXPECT_NEAR(static_cast<double>(st(0)), 1e-20 * 0.6931471805599453, 1e-35);

    fpu.FINIT();
    pushDouble(1.0);
    pushDouble(1e-20);
    fpu.FYL2XP1();
    // The same trap in the other direction: 1 + 1e-20 rounds to 1, whose logarithm is 0, while the
    // right answer is about x / ln 2.
    EXPECT_NEAR(static_cast<double>(st(0)), 1e-20 / 0.6931471805599453, 1e-35);
}

TEST_F(FpuTest, ExtendedOperandsStayExtendedThroughTranscendentals) {
    pushExtended(0.5L);
    fpu.FSIN();
    EXPECT_FALSE(isDouble(0));
    // The result is rounded to double first, since the extended one carries digits the host's
    // sin(double) cannot match.
    EXPECT_EQ(static_cast<double>(st(0)), std::sin(0.5));
    pushExtended(0.5L);
    fpu.FSINCOS();
    EXPECT_FALSE(isDouble(0));
    EXPECT_FALSE(isDouble(1));
    EXPECT_EQ(static_cast<double>(st(0)), std::cos(0.5));
}

// log2 of a power of two is exact, over the whole extended range.
TEST_F(FpuTest, LogarithmsOfPowersOfTwoAreExact) {
    // -16445 is the smallest subnormal exponent of the extended format, -16382 its smallest normal
    // one and 16383 its largest; -1074 and 1023 are the matching limits for doubles.
    for (int k : {-16445, -16382, -1074, -1, 1, 52, 1023, 1100, 16383}) {
        fpu.FINIT();
        pushDouble(1.0);
        pushExtended(std::ldexp(1.0L, k));
        fpu.FYL2X();
        EXPECT_EQ(st(0), static_cast<long double>(k)) << "2^" << k;
    }
}

// Outside the domain the result is the negative default NaN with IE; a NaN operand propagates.
TEST_F(FpuTest, TranscendentalNaNsFollowTheX87Rules) {
    pushDouble(1.0);
    pushDouble(-1.0);
    fpu.FYL2X();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0xFFFF);
    // A negative argument has no logarithm, so this is an invalid operation and must raise IE as
    // well as give the NaN.
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0xC000000000000000ull);
    EXPECT_EQ(fpu.SW() & FPU::SW_IE, FPU::SW_IE);

    fpu.FINIT();
    pushRaw(0xC000000000000123ull, 0x7FFF);
    fpu.FSIN();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0x7FFF);
    // The payload 0x123 has to come through untouched, and a NaN that is already quiet raises no
    // IE.
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].significand, 0xC000000000000123ull);
    EXPECT_EQ(fpu.SW() & FPU::SW_IE, 0u);
}

// An operand of 2^63 or more stays as it is with C2 set, for the caller to reduce.
TEST_F(FpuTest, TrigonometricOperandsOutOfRangeSetC2) {
    struct Case {
        void (FPU::*operation)();
        long double value;
        bool outOfRange;
    };
    // The limit applies to the magnitude, so -2^64 is out of range too, while 2^62 is still
    // accepted.
    const Case cases[] = {{&FPU::FSIN, 0x1p63L, true},   {&FPU::FCOS, -0x1p64L, true},
                          {&FPU::FPTAN, 0x1p70L, true},  {&FPU::FSINCOS, 0x1p63L, true},
                          {&FPU::FSIN, 0x1p62L, false},  {&FPU::FCOS, 1.0L, false}};
    for (const Case& c : cases) {
        fpu.FINIT();
        // C2 starts as the opposite of what is expected, so both setting and clearing it are
        // observed. This comes before the push because loading the status word also loads TOP.
        fpu.SetSW(c.outOfRange ? 0 : FPU::SW_C2);
        pushExtended(c.value);
        U32 top = fpu.top;
        (fpu.*c.operation)();
        EXPECT_EQ((fpu.SW() & FPU::SW_C2) != 0, c.outOfRange) << static_cast<double>(c.value);
        if (c.outOfRange) {
            // FPTAN and FSINCOS push a second result when they succeed, so an unchanged TOP shows
            // that nothing was pushed for a rejected operand.
            EXPECT_EQ(fpu.top, top);
            EXPECT_EQ(st(0), c.value);
        }
    }
}

// A divisor beyond the double range is tested for zero in place, not lost to a conversion.
TEST_F(FpuTest, DivisionByAnExtendedValueBeyondTheDoubleRange) {
    pushExtended(0x1p2000L);
    pushDouble(3.0);
    fpu.FDIV(fpu.STV(0), fpu.STV(1));
    // Converted to a double, 2^2000 would become infinity and the quotient 0. Divided as an
    // extended value it gives 3 * 2^-2000, which is exact, so no flag is raised either.
    EXPECT_EQ(st(0), 3.0L / 0x1p2000L);
    EXPECT_EQ(st(1), 0x1p2000L);
    EXPECT_EQ(fpu.SW() & 0x3F, 0u);
}
