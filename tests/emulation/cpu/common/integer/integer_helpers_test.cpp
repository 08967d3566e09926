// The integer helpers called directly: the flag ways (dropped, kept, lazy), bit-string addressing
// and what each memory form writes, seen through a read-only page where a write would fault.

#include <gtest/gtest.h>

#include "emulation/cpu/common/decodedop.h"
#include "emulation/cpu/common/integer_helpers.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 DATA = 0x400000;
constexpr U32 READ_ONLY = 0x402000;

class IntegerHelpersTest : public ::testing::Test {
public:
    IntegerHelpersTest() {
        kernel.map(DATA, 0x2000, PAGE_READ | PAGE_WRITE);
        kernel.map(READ_ONLY, 0x1000, PAGE_READ | PAGE_WRITE);
        memory->writed(READ_ONLY, 7);
        kernel.protect(READ_ONLY, 0x1000, PAGE_READ);
    }
    U32 flagsNow() {
        cpu->fillFlags();
        return cpu->flags & ARITHMETIC_FLAGS;
    }
    // An op whose memory operand is [EBX + disp] in DS, 32- or 16-bit addressing.
    DecodedOp memoryOp(U32 disp, bool address16 = false) {
        DecodedOp op;
        op.base = DS;
        op.rm = 3;
        op.sibIndex = 8;
        op.sibScale = 0;
        op.disp = disp;
        op.opFlags = address16 ? OP_FLAG_ADDRESS16 : 0;
        return op;
    }
    // A pending ADD whose result is zero: ZF, PF, AF and CF read set.
    void pendingZeroAdd() {
        cpu->dst = 1;
        cpu->src = 0xFFFFFFFF;
        cpu->result = 0;
        cpu->lazyFlagsIndex = lazyAdd32;
    }

    TestKernel kernel;
    CPU* cpu = kernel.cpu;
    KMemory* memory = kernel.memory;
};

TEST_F(IntegerHelpersTest, MultipliesSetCarryAndOverflowAndDropTheRest) {
    struct Case {
        void (*multiply)(CPU*, U32);
        U32 eax, source;
        U32 eaxAfter, edxAfter;
        bool significant;
    } cases[] = {
        {[](CPU* c, U32 s) { common_mul8(c, static_cast<U8>(s)); }, 0x80, 2, 0x0100, 0, true},
        {[](CPU* c, U32 s) { common_imul8(c, static_cast<U8>(s)); }, 0xFF, 0xFF, 0x0001, 0, false},
        {[](CPU* c, U32 s) { common_mul16(c, static_cast<U16>(s)); }, 0xFFFF, 1, 0xFFFF, 0, false},
        {[](CPU* c, U32 s) { common_imul16(c, static_cast<U16>(s)); }, 0x8000, 0xFFFF, 0x8000, 0, true},
        {[](CPU* c, U32 s) { common_mul32(c, s); }, 0x80000000, 2, 0, 1, true},
        {[](CPU* c, U32 s) { common_imul32(c, s); }, 0xFFFFFFFF, 0x80000000, 0x80000000, 0, true},
        {[](CPU* c, U32 s) { common_imul32(c, s); }, 0xFFFFFFFF, 0x80000001, 0x7FFFFFFF, 0, false},
        {[](CPU* c, U32 s) { common_dimul16(c, 0x8000, s, 0); }, 0, 0xFFFF, 0x8000, 0, true},
        {[](CPU* c, U32 s) { common_dimul32(c, 0x40000000, s, 0); }, 0, 4, 0, 0, true},
    };
    for (const Case& c : cases) {
        cpu->flags = 0;
        pendingZeroAdd();
        cpu->reg[0] = c.eax;
        cpu->reg[2] = 0;
        c.multiply(cpu, c.source);
        EXPECT_EQ(cpu->reg[0] & (c.eax > 0xFFFF || c.eaxAfter > 0xFFFF ? 0xFFFFFFFF : 0xFFFF), c.eaxAfter);
        EXPECT_EQ(cpu->reg[2] & 0xFFFF, c.edxAfter & 0xFFFF);
        EXPECT_EQ(cpu->lazyFlagsIndex, lazyNone);
        // ZF of the pending ADD is gone: the flags read as CPU::flags held them.
        EXPECT_EQ(flagsNow(), c.significant ? (CF | OF) : 0u);
    }
}

TEST_F(IntegerHelpersTest, BitOffsetsMoveTheMemoryOperand) {
    memory->writed(DATA + 0x104, 0x8);       // bit 3 of the dword 4 bytes above
    memory->writed(DATA + 0xFC, 0x80000000);  // bit 31 of the dword 4 bytes below
    cpu->reg[3] = DATA + 0x100;
    DecodedOp op = memoryOp(0);
    cpu->reg[1] = 35;
    common_bte32r32(cpu, &op, 1);
    EXPECT_EQ(cpu->getCF(), 1u);
    cpu->reg[1] = 0xFFFFFFFF;
    common_bte32r32(cpu, &op, 1);
    EXPECT_EQ(cpu->getCF(), 1u);
    cpu->reg[1] = 0xFFFF;  // a 16-bit offset of -1: bit 15 of the word 2 bytes below
    common_btse16r16(cpu, &op, 1);
    EXPECT_EQ(memory->readw(DATA + 0xFE), 0x8000);
    EXPECT_EQ(cpu->getCF(), 1u);
    // 16-bit addressing: the move wraps inside the 64 KiB offset.
    cpu->reg[3] = 0xFFF0;
    DecodedOp op16 = memoryOp(0, true);
    BitLocation bit = bitLocation32(cpu, &op16, 0x100 + 3);
    EXPECT_EQ(bit.address, 0x10u);
    EXPECT_EQ(bit.mask, 8u);
}

// Memory bit tests keep every flag but CF and write the word back even when the bit is unchanged.
TEST_F(IntegerHelpersTest, BitTestsKeepFlagsAndAlwaysWriteBack) {
    pendingZeroAdd();
    cpu->flags = 0;
    memory->writed(DATA, 1);
    common_btse32(cpu, 1, DATA, 0);
    EXPECT_EQ(flagsNow(), ZF | PF | AF | CF);
    EXPECT_TRUE(kernel.faults([&] { common_btse32(cpu, 1, READ_ONLY, 0); }));
    EXPECT_FALSE(kernel.faults([&] { common_bte32(cpu, 1, READ_ONLY, 0); }));
    cpu->reg[2] = 0xF0;
    common_btcr32(cpu, 0x10, 2);
    EXPECT_EQ(cpu->reg[2], 0xE0u);
    EXPECT_EQ(cpu->getCF(), 1u);
}

TEST_F(IntegerHelpersTest, BitScans) {
    struct Case {
        U32 source;
        bool forward;
        U32 expected;  // destination after; 0xDEAD means unchanged
    } cases[] = {{0, true, 0xDEAD}, {0, false, 0xDEAD}, {1, false, 0}, {0x80000000, true, 31}, {0x00F0, false, 7}};
    for (const Case& c : cases) {
        cpu->reg[1] = c.source;
        cpu->reg[2] = 0xDEAD;
        cpu->flags = CF | OF;
        cpu->lazyFlagsIndex = lazyNone;
        (c.forward ? common_bsfr32r32 : common_bsrr32r32)(cpu, 1, 2);
        EXPECT_EQ(cpu->reg[2], c.expected);
        EXPECT_EQ(flagsNow(), CF | OF | (c.source == 0 ? ZF : 0u));
    }
    memory->writew(DATA, 0x0100);
    cpu->reg[2] = 0xFFFFFFFF;
    common_bsfr16e16(cpu, DATA, 2);
    EXPECT_EQ(cpu->reg[2], 0xFFFF0008u);
}

TEST_F(IntegerHelpersTest, CompareExchangeWritesOnlyWhenEqual) {
    cpu->reg[0] = 6;
    cpu->reg[1] = 9;
    EXPECT_FALSE(kernel.faults([&] { common_cmpxchge32r32(cpu, READ_ONLY, 1); }));
    EXPECT_EQ(cpu->reg[0], 7u);
    EXPECT_FALSE(cpu->getZF());
    EXPECT_TRUE(kernel.faults([&] { common_cmpxchge32r32(cpu, READ_ONLY, 1); }));
    // A faulting exchange leaves the lazy flags of the compare before it.
    EXPECT_EQ(cpu->dst, 6u);
    EXPECT_EQ(cpu->src, 7u);

    memory->writed(DATA, 7);
    common_cmpxchge32r32(cpu, DATA, 1);
    EXPECT_EQ(memory->readd(DATA), 9u);
    EXPECT_TRUE(cpu->getZF());

    // CMPXCHG8B on a mismatch loads EDX:EAX and writes nothing.
    cpu->reg[0] = 0;
    cpu->reg[2] = 0;
    EXPECT_FALSE(kernel.faults([&] { common_cmpxchg8b(cpu, READ_ONLY); }));
    EXPECT_EQ(cpu->reg[0], 7u);
    EXPECT_EQ(cpu->reg[2], 0u);
    EXPECT_EQ(cpu->flags & ZF, 0u);
}

}  // namespace
