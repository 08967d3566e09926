// Multiply, divide, bit, string, shift, double-shift and locked handlers: the behaviour this
// system fixes where the processor's is undefined or differs, 16-bit addressing (which the native
// rig cannot reach) and the handler table.

#include <vector>

#include "emulation/cpu/normal/interpreter_fixture.h"

namespace {

using IntegerHandlerTest = InterpreterTest;

constexpr U32 EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESI = 6, EDI = 7;
constexpr U32 SIGFPE_NUMBER = 8;

TEST(IntegerHandlerTable, EveryIntegerValueHasItsOwnHandler) {
    fillNormalOps();
    auto range = [](U32 from, U32 to) {
        for (U32 v = from; v <= to; v++) {
            EXPECT_TRUE(normalHasOwnHandler(static_cast<Instruction>(v))) << v << " " << instructionName[v];
        }
    };
    range(144, 239);   // multiply, divide, exchanges, bit tests and scans, double shifts, CMPXCHG
    range(280, 289);   // decimal adjusts, three-operand IMUL
    range(400, 498);   // strings, shifts and rotates
    range(788, 795);   // XADD, CMPXCHG8B, BSWAP
    range(1284, 1359); // locked twins
}

TEST_F(IntegerHandlerTest, WordDoubleShiftsAbove16RotateTheSource) {
    struct Case {
        std::vector<U8> code;
        U32 ax;
        U32 cf;
    } cases[] = {
        {{0x66, 0x0F, 0xA4, 0xD8, 20}, 0x2341, 0},  // shld ax, bx, 20: BX rotated left by 4
        {{0x66, 0x0F, 0xAC, 0xD8, 20}, 0x4123, 0},  // shrd ax, bx, 20: BX rotated right by 4, CF bit 3
        {{0x66, 0x0F, 0xA4, 0xD8, 16}, 0x1234, 1},  // shld ax, bx, 16 gives BX; CF is bit 0 of AX
        {{0x66, 0x0F, 0xAC, 0xD8, 17}, 0x091A, 0},  // shrd ax, bx, 17: CF is bit 0 of BX
    };
    for (const Case& c : cases) {
        cpu->reg[EAX] = 0xFFFFFFFF;
        cpu->reg[EBX] = 0x00001234;
        ASSERT_TRUE(runCode(c.code));
        EXPECT_EQ(cpu->reg[EAX], 0xFFFF0000 | c.ax);
        EXPECT_EQ(cpu->getCF(), c.cf);
        EXPECT_EQ(cpu->reg[EBX], 0x1234u);
    }
    cpu->reg[EBX] = 0x0000ABC8;  // bit 3 set
    ASSERT_TRUE(runCode({0x66, 0x0F, 0xAC, 0xD8, 20}));
    EXPECT_EQ(cpu->getCF(), 1u);
    // The memory form stores the same result.
    memory->writew(DATA, 0xFFFF);
    cpu->reg[EBX] = 0x1234;
    std::vector<U8> code = withAddress({0x66, 0x0F, 0xA4, 0x1D}, DATA);  // shld [DATA], bx, 20
    code.push_back(20);
    ASSERT_TRUE(runCode(code));
    EXPECT_EQ(memory->readw(DATA), 0x2341);
}

TEST_F(IntegerHandlerTest, MultiplyDropsTheFlagsDivideKeepsThem) {
    // add eax, ecx (zero result, ZF pending); mul ecx: ZF reads the materialised bit, which is clear.
    cpu->reg[EAX] = 1;
    cpu->reg[ECX] = 0xFFFFFFFF;
    ASSERT_TRUE(runCode({0x01, 0xC8, 0xF7, 0xE1}));
    EXPECT_EQ(cpu->lazyFlagsIndex, lazyNone);
    EXPECT_EQ(cpu->getZF(), 0u);
    // add eax, ecx; div ebx: the lazy state of the ADD survives.
    cpu->reg[EAX] = 1;
    cpu->reg[EDX] = 0;
    cpu->reg[EBX] = 1;
    ASSERT_TRUE(runCode({0x01, 0xC8, 0xF7, 0xF3}));
    EXPECT_EQ(cpu->lazyFlagsIndex, lazyAdd32);
    EXPECT_EQ(cpu->getZF(), 1u);
}

TEST_F(IntegerHandlerTest, DivideErrorsRaiseSigfpeAtTheInstructionAndChangeNothing) {
    struct Case {
        std::vector<U8> code;
        U32 eax, edx, ecx;
        U32 signalCode;
    } cases[] = {
        {{0xF7, 0xF1}, 5, 0, 0, 1},                    // div ecx by 0: FPE_INTDIV
        {{0xF6, 0xF1}, 0x0100, 0, 1, 2},               // div cl: quotient 0x100 overflows, FPE_INTOVF
        {{0xF7, 0xF9}, 0, 0x80000000, 0xFFFFFFFF, 2},  // idiv ecx: most negative over -1
        {{0x66, 0xF7, 0xF9}, 0, 0x8000, 0xFFFF, 2},    // idiv cx
        {{0xD4, 0x00}, 0x1234, 0, 0, 1},               // aam 0
    };
    for (const Case& c : cases) {
        kernel.signals.clear();
        signalEips.clear();
        cpu->reg[EAX] = c.eax;
        cpu->reg[EDX] = c.edx;
        cpu->reg[ECX] = c.ecx;
        cpu->flags = CF | ZF;
        cpu->lazyFlagsIndex = lazyNone;
        std::vector<U8> code = {0x90};
        code.insert(code.end(), c.code.begin(), c.code.end());
        load(code);
        EXPECT_FALSE(run());
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, SIGFPE_NUMBER);
        EXPECT_EQ(kernel.signals[0].code, c.signalCode);
        EXPECT_EQ(signalEips[0], CODE + 1);
        EXPECT_EQ(cpu->reg[EAX], c.eax);
        EXPECT_EQ(cpu->reg[EDX], c.edx);
        EXPECT_EQ(flagsNow() & ARITHMETIC_FLAGS, CF | ZF);
    }
}

// 16-bit addressing: the index registers wrap at 16 bits and keep their upper halves.
TEST_F(IntegerHandlerTest, SixteenBitStringAddressingWraps) {
    kernel.map(0, 0x1000, PAGE_READ | PAGE_WRITE);
    kernel.map(0xF000, 0x1000, PAGE_READ | PAGE_WRITE);
    memory->writeb(0x10, 0x5A);
    cpu->reg[ESI] = 0x56780010;
    cpu->reg[EDI] = 0x1234FFFF;
    ASSERT_TRUE(runCode({0x67, 0xA4}));  // movsb with 16-bit addressing
    EXPECT_EQ(memory->readb(0xFFFF), 0x5A);
    EXPECT_EQ(cpu->reg[EDI], 0x12340000u);
    EXPECT_EQ(cpu->reg[ESI], 0x56780011u);

    cpu->reg[ECX] = 0xABCD0001;
    cpu->reg[ESI] = 0x10;
    cpu->reg[EDI] = 0x20;
    ASSERT_TRUE(runCode({0x67, 0xF3, 0xA4}));  // rep movsb
    EXPECT_EQ(cpu->reg[ECX], 0xABCD0000u);
    EXPECT_EQ(memory->readb(0x20), 0x5A);

    // DF set: SI and DI move down through 0 to 0xFFFF.
    cpu->reg[ECX] = 2;
    cpu->reg[ESI] = 0x80000001;
    cpu->reg[EDI] = 0x40000000;
    cpu->flags |= DF;
    ASSERT_TRUE(runCode({0x67, 0xF3, 0xA4}));
    EXPECT_EQ(cpu->reg[ESI], 0x8000FFFFu);
    EXPECT_EQ(cpu->reg[EDI], 0x4000FFFEu);
    EXPECT_EQ(memory->readb(0xFFFF), memory->readb(0x0000));
}

TEST_F(IntegerHandlerTest, SourceOverrideMovesTheSourceOnly) {
    cpu->seg[FS].address = 0x100;
    memory->writed(DATA + 0x100, 0xCAFEF00D);
    memory->writed(DATA, 0x11111111);
    cpu->reg[ESI] = DATA;
    cpu->reg[EDI] = DATA + 0x800;
    ASSERT_TRUE(runCode({0x64, 0xA5}));  // movsd fs:[esi], es:[edi]
    EXPECT_EQ(memory->readd(DATA + 0x800), 0xCAFEF00Du);
    cpu->reg[EAX] = 0x22222222;
    cpu->reg[EDI] = DATA + 0x900;
    ASSERT_TRUE(runCode({0x64, 0xAB}));  // an override on STOS has no effect
    EXPECT_EQ(memory->readd(DATA + 0x900), 0x22222222u);
    EXPECT_EQ(memory->readd(DATA + 0xA00), 0u);
}

// A masked count of 0 touches no memory, except for the byte and word ROL/ROR, which read first.
TEST_F(IntegerHandlerTest, ZeroCountShiftsOfMemory) {
    constexpr U32 unmapped = 0x700000;
    cpu->reg[ECX] = 0x20;
    EXPECT_TRUE(runCode(withAddress({0xD3, 0x25}, unmapped)));        // shl dword [unmapped], cl
    EXPECT_TRUE(runCode(withAddress({0xD3, 0x05}, unmapped)));        // rol dword [unmapped], cl
    EXPECT_TRUE(runCode(withAddress({0x0F, 0xA5, 0x05}, unmapped)));  // shld [unmapped], eax, cl
    EXPECT_FALSE(runCode(withAddress({0x66, 0xD3, 0x0D}, unmapped))); // ror word [unmapped], cl
    ASSERT_FALSE(kernel.signals.empty());
    EXPECT_EQ(kernel.signals.back().signal, 11u);
}

// Every XCHG with memory is the locked twin, prefix or not.
TEST_F(IntegerHandlerTest, ExchangeWithMemoryIsAlwaysLocked) {
    memory->writed(DATA, 0x11223344);
    cpu->reg[EAX] = 0xAABBCCDD;
    cpu->reg[EBX] = DATA;
    ASSERT_TRUE(runCode({0x87, 0x03}));  // xchg [ebx], eax
    EXPECT_EQ(memory->readd(DATA), 0xAABBCCDDu);
    EXPECT_EQ(cpu->reg[EAX], 0x11223344u);
    DecodedOp* op = memory->getDecodedOp(CODE);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->inst, Instruction::xchge32r32_lock);
}

// A rotate through carry whose count reduces to 0 still writes its operand back; a ROL whose
// rotation is 0 does not. A read-only page shows the difference.
TEST_F(IntegerHandlerTest, RotatesThatReduceToZero) {
    constexpr U32 readOnly = 0x300000;
    kernel.map(readOnly, 0x1000, PAGE_READ | PAGE_WRITE);
    memory->writeb(readOnly, 0x81);
    kernel.protect(readOnly, 0x1000, PAGE_READ);
    cpu->flags = CF;
    cpu->lazyFlagsIndex = lazyNone;
    std::vector<U8> rol = withAddress({0xC0, 0x05}, readOnly);  // rol byte [ro], 8
    rol.push_back(8);
    ASSERT_TRUE(runCode(rol));
    EXPECT_EQ(cpu->getCF(), 1u);  // bit 0 of the unchanged 0x81
    EXPECT_EQ(cpu->getOF(), 0u);  // bit 7 XOR CF
    std::vector<U8> rcl = withAddress({0xC0, 0x15}, readOnly);  // rcl byte [ro], 9
    rcl.push_back(9);
    EXPECT_FALSE(runCode(rcl));
    ASSERT_FALSE(kernel.signals.empty());
    EXPECT_EQ(kernel.signals.back().signal, 11u);
    EXPECT_EQ(signalEips.back(), CODE);
}

// The processor leaves OF undefined after a rotate by more than 1; here it follows the 1-bit rule
// on the result: left, top bit XOR CF; right, the two top bits XORed.
TEST_F(IntegerHandlerTest, RotatesByMoreThanOneSetOverflowAsByOne) {
    struct Case {
        const char* what;
        std::vector<U8> code;
        U32 edx, carryIn;
        U32 edxAfter, cf, of;
    } cases[] = {
        {"rol dl, 3", {0xC0, 0xC2, 3}, 0x10, 0, 0x80, 0, 1},
        {"rol dl, 3 into CF", {0xC0, 0xC2, 3}, 0x30, 0, 0x81, 1, 0},
        {"ror dl, 3", {0xC0, 0xCA, 3}, 0x04, 0, 0x80, 1, 1},
        {"rcl dl, 3", {0xC0, 0xD2, 3}, 0x10, 0, 0x80, 0, 1},
        {"rcr dl, 3", {0xC0, 0xDA, 3}, 0x02, 1, 0xA0, 0, 1},
        {"ror edx, 5", {0xC1, 0xCA, 5}, 0x10, 0, 0x80000000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu->reg[EDX] = c.edx;
        cpu->flags = c.carryIn ? CF : 0;
        cpu->lazyFlagsIndex = lazyNone;
        ASSERT_TRUE(runCode(c.code));
        EXPECT_EQ(cpu->reg[EDX], c.edxAfter);
        EXPECT_EQ(cpu->getCF(), c.cf);
        EXPECT_EQ(cpu->getOF(), c.of);
    }
}

TEST_F(IntegerHandlerTest, LockOnARegisterFormIsIgnored) {
    cpu->reg[EAX] = 5;
    cpu->reg[ECX] = 7;
    ASSERT_TRUE(runCode({0xF0, 0x01, 0xC8}));  // lock add eax, ecx
    EXPECT_EQ(cpu->reg[EAX], 12u);
}

// With 16-bit addressing the bit offset's displacement wraps inside the 16-bit offset sum.
TEST_F(IntegerHandlerTest, BitOffsetsWrapWithSixteenBitAddressing) {
    kernel.map(0, 0x1000, PAGE_READ | PAGE_WRITE);
    kernel.map(0xF000, 0x1000, PAGE_READ | PAGE_WRITE);
    for (bool locked : {false, true}) {
        memory->writed(0x10, 0);
        cpu->reg[EBX] = 0xFFF0;
        cpu->reg[EAX] = 0x100 + 3;  // 32 bytes up, bit 3
        std::vector<U8> code = {0x67, 0x0F, 0xAB, 0x07};  // bts [bx], eax
        if (locked) {
            code.insert(code.begin(), 0xF0);
        }
        ASSERT_TRUE(runCode(code));
        EXPECT_EQ(memory->readd(0x10), 8u) << locked;
        EXPECT_EQ(cpu->getCF(), 0u);
    }
    // Negative offsets move down: bit 31 of the dword below, bit 15 of the word below.
    memory->writed(DATA + 0x100, 0);
    cpu->reg[EBX] = DATA + 0x104;
    cpu->reg[EAX] = 0xFFFFFFFF;
    ASSERT_TRUE(runCode({0xF0, 0x0F, 0xAB, 0x03}));  // lock bts [ebx], eax
    EXPECT_EQ(memory->readd(DATA + 0x100), 0x80000000u);
    ASSERT_TRUE(runCode({0xF0, 0x66, 0x0F, 0xAB, 0x03}));  // lock bts [ebx], ax
    EXPECT_EQ(memory->readw(DATA + 0x102), 0x8000);
}

}  // namespace
