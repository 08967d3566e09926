// Whole-unit state: initialisation, the stack, tags, the status and control words and the
// exception that FWAIT would deliver.

#include <cmath>
#include <limits>

#include "fpu_fixture.h"

// Checks how TOP, the tags and the status and control words move together when the unit is
// initialised, pushed, popped, loaded or switched to MMX mode. Tests drive the unit through the
// fixture's pushes or by loading whole words, then read it back through SW() and GetTag(). ES is
// treated as a consequence of the exception flags and their masks, so it has to change when either
// word does. Values are expected to survive a change of mode or tags, since those alter how a
// register is viewed, not what it holds.
TEST_F(FpuTest, FinitGivesDefaultWordsAndEmptyStack) {
    pushDouble(1.0);
    fpu.SetCW(0x0C7F);
    fpu.FINIT();
    EXPECT_EQ(fpu.cw, 0x037Fu);
    EXPECT_EQ(fpu.SW(), 0u);
    EXPECT_EQ(fpu.GetTag(nullptr), 0xFFFFu);
    EXPECT_EQ(fpu.GetAbridgedTag(nullptr), 0);
    EXPECT_EQ(fpu.roundMode, 0u);
}

TEST_F(FpuTest, NinthPushOverwritesWithoutFault) {
    for (int i = 0; i < 9; ++i)
        pushDouble(i);
    // 0x7F covers the six exception flags and the stack fault bit.
    EXPECT_EQ(fpu.SW() & 0x7F, 0u);
    EXPECT_EQ(st(0), 8.0L);
    EXPECT_EQ(st(7), 1.0L);  // the first value was overwritten
}

TEST_F(FpuTest, PopOfEmptyRecordsStackFaultAndSetsEsOnlyWhenUnmasked) {
    fpu.FPOP();
    EXPECT_EQ(fpu.SW() & 0xFF, 0x41u);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 0);

    fpu.FINIT();
    fpu.SetCW(0x037E);  // IM clear
    fpu.FPOP();
    // 0x41 is IE with the stack fault bit; clearing IM adds ES, 0x80, and only then is there an
    // exception to deliver.
    EXPECT_EQ(fpu.SW() & 0xFF, 0xC1u);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 7);
}

TEST_F(FpuTest, DivisionByZeroRecordsZeOrIe) {
    fpu.SetCW(0x037B);  // ZM clear
    pushDouble(0.0);
    pushDouble(1.0);
    fpu.FDIV(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(doubleBitsOf(0), 0x7FF0000000000000ull);
    // 0xBF leaves out just the stack fault bit, so no other exception flag may be set.
    EXPECT_EQ(fpu.SW() & 0xBF, FPU::SW_ZE | FPU::SW_ES);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 3);
    fpu.FCLEX();
    EXPECT_EQ(fpu.getPendingExceptionCode(), 0);

    pushDouble(0.0);
    // The earlier quotient now sits in ST(1) and the original zero in ST(2), which makes this 0/0.
    fpu.FDIV(fpu.STV(0), fpu.STV(2));
    EXPECT_TRUE(std::isnan(stDouble(0)));
    EXPECT_EQ(fpu.SW() & 0x3F, FPU::SW_IE);
    // 0/0 gives the x87's negative default NaN whatever the host's own NaN is.
    EXPECT_EQ(doubleBitsOf(0), 0xFFF8000000000000ull);
}

TEST_F(FpuTest, DivisionOfEmptyOperandRecordsStackFault) {
    pushDouble(2.0);
    fpu.FDIV(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(fpu.SW() & 0x41, 0x41u);
}

TEST_F(FpuTest, LoadingWordsRecomputesEs) {
    fpu.SetSW(FPU::SW_ZE | (5 << 11));
    EXPECT_EQ(fpu.SW() & FPU::SW_ES, 0u);
    EXPECT_EQ(fpu.top, 5u);
    fpu.SetCW(0x037B);
    // No status word is loaded in between: unmasking ZE through the control word is enough to
    // raise ES, and masking it again drops it.
    EXPECT_EQ(fpu.SW() & FPU::SW_ES, FPU::SW_ES);
    fpu.SetCW(0x037F);
    EXPECT_EQ(fpu.SW() & FPU::SW_ES, 0u);
}

TEST_F(FpuTest, PendingExceptionCodesFollowPrecedence) {
    struct Case {
        U32 status;
        int code;
    };
    // With several flags set, one code wins: 0x3F gives 7 through IE, 0x3C gives 3 because ZE goes
    // before overflow, underflow and precision, and 0x30 gives 5 because underflow goes before
    // precision.
    const Case cases[] = {{0x01, 7}, {0x04, 3}, {0x08, 4}, {0x10, 5}, {0x20, 6},
                          {0x02, 7}, {0x3F, 7}, {0x3C, 3}, {0x30, 5}, {0x00, 0}};
    fpu.SetCW(0x0340);  // every exception unmasked
    for (const Case& c : cases) {
        fpu.SetSW(static_cast<U16>(c.status));
        EXPECT_EQ(fpu.getPendingExceptionCode(), c.code) << c.status;
    }
}

TEST_F(FpuTest, DerivedTagsFollowContent) {
    pushDouble(-0.0);
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Zero);
    pushDouble(std::numeric_limits<double>::infinity());
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Special);
    pushDouble(std::nan(""));
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Special);
    pushRaw(0x8000000000000000ull, 0x7FFF);
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Special);
    pushRaw(0x0000000000001234ull, 0x0000);  // denormal keeps the stored tag
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Valid);
    pushDouble(2.5);
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(0)), FPU::TAG_Valid);
    // Six values have been pushed, so ST(6) is the first register never filled.
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(6)), FPU::TAG_Empty);
}

TEST_F(FpuTest, MmxModeMakesEveryRegisterNonEmptyUntilEmms) {
    pushDouble(1.0);
    fpu.startMMX();
    fpu.regs80[1].significand = 0x1122334455667788ull;
    EXPECT_EQ(fpu.top, 0u);
    for (U32 i = 0; i < 8; ++i)
        EXPECT_NE(fpu.GetTag(nullptr, i), FPU::TAG_Empty) << i;
    EXPECT_EQ(fpu.GetAbridgedTag(nullptr), 0xFF);
    fpu.SetTag(0xFFFF);  // EMMS
    fpu.mmxMode = 0;
    EXPECT_EQ(fpu.GetTag(nullptr), 0xFFFFu);
}

TEST_F(FpuTest, StackPointerWrapsAndKeepsTags) {
    fpu.SetSW(7 << 11);
    // tags[] is indexed by physical register, so moving TOP must leave this entry where it is.
    fpu.tags[3] = FPU::TAG_Valid;
    fpu.FINCSTP();
    EXPECT_EQ(fpu.top, 0u);
    fpu.FDECSTP();
    EXPECT_EQ(fpu.top, 7u);
    EXPECT_EQ(fpu.tags[3], FPU::TAG_Valid);
    EXPECT_EQ(fpu.tags[0], FPU::TAG_Empty);
}

TEST_F(FpuTest, AbridgedTagRoundTrip) {
    fpu.SetTagFromAbridged(0x81);
    EXPECT_EQ(fpu.tags[0], FPU::TAG_Valid);
    EXPECT_EQ(fpu.tags[7], FPU::TAG_Valid);
    EXPECT_EQ(fpu.tags[3], FPU::TAG_Empty);
    fpu.LD80(0, 0, 0);
    // The mask picks register 0's two bits, which turn from valid to zero once it holds a zero.
    EXPECT_EQ(fpu.GetTag(nullptr) & 3, FPU::TAG_Zero);
}

TEST_F(FpuTest, FinitAndMmxModeKeepRegisterValues) {
    pushDouble(2.5);
    U32 p = fpu.STV(0);
    fpu.FINIT();
    EXPECT_FALSE(fpu.isDouble[p]);
    // Clearing the two bits at 2 * p marks that register valid; for p = 7 the word is 0x3FFF.
    // FINIT also moved TOP, so it is put back by hand.
    fpu.SetTag(0xFFFF & ~(3u << (2 * p)));  // what FLDENV of the old tag word does
    fpu.top = p;
    EXPECT_EQ(st(0), 2.5L);

    pushDouble(-1.0);  // significand 0x8000000000000000
    p = fpu.STV(0);
    fpu.startMMX();
    // MMX code sees the significand field, so a value held as a double must be in extended form by
    // the time the mode starts.
    EXPECT_EQ(fpu.regs80[p].significand, 0x8000000000000000ull);
    EXPECT_EQ(fpu.regs80[p].signExp, 0xBFFF);
}
