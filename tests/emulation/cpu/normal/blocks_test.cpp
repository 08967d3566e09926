// The ops of a block run one after another through their array and most of them leave EIP
// alone: EIP must still be exact wherever it can be seen. A fault reports the faulting
// instruction, a single step the instruction after the one it ran, and code that a block
// rewrites ahead of itself runs in its new form.

#include "interpreter_fixture.h"

namespace {

using BlockTest = InterpreterTest;

constexpr U32 UNMAPPED = 0x300000;

// A taken jump into a new block, then register work that never stores EIP: inc eax;
// lea edx,[eax+4]; xor ecx,ecx (ZF set, ECX 0).
const std::vector<U8> LEAD_IN = {0xEB, 0x00, 0x40, 0x8D, 0x50, 0x04, 0x31, 0xC9};

struct FaultCase {
    const char* name;
    std::vector<U8> setup;  // run after the lead-in, before the faulting instruction
    std::vector<U8> faulting;
    U32 signal;
};

// EBX and ESI point at unmapped memory; the stack cases move ESP there first.
const FaultCase FAULTS[] = {
    {"mov eax,[ebx]", {}, {0x8B, 0x03}, 11},
    {"mov [ebx],eax", {}, {0x89, 0x03}, 11},
    {"mov byte [ebx],1", {}, {0xC6, 0x03, 0x01}, 11},
    {"add eax,[ebx]", {}, {0x03, 0x03}, 11},
    {"add [ebx],eax", {}, {0x01, 0x03}, 11},
    {"cmp eax,[ebx]", {}, {0x3B, 0x03}, 11},
    {"cmp [ebx],eax; jz", {}, {0x39, 0x03, 0x74, 0x00}, 11},
    {"inc dword [ebx]", {}, {0xFF, 0x03}, 11},
    {"movzx eax,byte [ebx]", {}, {0x0F, 0xB6, 0x03}, 11},
    {"shl dword [ebx],1", {}, {0xD1, 0x23}, 11},
    {"cmovz eax,[ebx]", {}, {0x0F, 0x44, 0x03}, 11},
    {"setz [ebx]", {}, {0x0F, 0x94, 0x03}, 11},
    {"imul eax,[ebx]", {}, {0x0F, 0xAF, 0x03}, 11},
    {"push dword [ebx]", {}, {0xFF, 0x33}, 11},
    {"jmp [ebx]", {}, {0xFF, 0x23}, 11},
    {"call [ebx]", {}, {0xFF, 0x13}, 11},
    {"lodsb", {}, {0xAC}, 11},
    {"bt [ebx],eax", {}, {0x0F, 0xA3, 0x03}, 11},
    {"push eax", {0xBC, 0x10, 0x00, 0x30, 0x00}, {0x50}, 11},
    {"call +0", {0xBC, 0x10, 0x00, 0x30, 0x00}, {0xE8, 0, 0, 0, 0}, 11},
    {"ret", {0xBC, 0x10, 0x00, 0x30, 0x00}, {0xC3}, 11},
    {"div ecx", {}, {0xF7, 0xF1}, 8},
};

TEST_F(BlockTest, AFaultReportsTheFaultingInstructionAfterOpsThatLeaveEipAlone) {
    for (const FaultCase& fault : FAULTS) {
        SCOPED_TRACE(fault.name);
        cpu->eip = CODE;
        cpu->nextOp = nullptr;
        cpu->reg[0] = 1;
        cpu->reg[3] = UNMAPPED;
        cpu->reg[6] = UNMAPPED;
        cpu->reg[4] = TestKernel::STACK_TOP - 0x1000;
        kernel.signals.clear();
        signalEips.clear();
        memory->removeCode(CODE, 0x100, false);
        load(join({LEAD_IN, fault.setup, fault.faulting}));
        EXPECT_FALSE(run());
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, fault.signal);
        EXPECT_EQ(signalEips[0], CODE + LEAD_IN.size() + fault.setup.size());
        EXPECT_EQ(cpu->reg[0], 2u);  // the lead-in ran
        EXPECT_EQ(cpu->reg[2], 6u);
    }
}

TEST_F(BlockTest, SixteenBitCodeReportsEipAsTheOffsetInItsSegment) {
    // inc ax; jmp short +0; add ax,1; mov ax,[bx] with DS over unmapped memory
    load({0x40, 0xEB, 0x00, 0x83, 0xC0, 0x01, 0x8B, 0x07}, CODE + 0x100);
    cpu->setIsBig(0);
    cpu->seg[CS].address = CODE;
    cpu->seg[DS].address = UNMAPPED;
    cpu->eip = 0x100;
    end = 0x108;
    handler = 0x10A;
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(signalEips[0], 0x106u);
    EXPECT_EQ(cpu->reg[0] & 0xFFFF, 2u);
}

TEST_F(BlockTest, EachSingleStepReportsTheNextInstruction) {
    // 0: mov ecx,2   5: inc eax   6: dec ecx   7: jnz 5   9: call 16   14: jmp 19
    // 16: add eax,eax   18: ret   19: the end
    load({0xB9, 0x02, 0x00, 0x00, 0x00, 0x40, 0x49, 0x75, 0xFC, 0xE8, 0x02, 0x00, 0x00, 0x00,
          0xEB, 0x03, 0x01, 0xC0, 0xC3});
    cpu->reg[0] = 0;
    std::vector<U32> eips = stepToTheEnd();
    std::vector<U32> expected = {5, 6, 7, 5, 6, 7, 9, 16, 18, 14, 19};
    for (U32& eip : expected) {
        eip += CODE;
    }
    EXPECT_EQ(eips, expected);
    EXPECT_EQ(cpu->reg[0], 4u);
}

// mov byte [address],value
std::vector<U8> storeByte(U32 address, U8 value) {
    return join({{0xC6, 0x05}, le32(address), {value}});
}

TEST_F(BlockTest, CodeThatABlockRewritesAheadOfItselfRunsInItsNewForm) {
    struct Case {
        const char* name;
        std::vector<U8> code;
        U32 lastOp;       // offset of the last instruction of the first block, which holds the rewritten one
        U32 pairAt;       // offset of a compare fused with its jump, or 0
        U32 eax;
    };
    const Case cases[] = {
        // xor eax,eax; nop (rewritten to inc eax); inc eax
        {"a later instruction", join({storeByte(CODE + 9, 0x40), {0x31, 0xC0, 0x90, 0x40}}), 10, 0, 2},
        // xor eax,eax; cmp eax,eax; jz +1 (rewritten to jnz); inc eax: the compare runs alone
        {"the jump of a fused pair", join({storeByte(CODE + 11, 0x75), {0x31, 0xC0, 0x39, 0xC0, 0x74, 0x01, 0x40}}),
         11, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->removeCode(CODE, 0x100, false);
        load(c.code);
        kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        cpu->nextOp = nullptr;
        DecodedOp* first = cpu->getNextOp(0);
        ASSERT_NE(first, nullptr);
        DecodedOp* last = memory->getDecodedOp(CODE + c.lastOp);
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(last - last->blockIndex, first) << "the whole piece is one block";
        if (c.pairAt) {
            DecodedOp* compare = memory->getDecodedOp(CODE + c.pairAt);
            ASSERT_NE(compare->handler(), normalOps[static_cast<U32>(compare->inst)]) << "the pair is fused";
        }
        ASSERT_TRUE(run());
        EXPECT_EQ(cpu->reg[0], c.eax);
    }
}

// Indirect calls and returns continue through a small per-CPU cache of targets indexed by low
// address bits. Targets 1 MiB apart share an entry at any size it can have, so each transfer
// here replaces the entry the next one needs: every one must still reach its own code.
TEST_F(BlockTest, IndirectTargetsThatShareACacheEntryEachRunTheirOwnCode) {
    constexpr U32 COMMON = 0x380040;
    constexpr U32 ADDENDS[] = {0x1, 0x100, 0x10000, 0x1000000};
    kernel.mapCode(COMMON, {0xC3});  // ret
    for (U32 k = 0; k < 4; k++) {
        U32 target = 0x400040 + k * 0x100000;
        // add eax,addend; call COMMON (whose return sites alias too); ret
        kernel.mapCode(target, join({{0x05}, le32(ADDENDS[k]), {0xE8}, le32(COMMON - (target + 10)), {0xC3}}));
        memory->writed(DATA + 4 * k, target);
    }
    // mov esi,DATA; xor eax,eax; mov ecx,12;
    // loop: mov edx,ecx; and edx,3; call [esi+edx*4]; dec ecx; jnz loop
    load(join({{0xBE}, le32(DATA), {0x31, 0xC0, 0xB9}, le32(12),
               {0x89, 0xCA, 0x83, 0xE2, 0x03, 0xFF, 0x14, 0x96, 0x49, 0x75, 0xF5}}));
    cpu->eip = CODE;
    cpu->reg[4] = TestKernel::STACK_TOP - 0x100;
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 0x03030303u);
    EXPECT_EQ(cpu->reg[1], 0u);
}

}  // namespace
