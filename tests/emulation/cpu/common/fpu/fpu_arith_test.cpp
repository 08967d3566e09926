// Loads, the values stores write, arithmetic, comparisons, register moves and sign changes.

#include <cmath>
#include <limits>

#include "fpu_fixture.h"

TEST_F(FpuTest, DoubleLoadAndStoreKeepEveryBit) {
    const U64 patterns[] = {0x7FF0000000000001ull, 0xFFF4000000000123ull, 0x0000000000000001ull,
                            0x8000000000000000ull, 0x400921FB54442D18ull};
    for (U64 bits : patterns) {
        fpu.PREP_PUSH();
        fpu.FLD_F64(bits, fpu.STV(0));
        EXPECT_EQ(fpu.storeValueF64(), bits);
        fpu.FPOP();
    }
}

TEST_F(FpuTest, QwordIntegerRoundTripsExactly) {
    const S64 values[] = {0x7FFFFFFFFFFFFFFFll, -0x7FFFFFFFFFFFFFFFll - 1, 123456789012345678ll};
    for (S64 v : values) {
        fpu.PREP_PUSH();
        fpu.FLD_I64(v, fpu.STV(0));
        EXPECT_FALSE(isDouble(0));
        EXPECT_EQ(fpu.storeValueInteger(64, false), v);
        fpu.FPOP();
    }
}

TEST_F(FpuTest, FloatLoadWidensIncludingNaNPayload) {
    fpu.PREP_PUSH();
    fpu.FLD_F32(0x3FC00000, fpu.STV(0));
    EXPECT_EQ(stDouble(0), 1.5);
    fpu.FLD_F32(0x7F800001, fpu.STV(0));  // signalling NaN: quieted, payload kept
    EXPECT_EQ(doubleBitsOf(0), 0x7FF8000020000000ull);
    EXPECT_EQ(fpu.storeValueF32(), 0x7FC00001u);
}

TEST_F(FpuTest, FloatStoreOfDoubleRoundsToNearestWhateverRc) {
    setRoundingControl(1);
    pushDouble(1.0 + std::ldexp(1.0, -23) * 0.75);
    EXPECT_EQ(fpu.storeValueF32(), 0x3F800001u);
    pushDouble(1e300);
    EXPECT_EQ(fpu.storeValueF32(), 0x7F800000u);
}

TEST_F(FpuTest, ExtendedStoresRoundWithRc) {
    // 1 + 2^-60 lies between two doubles; RC up rounds it up, RC nearest and down keep 1.
    const U64 one = 0x8000000000000000ull;
    pushRaw(one | 8, 0x3FFF);
    EXPECT_EQ(fpu.storeValueF64(), 0x3FF0000000000000ull);
    setRoundingControl(2);
    EXPECT_EQ(fpu.storeValueF64(), 0x3FF0000000000001ull);
    EXPECT_EQ(fpu.storeValueF32(), 0x3F800001u);
    EXPECT_EQ(softfloat_roundingMode, softfloat_round_max);  // the store leaves its mode set
}

// Integer stores round by RC (or chop), and a NaN, an infinity or a value beyond the store's
// width gives the integer indefinite of that width, from either form of ST(0).
TEST_F(FpuTest, IntegerStoresFollowRcAndGiveTheIndefinite) {
    struct Case {
        long double value;
        U32 rc;
        U32 bits;
        bool truncate;
        S64 expected;
    };
    const S64 indefinite16 = -0x8000;
    const S64 indefinite32 = -0x7FFFFFFFll - 1;
    const S64 indefinite64 = -0x7FFFFFFFFFFFFFFFll - 1;
    const Case cases[] = {
        {2.5L, 0, 32, false, 2},
        {3.5L, 0, 32, false, 4},
        {-2.5L, 0, 32, false, -2},
        {-2.7L, 3, 32, false, -2},
        {-2.7L, 1, 32, false, -3},
        {-2.2L, 2, 32, false, -2},
        {2.2L, 2, 32, false, 3},
        {-2.7L, 1, 32, true, -2},  // truncation ignores RC
        {-2.7L, 1, 64, true, -2},
        {32767.4L, 0, 16, false, 32767},
        {32767.5L, 0, 16, false, indefinite16},  // rounds to 32768
        {-32768.0L, 0, 16, false, -32768},
        {40000.0L, 0, 16, false, indefinite16},
        {40000.0L, 0, 16, true, indefinite16},
        {2147483647.5L, 3, 32, false, 2147483647},
        {2147483647.5L, 0, 32, false, indefinite32},
        {-2147483648.9L, 0, 32, true, -2147483647ll - 1},
        {3e9L, 0, 32, false, indefinite32},
        {-3e9L, 0, 32, false, indefinite32},
        {1e30L, 1, 64, true, indefinite64},
        {-9223372036854775808.0L, 0, 64, false, indefinite64},
        {INFINITY, 0, 32, false, indefinite32},
        {-INFINITY, 0, 64, true, indefinite64},
        {NAN, 0, 16, false, indefinite16},
        {NAN, 0, 32, true, indefinite32},
        {NAN, 0, 64, false, indefinite64},
    };
    for (const Case& c : cases) {
        for (bool doubleForm : {true, false}) {
            fpu.FINIT();
            setRoundingControl(c.rc);
            if (doubleForm)
                pushDouble(static_cast<double>(c.value));
            else
                pushExtended(c.value);
            EXPECT_EQ(fpu.storeValueInteger(c.bits, c.truncate), c.expected)
                << static_cast<double>(c.value) << " rc " << c.rc << " bits " << c.bits
                << (c.truncate ? " chopped" : "") << (doubleForm ? " double" : " extended");
        }
    }
}

TEST_F(FpuTest, PackedBcdStoreAndLoad) {
    pushDouble(-12345.0);
    U8 bytes[10];
    fpu.storeValueBCD(bytes);
    const U8 expected[10] = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 10));

    fpu.PREP_PUSH();
    fpu.FBLD(expected, fpu.STV(0));
    EXPECT_EQ(st(0), -12345.0L);
    U8 positive[10];
    std::memcpy(positive, expected, 10);
    positive[9] = 0;
    fpu.FBLD(positive, fpu.STV(0));
    EXPECT_EQ(st(0), 12345.0L);
}

TEST_F(FpuTest, PackedBcdLoadWrapsOnInvalidNibbles) {
    // Every nibble 0xF: the sum exceeds 64 bits and wraps (no undefined behaviour).
    U8 bytes[10];
    std::memset(bytes, 0xFF, 10);
    bytes[9] = 0x0F;
    fpu.PREP_PUSH();
    fpu.FBLD(bytes, fpu.STV(0));
    U64 expected = 0;
    for (int i = 9; i >= 0; --i)
        expected = expected * 100 + 15 + (i == 9 ? 0 : 150);
    EXPECT_EQ(fpu.storeValueInteger(64, false), static_cast<S64>(expected));
}

// An extended operand keeps its 64-bit significand through the operation and so does the result;
// two doubles give a double at 53-bit precision and an extended result at 64-bit precision.
TEST_F(FpuTest, ArithmeticWithAnExtendedOperandKeepsExtendedPrecision) {
    struct Case {
        void (FPU::*operation)(U32, U32);
        long double expected;  // ST(0) = 6, ST(1) = 4 + 2^-61
    };
    const long double four = 4.0L + 0x1p-61L;
    const Case cases[] = {{&FPU::FADD, 6.0L + four}, {&FPU::FSUB, 6.0L - four}, {&FPU::FSUBR, four - 6.0L},
                          {&FPU::FMUL, 6.0L * four}, {&FPU::FDIV, 6.0L / four}, {&FPU::FDIVR, four / 6.0L}};
    for (const Case& c : cases) {
        fpu.FINIT();
        pushExtended(four);
        pushDouble(6.0);
        (fpu.*c.operation)(fpu.STV(0), fpu.STV(1));
        EXPECT_FALSE(isDouble(0));
        EXPECT_EQ(st(0), c.expected);
        EXPECT_EQ(st(1), four);
        EXPECT_EQ(fpu.SW() & 0x3F, 0u);
    }
    for (U16 control : {0x027F, 0x037F}) {
        fpu.FINIT();
        fpu.SetCW(control);
        pushDouble(4.0);
        pushDouble(6.0);
        fpu.FMUL(fpu.STV(0), fpu.STV(1));
        EXPECT_EQ(isDouble(0), control == 0x027F);
        EXPECT_EQ(stDouble(0), 24.0);
    }
}

// At Linux's default 64-bit precision two doubles combine as the processor does: the result keeps
// a 64-bit significand, rounded by the rounding control, and a sum accumulated in the register
// rounds only when it is stored. At 53 and 24 bits the significand is rounded to that width.
TEST_F(FpuTest, PrecisionControlSetsTheWidthOfDoubleArithmetic) {
    using Long = long double;
    struct Case {
        U16 control;
        long double expected;  // 1 / 3 from two doubles
    };
    const Case cases[] = {
        {0x037F, Long(1) / Long(3)},
        {0x0F7F, 0x1.5555555555555554p-2L},  // 64 bits toward zero
        {0x027F, Long(1.0 / 3.0)},
        {0x0A7F, 0x1.5555555555556p-2L},      // 53 bits upward
        {0x007F, Long(1.0f / 3.0f)},
    };
    for (const Case& c : cases) {
        fpu.FINIT();
        fpu.SetCW(c.control);
        pushDouble(3.0);
        pushDouble(1.0);
        fpu.FDIV(fpu.STV(0), fpu.STV(1));
        EXPECT_EQ(st(0), c.expected) << std::hex << c.control;
    }
    // 1 + 1/2 + ... + 1/1000 summed in ST(0), then stored: the double steps would drift.
    fpu.FINIT();
    Long sum = 0;
    pushDouble(0.0);
    for (int k = 1; k <= 1000; k++) {
        pushDouble(1.0);
        pushDouble(k);
        fpu.FDIVR(fpu.STV(0), fpu.STV(1));  // ST(0) = 1 / k
        fpu.FADD(fpu.STV(2), fpu.STV(0));
        fpu.FPOP();
        fpu.FPOP();
        sum += Long(1) / Long(k);
    }
    EXPECT_EQ(st(0), sum);
    EXPECT_EQ(fpu.storeValueF64(), bitsOf(static_cast<double>(sum)));
}

// Doubles whose product, quotient or sum leaves the double range give the extended result the
// processor holds (hypot squares 1e200), and it goes on through later operations.
TEST_F(FpuTest, ResultsBeyondTheDoubleRangeStayInTheRegister) {
    struct Case {
        void (FPU::*operation)(U32, U32);
        double st0, st1;
        long double expected;
    };
    using Long = long double;
    const Case cases[] = {
        {&FPU::FMUL, 1e200, 1e200, Long(1e200) * Long(1e200)},
        {&FPU::FMUL, 1e-200, -1e-200, Long(1e-200) * Long(-1e-200)},
        {&FPU::FDIV, 1e-300, 1e300, Long(1e-300) / Long(1e300)},
        {&FPU::FDIVR, 1e-300, 1e300, Long(1e300) / Long(1e-300)},
        {&FPU::FADD, 1.7976931348623157e308, 1.7976931348623157e308, 2 * Long(1.7976931348623157e308)},
        {&FPU::FMUL, 0x1p-600, 0x1p-500, 0x1p-1100L},
    };
    for (const Case& c : cases) {
        fpu.FINIT();
        pushDouble(c.st1);
        pushDouble(c.st0);
        (fpu.*c.operation)(fpu.STV(0), fpu.STV(1));
        EXPECT_EQ(st(0), c.expected) << c.st0 << " " << c.st1;
    }
    // sqrt(1e200^2 + 1) is 1e200 again.
    fpu.FINIT();
    pushDouble(1e200);
    fpu.FMUL(fpu.STV(0), fpu.STV(0));
    pushDouble(1.0);
    fpu.FADD(fpu.STV(1), fpu.STV(0));
    fpu.FPOP();
    fpu.FSQRT();
    EXPECT_EQ(fpu.storeValueF64(), bitsOf(1e200));
    // A division by zero is exact: an infinity.
    fpu.FINIT();
    pushDouble(0.0);
    pushDouble(1e300);
    fpu.FDIV(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(doubleBitsOf(0), 0x7FF0000000000000ull);
}

TEST_F(FpuTest, NaNOperandsPropagateByX87Rules) {
    pushDouble(fromBits(0x7FF8000000000001ull));
    pushDouble(fromBits(0xFFF8000000000005ull));
    fpu.FADD(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(doubleBitsOf(0), 0xFFF8000000000005ull);  // the larger significand wins
    pushDouble(std::numeric_limits<double>::infinity());
    pushDouble(-std::numeric_limits<double>::infinity());
    fpu.FADD(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(doubleBitsOf(0), 0xFFF8000000000000ull);
}

TEST_F(FpuTest, ComparisonsSetConditionCodes) {
    struct Case {
        double a, b;
        U32 codes;
    };
    const double nan = std::nan("");
    const Case cases[] = {{1, 2, FPU::SW_C0}, {2, 1, 0},       {2, 2, FPU::SW_C3},
                          {0.0, -0.0, FPU::SW_C3}, {nan, 1, FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0}};
    for (const Case& c : cases) {
        for (int extendedForm = 0; extendedForm < 2; ++extendedForm) {
            fpu.FINIT();
            if (extendedForm) {
                pushExtended(c.b);
                pushExtended(c.a);
            } else {
                pushDouble(c.b);
                pushDouble(c.a);
            }
            fpu.FCOM(nullptr, fpu.STV(0), fpu.STV(1));
            EXPECT_EQ(conditionCodes(), c.codes) << c.a << " vs " << c.b;
            EXPECT_EQ(fpu.SW() & 0x3F, 0u);
        }
    }
}

TEST_F(FpuTest, CompareWithEmptyIsUnorderedAndFtstOfMinusZeroIsEqual) {
    pushDouble(1.0);
    fpu.FCOM(nullptr, fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(conditionCodes(), FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0);
    EXPECT_EQ(fpu.SW() & 0x41, 0u);
    pushDouble(-0.0);
    fpu.FTST(nullptr);
    EXPECT_EQ(conditionCodes(), FPU::SW_C3);
}

TEST_F(FpuTest, RegisterCopyOfEmptyFaultsAndCopiesEmptiness) {
    U32 source = fpu.STV(3);
    fpu.PREP_PUSH();
    fpu.FST(source, fpu.STV(0));
    EXPECT_EQ(fpu.SW() & 0x41, 0x41u);
    EXPECT_EQ(fpu.tags[fpu.STV(0)], FPU::TAG_Empty);
}

TEST_F(FpuTest, ExchangeSwapsForms) {
    pushExtended(3.0L);
    pushDouble(5.0);
    fpu.FXCH(fpu.STV(0), fpu.STV(1));
    EXPECT_FALSE(isDouble(0));
    EXPECT_TRUE(isDouble(1));
    EXPECT_EQ(st(0), 3.0L);
    EXPECT_EQ(st(1), 5.0L);
}

TEST_F(FpuTest, ChangeSignOfPlusZeroGivesMinusZeroInBothForms) {
    pushDouble(0.0);
    fpu.FCHS();
    EXPECT_EQ(doubleBitsOf(0), 0x8000000000000000ull);
    pushExtended(0.0L);
    fpu.SetSW(FPU::SW_C1);
    fpu.FCHS();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0x8000);
    EXPECT_EQ(fpu.SW() & FPU::SW_C1, 0u);
    fpu.FABS();
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0);
}

// 1 and 0 push doubles; the other constants carry 64-bit significands rounded by RC, as the
// processor loads them (the logarithm instructions and FSCALE see every bit).
TEST_F(FpuTest, ConstantsPushTheirRoundedExtendedValues) {
    struct Case {
        void (FPU::*load)();
        U16 signExp;
        U64 significand[4];  // by rounding control: nearest, down, up, chop
    };
    const Case cases[] = {
        {&FPU::FLDL2T, 0x4000, {0xD49A784BCD1B8AFEull, 0xD49A784BCD1B8AFEull, 0xD49A784BCD1B8AFFull, 0xD49A784BCD1B8AFEull}},
        {&FPU::FLDL2E, 0x3FFF, {0xB8AA3B295C17F0BCull, 0xB8AA3B295C17F0BBull, 0xB8AA3B295C17F0BCull, 0xB8AA3B295C17F0BBull}},
        {&FPU::FLDPI, 0x4000, {0xC90FDAA22168C235ull, 0xC90FDAA22168C234ull, 0xC90FDAA22168C235ull, 0xC90FDAA22168C234ull}},
        {&FPU::FLDLG2, 0x3FFD, {0x9A209A84FBCFF799ull, 0x9A209A84FBCFF798ull, 0x9A209A84FBCFF799ull, 0x9A209A84FBCFF798ull}},
        {&FPU::FLDLN2, 0x3FFE, {0xB17217F7D1CF79ACull, 0xB17217F7D1CF79ABull, 0xB17217F7D1CF79ACull, 0xB17217F7D1CF79ABull}},
    };
    for (U32 rc = 0; rc < 4; ++rc) {
        setRoundingControl(rc);
        for (const Case& c : cases) {
            (fpu.*c.load)();
            extFloat80_t value = fpu.extended(fpu.STV(0));
            EXPECT_EQ(value.signExp, c.signExp);
            EXPECT_EQ(value.signif, c.significand[rc]) << "rounding control " << rc;
            EXPECT_EQ(fpu.tags[fpu.STV(0)], FPU::TAG_Valid);
        }
    }
    fpu.FLD1();
    EXPECT_TRUE(isDouble(0));
    EXPECT_EQ(doubleBitsOf(0), 0x3FF0000000000000ull);
    fpu.FLDZ();
    EXPECT_TRUE(isDouble(0));
    EXPECT_EQ(doubleBitsOf(0), 0u);
}
