// A compare, test or decrement and the conditional jump after it run as one handler. The pair
// must take the jump exactly when the first instruction's own flags say so, leave those flags
// for later readers, and come apart where an instruction boundary is observable: a fault in the
// first instruction and a single step.

#include "interpreter_fixture.h"

namespace {

using FusedPairTest = InterpreterTest;

// EAX holds a and EBX b; the dword and byte at DATA hold a. Each form compares a with b (or
// decrements a) in one of the fused encodings.
struct FirstInstruction {
    const char* name;
    std::vector<U8> (*bytes)(U32 b);
};

const FirstInstruction FORMS[] = {
    {"cmp eax,ebx", [](U32) { return std::vector<U8>{0x3B, 0xC3}; }},
    {"cmp r/m eax,ebx", [](U32) { return std::vector<U8>{0x39, 0xD8}; }},
    {"cmp eax,imm32", [](U32 b) { return join({{0x81, 0xF8}, le32(b)}); }},
    {"cmp eax,[DATA+4]", [](U32) { return join({{0x3B, 0x05}, le32(InterpreterTest::DATA + 4)}); }},
    {"cmp [DATA],ebx", [](U32) { return join({{0x39, 0x1D}, le32(InterpreterTest::DATA)}); }},
    {"cmp dword [DATA],imm32", [](U32 b) { return join({{0x81, 0x3D}, le32(InterpreterTest::DATA), le32(b)}); }},
    {"test eax,ebx", [](U32) { return std::vector<U8>{0x85, 0xD8}; }},
    {"test eax,imm32", [](U32 b) { return join({{0xA9}, le32(b)}); }},
    {"cmp al,bl", [](U32) { return std::vector<U8>{0x38, 0xD8}; }},
    {"cmp al,imm8", [](U32 b) { return std::vector<U8>{0x3C, static_cast<U8>(b)}; }},
    {"cmp byte [DATA],imm8", [](U32 b) { return join({{0x80, 0x3D}, le32(InterpreterTest::DATA), {static_cast<U8>(b)}}); }},
    {"test al,bl", [](U32) { return std::vector<U8>{0x84, 0xD8}; }},
    {"test al,imm8", [](U32 b) { return std::vector<U8>{0xA8, static_cast<U8>(b)}; }},
    {"dec eax", [](U32) { return std::vector<U8>{0x48}; }},
};

TEST_F(FusedPairTest, JumpsExactlyWhenTheFirstInstructionsFlagsSaySo) {
    const U32 values[][2] = {{5, 5}, {3, 7}, {7, 3}, {0x80000000, 1}, {0x7FFFFFFF, 0xFFFFFFFF},
                             {0, 0}, {0x80, 0x7F}, {0x1FF, 1}, {1, 0x80000000}};
    for (const FirstInstruction& form : FORMS) {
        for (const auto& pair : values) {
            for (U8 carryIn : {0xF8, 0xF9}) {  // clc, stc: a decrement keeps CF
                for (U32 code = 0; code < 16; code++) {
                    SCOPED_TRACE(testing::Message() << form.name << " a=" << std::hex << pair[0] << " b=" << pair[1]
                                                    << " cf=" << (carryIn & 1) << " condition " << code);
                    // jcc +2 skips "mov cl,1", which marks the fall-through; mov leaves the flags.
                    std::vector<U8> code32 = join({{carryIn}, form.bytes(pair[1]), {static_cast<U8>(0x70 + code), 2},
                                                   {0xB1, 0x01}});
                    cpu->reg[0] = pair[0];
                    cpu->reg[3] = pair[1];
                    cpu->reg[1] = 0;
                    memory->writed(DATA, pair[0]);
                    memory->writed(DATA + 4, pair[1]);
                    cpu->eip = CODE;
                    cpu->nextOp = nullptr;
                    memory->removeCode(CODE, 0x100, false);
                    ASSERT_TRUE(runCode(code32));
                    bool taken = (cpu->reg[1] & 0xFF) == 0;
                    EXPECT_EQ(taken, conditionOfFlags(code, flagsNow()));
                    if (form.bytes(0)[0] == 0x48) {
                        EXPECT_EQ(cpu->reg[0], pair[0] - 1);
                        EXPECT_EQ(flagsNow() & CF, carryIn & 1u);
                    }
                }
            }
        }
    }
}

TEST_F(FusedPairTest, AFaultInTheCompareLeavesTheJumpUntakenAndTheFlagsOfBefore) {
    // add $1,%eax (flags of an add); cmp 0x300000,%ebx (unmapped); jz +0
    load(join({{0x83, 0xC0, 0x01, 0x3B, 0x1D}, le32(0x300000), {0x74, 0x00}}));
    cpu->reg[0] = 0x7FFFFFFF;
    EXPECT_FALSE(run());
    EXPECT_TRUE(faulted);
    ASSERT_EQ(signalEips.size(), 1u);
    EXPECT_EQ(signalEips[0], CODE + 3);
    EXPECT_EQ(cpu->lazyFlagsIndex, lazyAdd32);
    EXPECT_TRUE(cpu->getOF());
}

// The pair is decoded, bound and run once first, so that the step meets the fused handler; each
// step then runs one instruction: the trap after the compare is at the jump, whichever way the
// jump goes next.
TEST_F(FusedPairTest, ASingleStepStopsBetweenTheCompareAndTheJump) {
    // cmp %ebx,%eax; jz +2; mov $1,%cl; nop
    load({0x39, 0xD8, 0x74, 0x02, 0xB1, 0x01, 0x90});
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "taken" : "not taken");
        cpu->reg[0] = 4;
        cpu->reg[3] = equal ? 4 : 5;
        cpu->eip = CODE;
        cpu->nextOp = nullptr;
        ASSERT_TRUE(run());
        DecodedOp* compare = memory->getDecodedOp(CODE);
        ASSERT_NE(compare, nullptr);
        ASSERT_NE(compare->handler(), normalOps[static_cast<U32>(compare->inst)]) << "the pair is fused";
        cpu->eip = CODE;
        cpu->nextOp = nullptr;
        cpu->reg[1] = 0;
        std::vector<U32> eips = stepToTheEnd();
        std::vector<U32> expected = equal ? std::vector<U32>{CODE + 2, CODE + 6, CODE + 7}
                                          : std::vector<U32>{CODE + 2, CODE + 4, CODE + 6, CODE + 7};
        EXPECT_EQ(eips, expected);
        EXPECT_EQ(cpu->getZF(), equal);
        EXPECT_EQ(cpu->reg[1], equal ? 0u : 1u);
    }
}

TEST_F(FusedPairTest, AJumpRewrittenByTheBlockBeforeItRunsInItsNewForm) {
    // mov byte [CODE+at],0x75 turns the jz after the compare into jnz; the compare then runs
    // alone, and the new jump decides: with operands that set ZF (both 0) jnz falls through to
    // mov cl,1.
    struct Case {
        const char* name;
        std::vector<U8> pair;
    };
    const Case cases[] = {
        {"cmp eax,ebx", {0x39, 0xD8, 0x74, 0x02}},
        {"cmp eax,[DATA]", join({{0x3B, 0x05}, le32(DATA), {0x74, 0x02}})},
        {"test al,bl", {0x84, 0xD8, 0x74, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->removeCode(CODE, 0x1000, false);
        U32 jumpAt = 7 + static_cast<U32>(c.pair.size()) - 2;
        load(join({{0xC6, 0x05}, le32(CODE + jumpAt), {0x75}, c.pair, {0xB1, 0x01}}));
        kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        cpu->reg[0] = 0;
        cpu->reg[3] = 0;
        cpu->reg[1] = 0;
        memory->writed(DATA, 0);
        cpu->nextOp = nullptr;
        DecodedOp* compare = cpu->getNextOp(0) + 1;
        ASSERT_NE(compare->handler(), normalOps[static_cast<U32>(compare->inst)]) << "the pair is fused";
        ASSERT_TRUE(run());
        EXPECT_EQ(cpu->reg[1], 1u) << "the jz ran";
    }
}

}  // namespace
