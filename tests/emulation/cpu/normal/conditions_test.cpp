// Conditional jumps, SETcc and CMOVcc read their condition straight from the lazy operands of the
// common flag producers and through the evaluators after the others. Either way the answer must
// be the one the materialised flags give.

#include "interpreter_fixture.h"

namespace {

using ConditionTest = InterpreterTest;

struct Producer {
    const char* name;
    std::vector<U8> bytes;  // works on EAX (or AL, AX) and EBX
};

// One of each producer the fast path knows, at each width, and some it leaves to the evaluators.
const Producer PRODUCERS[] = {
    {"sub eax,ebx", {0x29, 0xD8}},   {"cmp eax,ebx", {0x39, 0xD8}},   {"and eax,ebx", {0x21, 0xD8}},
    {"or eax,ebx", {0x09, 0xD8}},    {"xor eax,ebx", {0x31, 0xD8}},   {"test eax,ebx", {0x85, 0xD8}},
    {"add eax,ebx", {0x01, 0xD8}},   {"inc eax", {0x40}},             {"dec eax", {0x48}},
    {"sub al,bl", {0x28, 0xD8}},     {"cmp al,bl", {0x38, 0xD8}},     {"and al,bl", {0x20, 0xD8}},
    {"test al,bl", {0x84, 0xD8}},    {"sub ax,bx", {0x66, 0x29, 0xD8}}, {"cmp ax,bx", {0x66, 0x39, 0xD8}},
    {"xor ax,bx", {0x66, 0x31, 0xD8}}, {"add al,bl", {0x00, 0xD8}},   {"adc eax,ebx", {0x11, 0xD8}},
    {"sbb eax,ebx", {0x19, 0xD8}},   {"neg eax", {0xF7, 0xD8}},       {"shl eax,1", {0xD1, 0xE0}},
    {"sar eax,cl", {0xD3, 0xF8}},    {"inc ax", {0x66, 0x40}},        {"bt eax,ebx", {0x0F, 0xA3, 0xD8}},
};

TEST_F(ConditionTest, JumpSetAndMoveAgreeWithTheMaterialisedFlagsAfterEveryProducer) {
    const U32 values[][2] = {{5, 5}, {3, 7}, {7, 3}, {0x80000000, 1}, {0x7FFFFFFF, 0xFFFFFFFF},
                             {0, 0}, {0x80, 0x7F}, {0x7FFF, 0xFFFF}, {0x1FF, 1}, {0xFFFFFFFF, 1}};
    for (const Producer& producer : PRODUCERS) {
        for (const auto& pair : values) {
            for (U8 carryIn : {0xF8, 0xF9}) {  // clc, stc
                for (U32 code = 0; code < 16; code++) {
                    SCOPED_TRACE(testing::Message() << producer.name << " a=" << std::hex << pair[0]
                                                    << " b=" << pair[1] << " cf=" << (carryIn & 1)
                                                    << " condition " << code);
                    // producer; jmp +0 (the jump below is not fused with it); jcc +2; mov dl,1;
                    // setcc cl; mov esi,1; cmovcc edi,esi
                    std::vector<U8> code32 = {carryIn};
                    code32.insert(code32.end(), producer.bytes.begin(), producer.bytes.end());
                    std::vector<U8> rest = {0xEB, 0x00, static_cast<U8>(0x70 + code), 0x02, 0xB2, 0x01,
                                            0x0F, static_cast<U8>(0x90 + code), 0xC1,
                                            0xBE, 0x01, 0x00, 0x00, 0x00,
                                            0x0F, static_cast<U8>(0x40 + code), 0xFE};
                    code32.insert(code32.end(), rest.begin(), rest.end());
                    cpu->reg[0] = pair[0];
                    cpu->reg[3] = pair[1];
                    cpu->reg[1] = 3;
                    cpu->reg[2] = 0;
                    cpu->reg[7] = 0;
                    cpu->eip = CODE;
                    cpu->nextOp = nullptr;
                    memory->removeCode(CODE, 0x100, false);
                    ASSERT_TRUE(runCode(code32));
                    bool expected = conditionOfFlags(code, flagsNow());
                    EXPECT_EQ((cpu->reg[2] & 0xFF) == 0, expected) << "jump";
                    EXPECT_EQ(cpu->reg[1] & 0xFF, expected ? 1u : 0u) << "setcc";
                    EXPECT_EQ(cpu->reg[7], expected ? 1u : 0u) << "cmovcc";
                }
            }
        }
    }
}

}  // namespace
