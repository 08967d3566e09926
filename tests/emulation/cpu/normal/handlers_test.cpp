// Handler edges that the differential rig cannot reach from 32-bit host code: 16-bit transfers
// and stack releases, flag bits a user program cannot set, read-only operands, code epochs.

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

}  // namespace
