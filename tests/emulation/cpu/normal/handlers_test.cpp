// Handler edges that the differential rig cannot reach from 32-bit host code: 16-bit transfers
// and stack releases, flag bits a user program cannot set, read-only operands, code epochs,
// segment overrides on the masked stores to EDI.

#include <vector>

#include "interpreter_fixture.h"

namespace {

using HandlerTest = InterpreterTest;

constexpr U32 LOW_CODE = 0x8000;  // reachable by a 16-bit instruction pointer

TEST_F(HandlerTest, RetImm16With16BitOperandReleasesWithinSpAlone) {
    kernel.map(0x12340000, 0x10000, PAGE_READ | PAGE_WRITE);
    load({0x66, 0xC2, 0x08, 0x00}, LOW_CODE);  // retw $8
    cpu->reg[4] = 0x1234FFFC;
    memory->writew(0x1234FFFC, static_cast<U16>(end));
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[4], 0x12340006u);
}

TEST_F(HandlerTest, CallRel16PushesASixteenBitReturnAddress) {
    load({0x66, 0xE8, 0x00, 0x00}, LOW_CODE);  // callw to the next instruction
    U32 esp = cpu->reg[4];
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[4], esp - 2);
    EXPECT_EQ(memory->readw(esp - 2), LOW_CODE + 4);
}

TEST_F(HandlerTest, LoopWithCxZeroWrapsAndJumps) {
    load({0x67, 0xE2, 0x01, 0x40});  // addr16 loop over inc %eax
    cpu->reg[1] = 0x50000;
    cpu->reg[0] = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[1], 0x5FFFFu);
    EXPECT_EQ(cpu->reg[0], 0u);
}

TEST_F(HandlerTest, PushfClearsVmAndRfAndPopfCannotChangeThem) {
    cpu->flags |= 0x30000;  // RF and VM
    ASSERT_TRUE(runCode({0x9C, 0x5A}));  // pushf; pop %edx
    EXPECT_EQ(cpu->reg[2] & 0x30000, 0u);
    EXPECT_EQ(cpu->reg[2] & 2, 2u);
    kernel.unmap(CODE, 0x1000);
    cpu->flags = 0x202;
    cpu->nextOp = nullptr;
    // push $0x1B0ED5 (VIP VIF VM RF and the arithmetic flags); popf; then popfw of 0xFEFF (all but TF)
    ASSERT_TRUE(runCode({0x68, 0xD5, 0x0E, 0x1B, 0x00, 0x9D, 0x66, 0x68, 0xFF, 0xFE, 0x66, 0x9D}));
    EXPECT_EQ(cpu->flags & 0x1B0000, 0u);
    EXPECT_EQ(cpu->flags & 0x240000, 0u);  // the 16-bit POPF leaves AC and ID
    EXPECT_EQ(cpu->flags & 0x8D5, 0x8D5u);
}

TEST_F(HandlerTest, CompareAndTestOnlyReadTheirMemoryOperand) {
    kernel.map(0x300000, 0x1000, PAGE_READ);
    cpu->reg[3] = 0x300000;
    cpu->reg[0] = 0;
    // cmp %eax,(%ebx); test %eax,(%ebx); cmpl $1,(%ebx); testb $1,(%ebx)
    EXPECT_TRUE(runCode({0x39, 0x03, 0x85, 0x03, 0x83, 0x3B, 0x01, 0xF6, 0x03, 0x01}));
}

TEST_F(HandlerTest, EpochChangeDropsTheNextOpAndRefetchesAtEip) {
    // two pieces: at CODE mov $1,%eax; at CODE+0x100 mov $2,%eax
    std::vector<U8> code(0x105, 0x90);
    code[0] = 0xB8;
    code[1] = 1;
    code[2] = 0;
    code[3] = 0;
    code[4] = 0;
    code[5] = 0x0F;
    code[6] = 0x0B;
    code[0x100] = 0xB8;
    code[0x101] = 2;
    load(code);
    end = CODE + 5;
    cpu->nextOp = cpu->getOp(CODE + 0x100, 0);
    cpu->eip = CODE;
    ASSERT_NE(cpu->getOp(CODE + 0x80, 0), nullptr);
    cpu->run();  // registers with the cache at the current epoch and runs nextOp
    kernel.signals.clear();
    signalEips.clear();
    cpu->eip = CODE;
    cpu->nextOp = cpu->getOp(CODE + 0x100, 0);
    memory->removeCode(CODE + 0x80, 1, false);  // another thread's invalidation
    cpu->reg[0] = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 1u);
}

// MASKMOVQ and MASKMOVDQU store to the segment base plus the full EDI: DS by default, the
// override's segment with a prefix, and an address-size prefix does not shorten EDI.
TEST_F(HandlerTest, MaskedStoresGoToTheSegmentOfTheirPrefixPlusEdi) {
    constexpr U32 EDI = 7;
    constexpr U32 SOURCE = DATA, MASK = DATA + 0x20, TARGET = DATA + 0x400, FS_BASE = 0x100;
    constexpr U8 UNTOUCHED = 0xEE;
    auto append = [](std::vector<U8> code, const std::vector<U8>& more) {
        code.insert(code.end(), more.begin(), more.end());
        return code;
    };
    // movq (SOURCE),%mm1; movq (MASK),%mm2, or the movdqu forms for the XMM registers.
    const std::vector<U8> loadMmx = append(withAddress({0x0F, 0x6F, 0x0D}, SOURCE), withAddress({0x0F, 0x6F, 0x15}, MASK));
    const std::vector<U8> loadXmm =
        append(withAddress({0xF3, 0x0F, 0x6F, 0x0D}, SOURCE), withAddress({0xF3, 0x0F, 0x6F, 0x15}, MASK));
    struct Case {
        const char* name;
        std::vector<U8> code;
        U32 width;
        U32 edi;
    } cases[] = {
        {"maskmovq", append(loadMmx, {0x0F, 0xF7, 0xCA}), 8, TARGET},
        {"fs maskmovq", append(loadMmx, {0x64, 0x0F, 0xF7, 0xCA}), 8, TARGET - FS_BASE},
        {"maskmovdqu", append(loadXmm, {0x66, 0x0F, 0xF7, 0xCA}), 16, TARGET},
        {"fs maskmovdqu", append(loadXmm, {0x64, 0x66, 0x0F, 0xF7, 0xCA}), 16, TARGET - FS_BASE},
        {"addr16 fs maskmovdqu", append(loadXmm, {0x67, 0x66, 0x64, 0x0F, 0xF7, 0xCA}), 16, TARGET - FS_BASE},
    };
    cpu->seg[FS].address = FS_BASE;
    for (U32 i = 0; i < 16; i++) {
        memory->writeb(SOURCE + i, static_cast<U8>(0x10 + i));
        memory->writeb(MASK + i, i % 3 == 0 ? 0x80 : 0x7F);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (U32 i = 0; i < 0x200; i++) {
            memory->writeb(TARGET - FS_BASE + i, UNTOUCHED);
        }
        cpu->reg[EDI] = c.edi;
        ASSERT_TRUE(runCode(c.code));
        for (U32 i = 0; i < 16; i++) {
            U8 expected = i < c.width && i % 3 == 0 ? static_cast<U8>(0x10 + i) : UNTOUCHED;
            EXPECT_EQ(memory->readb(TARGET + i), expected) << "byte " << i;
            if (c.edi != TARGET) {
                EXPECT_EQ(memory->readb(c.edi + i), UNTOUCHED) << "DS:EDI byte " << i;
            }
        }
    }
}

}  // namespace
