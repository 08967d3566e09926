// The x87 instruction forms over a real CPU and guest memory: operand reads and writes, pops,
// EFLAGS from FCOMI, the conditional moves and faults in the middle of an image.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "emulation/cpu/common/fpu_bits.h"
#include "emulation/cpu/common/fpu_common.h"
#include "fpu_fixture.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

TEST_CPU_ALLOCATOR

namespace {

// Guest address of the 0x2000 bytes each test maps. Tests put their operands near the start, since
// the load helpers overwrite the slot at offset 0x1F00.
constexpr U32 DATA = 0x10000;

// Runs the instruction functions against a CPU and guest memory that googletest builds anew for
// each test, so no register, flag or memory content carries over between tests.
class FpuFormsTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.map(DATA, 0x2000, PAGE_READ | PAGE_WRITE); }

    void writeDouble(U32 address, double value) { memory->writeq(address, fpu_bits::doubleBits(value)); }
    double readDouble(U32 address) { return fpu_bits::doubleFromBits(memory->readq(address)); }

    // Pushes through guest memory, so the value enters the stack by the real load instruction. The
    // slot can be reused at once because the register already holds the value.
    void loadDouble(double value) {
        writeDouble(DATA + 0x1F00, value);
        common_FLD_DOUBLE_REAL(&cpu, DATA + 0x1F00);
    }

    // Copies the ten bytes of the x87 extended format, which relies on the host's long double
    // having that layout in its first ten bytes.
    void loadExtended(long double value) {
        memory->memcpy(DATA + 0x1F00, &value, 10);
        common_FLD_EXTENDED_REAL(&cpu, DATA + 0x1F00);
    }

    // Must stay declared before the members below, whose initializers read it; members are
    // initialized in declaration order.
    TestKernel kernel;
    CPU& cpu = *kernel.cpu;
    KMemory* memory = kernel.memory;
    FPU& fpu = kernel.cpu->fpu;

    // ST(i) rounded to a double, whatever its form.
    double stDouble(U32 i) { return static_cast<double>(registerValue(fpu, fpu.STV(i))); }
};

TEST_F(FpuFormsTest, DoubleAndExtendedRoundTripsKeepEveryBit) {
    // Two signalling NaNs and the smallest denormal: a load or store that did arithmetic on the
    // value could quiet or flush them.
    const U64 doubles[] = {0x7FF0000000000001ull, 0xFFF4000000000123ull, 0x0000000000000001ull};
    for (U64 bits : doubles) {
        memory->writeq(DATA, bits);
        common_FLD_DOUBLE_REAL(&cpu, DATA);
        common_FST_DOUBLE_REAL_Pop(&cpu, DATA + 8);
        EXPECT_EQ(memory->readq(DATA + 8), bits);
    }
    // The fixed seed makes the 200 patterns repeatable. Random sign, exponent and significand bits
    // also form encodings that no normal result has, and these must come back unchanged too.
    std::mt19937_64 random(0x5EED0501);
    for (int i = 0; i < 200; ++i) {
        U64 significand = random();
        U16 signExp = static_cast<U16>(random());
        memory->writeq(DATA, significand);
        memory->writew(DATA + 8, signExp);
        common_FLD_EXTENDED_REAL(&cpu, DATA);
        common_FSTP_EXTENDED_REAL(&cpu, DATA + 16);
        EXPECT_EQ(memory->readq(DATA + 16), significand);
        EXPECT_EQ(memory->readw(DATA + 24), signExp);
    }
    // 2^63 - 1 needs 63 significant bits, so passing through a 53-bit double would round it to
    // 2^63.
    memory->writeq(DATA, 0x7FFFFFFFFFFFFFFFull);
    common_FILD_QWORD_INTEGER(&cpu, DATA);
    common_FISTP_QWORD_INTEGER(&cpu, DATA + 8);
    EXPECT_EQ(memory->readq(DATA + 8), 0x7FFFFFFFFFFFFFFFull);
    // Two tag bits per register, 11 meaning empty: every load above was matched by a pop.
    EXPECT_EQ(fpu.GetTag(&cpu), 0xFFFFu);
}

TEST_F(FpuFormsTest, IntegerStoresWriteTheirWidth) {
    // The filler shows the width of the word store: only the low two bytes may become 0x8000, and
    // the upper EEEE must remain.
    memory->writed(DATA + 0x100, 0xEEEEEEEE);
    loadDouble(40000.0);
    common_FIST_WORD_INTEGER(&cpu, DATA + 0x100);
    EXPECT_EQ(memory->readd(DATA + 0x100), 0xEEEE8000u);  // out of range: the indefinite
    loadDouble(3e9);
    common_FIST_DWORD_INTEGER_Pop(&cpu, DATA + 0x104);
    EXPECT_EQ(memory->readd(DATA + 0x104), 0x80000000u);
    // The same out-of-range value in extended form must give the same indefinite as the double
    // above.
    loadExtended(3e9L);
    common_FIST_DWORD_INTEGER(&cpu, DATA + 0x108);
    EXPECT_EQ(memory->readd(DATA + 0x108), 0x80000000u);
    // Rounding to nearest would give -3, so -2 proves that the store truncates.
    loadDouble(-2.7);
    common_FISTTP32(&cpu, DATA + 0x10C);
    EXPECT_EQ(memory->readd(DATA + 0x10C), static_cast<U32>(-2));
}

TEST_F(FpuFormsTest, PackedBcdStoreAndLoad) {
    loadDouble(-12345.0);
    common_FBSTP_PACKED_BCD(&cpu, DATA);
    // Two decimal digits per byte, lowest pair first, so 12345 is 45 23 01; the last byte holds
    // the sign, 0x80 for negative.
    const U8 expected[10] = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
    U8 written[10];
    memory->memcpy(written, DATA, 10);
    EXPECT_EQ(0, std::memcmp(written, expected, 10));
    common_FBLD_PACKED_BCD(&cpu, DATA);
    common_FISTP_QWORD_INTEGER(&cpu, DATA + 16);
    EXPECT_EQ(static_cast<S64>(memory->readq(DATA + 16)), -12345);
}

TEST_F(FpuFormsTest, MemoryOperandArithmeticAndCompares) {
    struct Case {
        void (*form)(CPU*, U32);
        double expected;  // ST(0) = 8, the operand 2
    };
    // The reversed forms take the operand first: FSUBR is 2 - 8 = -6 and FDIVR is 2 / 8 = 0.25.
    // All results are exact in binary, so plain equality works.
    const Case cases[] = {{common_FADD_DOUBLE_REAL, 10}, {common_FSUB_DOUBLE_REAL, 6},
                          {common_FSUBR_DOUBLE_REAL, -6}, {common_FMUL_DOUBLE_REAL, 16},
                          {common_FDIV_DOUBLE_REAL, 4},  {common_FDIVR_DOUBLE_REAL, 0.25}};
    writeDouble(DATA, 2.0);
    for (const Case& c : cases) {
        fpu.FINIT();
        loadDouble(8.0);
        c.form(&cpu, DATA);
        EXPECT_EQ(stDouble(0), c.expected);
    }
    fpu.FINIT();
    // Stored as 0xFFFD, the word must be sign-extended. Read as unsigned it would be 65533 and the
    // compare would not report equality, which is C3 alone.
    memory->writew(DATA + 0x20, static_cast<U16>(-3));
    loadDouble(-3.0);
    common_FICOM_WORD_INTEGER_Pop(&cpu, DATA + 0x20);
    EXPECT_EQ(fpu.SW() & (FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0), FPU::SW_C3);
    EXPECT_EQ(fpu.GetTag(&cpu), 0xFFFFu);
}

TEST_F(FpuFormsTest, RegisterArithmeticDirections) {
    struct Case {
        void (*form)(CPU*, U32);
        U32 resultRegister;  // ST(i) that receives the result before any pop
        double expected;     // ST(0) = 8, ST(2) = 2
        bool pops;
    };
    // In the STi_ST0 forms ST(2) is the left operand and receives the result, so FSUB gives 2 - 8
    // = -6 and FSUBR gives 8 - 2 = 6.
    const Case cases[] = {
        {common_FSUB_ST0_STj, 0, 6, false},      {common_FSUBR_ST0_STj, 0, -6, false},
        {common_FDIV_ST0_STj, 0, 4, false},      {common_FDIVR_ST0_STj, 0, 0.25, false},
        {common_FSUB_STi_ST0, 2, -6, false},     {common_FSUBR_STi_ST0, 2, 6, false},
        {common_FDIV_STi_ST0, 2, 0.25, false},   {common_FDIVR_STi_ST0, 2, 4, false},
        {common_FADD_STi_ST0_Pop, 2, 10, true},  {common_FMUL_STi_ST0_Pop, 2, 16, true},
        {common_FSUB_STi_ST0_Pop, 2, -6, true},  {common_FDIVR_STi_ST0_Pop, 2, 4, true},
    };
    for (const Case& c : cases) {
        fpu.FINIT();
        loadDouble(2.0);
        // A filler in ST(1), so that a form using the wrong register gives a different result.
        loadDouble(0.0);
        loadDouble(8.0);
        // Resolved before the instruction runs, because a pop moves the top and ST(2) would then
        // name another register.
        U32 target = fpu.STV(c.resultRegister);
        c.form(&cpu, 2);
        EXPECT_EQ(static_cast<double>(registerValue(fpu, target)), c.expected);
        // Three loads take the top from 0 down to 5, and a pop raises it to 6.
        EXPECT_EQ(fpu.top, c.pops ? 6u : 5u);
    }
}

TEST_F(FpuFormsTest, DivisionByMemoryOperandAfterFtstIsNotByZero) {
    // FTST leaves the operand slot tagged zero; the next memory operand must not inherit it.
    loadDouble(5.0);
    common_FTST(&cpu);
    memory->writed(DATA, 0x40000000);  // 2.0f
    common_FDIV_SINGLE_REAL(&cpu, DATA);
    EXPECT_EQ(stDouble(0), 2.5);
    // The low six status bits are the exception flags, among them the one for division by zero.
    EXPECT_EQ(fpu.SW() & 0x3F, 0u);
}

TEST_F(FpuFormsTest, StatusToAxKeepsUpperHalf) {
    cpu.reg[0] = 0x12345678;
    loadDouble(1.0);
    common_FNSTSW_AX(&cpu);
    // Only AX is written. After one push the top is 7, held in bits 11 to 13, so the register ends
    // as 0x12343800.
    EXPECT_EQ(cpu.reg[0], 0x12340000u | (7u << 11));
}

TEST_F(FpuFormsTest, FcomiWritesEflags) {
    struct Case {
        double st0, st1;
        U32 flags;
    };
    // ST(0) below ST(1) sets CF, equality sets ZF, and an unordered pair sets all three flags.
    const Case cases[] = {{1, 2, CF}, {2, 1, 0}, {2, 2, ZF}, {NAN, 1, ZF | PF | CF}};
    for (const Case& c : cases) {
        fpu.FINIT();
        loadDouble(c.st1);
        loadDouble(c.st0);
        cpu.lazyFlagsIndex = 0;
        // OF, SF and AF start set because the compare must clear them, while ID and IF must
        // survive.
        cpu.flags = ID | IF | OF | SF | AF;
        common_FUCOMI_ST0_STj_Pop(&cpu, 1);
        EXPECT_EQ(cpu.lazyFlagsIndex, lazyNone);
        EXPECT_EQ(cpu.flags, ID | IF | c.flags) << c.st0 << " vs " << c.st1;
        EXPECT_EQ(fpu.top, 7u);
    }
}

TEST_F(FpuFormsTest, ConditionalMovesFollowFlags) {
    struct Case {
        void (*form)(CPU*, U32);
        U32 flags;
        bool moves;
    };
    // CF_OR_ZF must move with ZF alone and NCF_AND_NZF must hold still with ZF alone, so neither
    // passes by testing only CF.
    const Case cases[] = {
        {common_FCMOV_ST0_STj_CF, CF, true},           {common_FCMOV_ST0_STj_CF, 0, false},
        {common_FCMOV_ST0_STj_ZF, ZF, true},           {common_FCMOV_ST0_STj_CF_OR_ZF, ZF, true},
        {common_FCMOV_ST0_STj_CF_OR_ZF, 0, false},     {common_FCMOV_ST0_STj_PF, PF, true},
        {common_FCMOV_ST0_STj_NCF, CF, false},         {common_FCMOV_ST0_STj_NZF, 0, true},
        {common_FCMOV_ST0_STj_NCF_AND_NZF, 0, true},   {common_FCMOV_ST0_STj_NCF_AND_NZF, ZF, false},
        {common_FCMOV_ST0_STj_NPF, PF, false},
    };
    for (const Case& c : cases) {
        fpu.FINIT();
        // ST(1) is 7 and ST(0) is 1, so the value left in ST(0) tells whether the move happened.
        loadDouble(7.0);
        loadDouble(1.0);
        cpu.lazyFlagsIndex = 0;
        cpu.flags = c.flags;
        c.form(&cpu, 1);
        EXPECT_EQ(stDouble(0), c.moves ? 7.0 : 1.0) << c.flags;
    }
}

TEST_F(FpuFormsTest, RegisterLoadsStoresAndFrees) {
    loadDouble(3.0);
    common_FLD_STi(&cpu, 0);  // duplicates the top
    EXPECT_EQ(stDouble(0), 3.0);
    EXPECT_EQ(stDouble(1), 3.0);
    EXPECT_EQ(fpu.SW() & 0x41, 0u);

    common_FLD_STi(&cpu, 5);  // empty source
    // 0x41 combines the invalid-operation and stack-fault flags. The push still takes place, and
    // the new top is tagged empty like its source.
    EXPECT_EQ(fpu.SW() & 0x41, 0x41u);
    EXPECT_EQ(fpu.GetTag(&cpu, fpu.STV(0)), FPU::TAG_Empty);

    fpu.FINIT();
    loadDouble(1.0);
    loadDouble(2.0);
    // 2.0 overwrites the 1.0 in ST(1), and the pop then makes that register the top.
    common_FST_STi_Pop(&cpu, 1);
    EXPECT_EQ(stDouble(0), 2.0);
    EXPECT_EQ(fpu.top, 7u);

    fpu.FINIT();
    loadDouble(1.0);
    common_FFREEP_STi(&cpu, 0);  // frees ST(0), then the pop finds it empty
    EXPECT_EQ(fpu.SW() & 0x41, 0x41u);
    // The single load had put the top at 7, so the pop wraps it to 0.
    EXPECT_EQ(fpu.top, 0u);
}

TEST_F(FpuFormsTest, ControlWordAndEnvironmentForms) {
    memory->writew(DATA, 0x0C7F);
    common_FLDCW(&cpu, DATA);
    // Bits 10 and 11 of 0x0C7F are both set, which is rounding control 3.
    EXPECT_EQ(fpu.roundMode, 3u);
    common_FNSTCW(&cpu, DATA + 2);
    EXPECT_EQ(memory->readw(DATA + 2), 0x0C7F);

    // The filler marks where each image ends: 14 bytes for the 16-bit environment, 94 for the
    // 16-bit save (14 plus eight 10-byte registers) and 108 for the 32-bit save (28 plus 80).
    memory->memset(DATA + 0x100, 0xCC, 120);
    cpu.isBig = 0;
    common_FNSTENV(&cpu, DATA + 0x100);
    EXPECT_EQ(memory->readb(DATA + 0x100 + 13), 0);
    EXPECT_EQ(memory->readb(DATA + 0x100 + 14), 0xCC);
    common_FNSAVE(&cpu, DATA + 0x100);
    EXPECT_EQ(memory->readb(DATA + 0x100 + 94), 0xCC);
    // FNSAVE reinitializes the FPU after storing, so the 0x0C7F loaded above is gone.
    EXPECT_EQ(fpu.cw, 0x037Fu);
    cpu.isBig = 1;
    common_FNSAVE(&cpu, DATA + 0x100);
    EXPECT_NE(memory->readb(DATA + 0x100 + 107), 0xCC);
    EXPECT_EQ(memory->readb(DATA + 0x100 + 108), 0xCC);
}

TEST_F(FpuFormsTest, FxsaveIntoUnmappedPageFaultsAfterEarlierBytes) {
    // The FXSAVE image is 512 bytes, so its second half lies beyond the mapping. The address
    // equals the load helper's slot, so the load below overwrites the first eight filler bytes.
    const U32 image = DATA + 0x2000 - 256;  // the last 256 bytes of the mapping
    memory->memset(image, 0xCC, 256);
    loadDouble(1.0);
    EXPECT_TRUE(kernel.faults([&] { common_fxsave(&cpu, image); }));
    EXPECT_EQ(memory->readw(image), 0x037F);
    EXPECT_EQ(memory->readd(image + 28), 0x0000FFFFu);
    // The register area starts at offset 32 with ST(0); its sign and exponent follow the 8-byte
    // significand, and 1.0 has exponent 0x3FFF.
    EXPECT_EQ(memory->readw(image + 32 + 8), 0x3FFF);
}

TEST_F(FpuFormsTest, FxsaveAndFxrstorThroughGuestMemory) {
    loadDouble(1.0);
    loadDouble(2.0);
    cpu.xmm[3].uq[0] = 0xAABBCCDDEEFF0011ull;
    cpu.mxcsr = 0x1FA0;
    common_fxsave(&cpu, DATA);
    // Resets the FPU, XMM3 and MXCSR, so the values checked below can only come from the saved
    // image.
    fpu.FINIT();
    cpu.xmm[3].uq[0] = 0;
    cpu.mxcsr = 0x1F80;
    common_fxrstor(&cpu, DATA);
    EXPECT_EQ(fpu.top, 6u);
    // ST(0) is 2.0, the last value loaded, whose biased exponent is one above that of 1.0.
    EXPECT_EQ(fpu.regs80[fpu.STV(0)].signExp, 0x4000);
    EXPECT_EQ(cpu.xmm[3].uq[0], 0xAABBCCDDEEFF0011ull);
    EXPECT_EQ(cpu.mxcsr, 0x1FA0u);
}

}  // namespace
