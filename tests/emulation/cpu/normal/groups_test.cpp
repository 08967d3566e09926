// Two or three simple instructions in a row run as one group handler. Whatever the guest sees
// must be what they give run one at a time: registers, flags, memory, and where a fault or a
// single step stops. The oracle is the same code single-stepped, which runs every instruction
// alone.

#include <random>

#include "interpreter_fixture.h"

namespace {

using GroupTest = InterpreterTest;

// One instruction of each kind that pairs, and a few that do not; EBP and ESI point into the data,
// ESI at the last dword of its page so that its loads and stores cross the page end. A hashing
// mix draws mostly the kinds that also run four at a time.
std::vector<U8> randomInstruction(std::mt19937& random, bool hashing) {
    U8 a = random() % 4;  // EAX, ECX, EDX, EBX
    U8 b = random() % 4;
    U8 disp = static_cast<U8>(4 * (random() % 16));
    const U32 hashingKinds[] = {0, 2, 6, 8, 12};
    switch (hashing ? hashingKinds[random() % 5] : random() % 17) {
        case 0: return {0x89, static_cast<U8>(0xC0 | (b << 3) | a)};  // mov a,b
        case 1: return join({{static_cast<U8>(0xB8 + a)}, le32(static_cast<U32>(random()))});  // mov a,imm
        case 2: return {0x01, static_cast<U8>(0xC0 | (b << 3) | a)};  // add a,b
        case 3: return {0x29, static_cast<U8>(0xC0 | (b << 3) | a)};  // sub a,b
        case 4: return {0x21, static_cast<U8>(0xC0 | (b << 3) | a)};  // and a,b
        case 5: return {0x09, static_cast<U8>(0xC0 | (b << 3) | a)};  // or a,b
        case 6: return {0x31, static_cast<U8>(0xC0 | (b << 3) | a)};  // xor a,b
        case 7: return join({{0x81, static_cast<U8>(0xC0 | ((random() % 2 ? 0 : 5) << 3) | a)},
                             le32(static_cast<U32>(random()))});  // add/sub a,imm
        case 8: return {0xC1, static_cast<U8>(0xC0 | ((random() % 2 ? 0 : 1) << 3) | a),
                        static_cast<U8>(1 + random() % 31)};  // rol/ror a,n
        case 9: return {0xC1, static_cast<U8>(0xC0 | ((random() % 2 ? 4 : 5) << 3) | a),
                        static_cast<U8>(1 + random() % 31)};  // shl/shr a,n
        case 10: return {static_cast<U8>(0x50 + a)};  // push a
        case 11: return {static_cast<U8>(0x58 + a)};  // pop a
        case 12: return {0x8B, static_cast<U8>(0x45 | (a << 3)), disp};  // mov a,[ebp+disp]
        case 13: return {0x89, static_cast<U8>(0x45 | (a << 3)), disp};  // mov [ebp+disp],a
        case 14: return {0x8B, static_cast<U8>(0x04 | (a << 3)), 0x3E};  // mov a,[esi+edi]
        case 15: return {0x8D, static_cast<U8>(0x44 | (a << 3)), static_cast<U8>((b << 3) | 5), disp};  // lea a,[ebp+b+disp]
        default: return {0x89, static_cast<U8>(0x06 | (a << 3))};  // mov [esi],a (across the page end)
    }
}

class GroupRun : public GroupTest {
public:
    static constexpr U32 FRAME = DATA + 0x100;
    static constexpr U32 ACROSS = DATA + 0xFFE;

    // Decodes the code as one block from its start, then points EIP at entry inside it, as a
    // branch into the middle of a run would.
    void start(const std::vector<U8>& code, U32 entry = CODE) {
        memory->removeCode(CODE, 0x1000, false);
        load(code);
        cpu->eip = CODE;
        ASSERT_NE(cpu->getNextOp(0), nullptr);
        cpu->eip = entry;
        for (U32 i = 0; i < 0x80; i++) {
            memory->writeb(FRAME + i, static_cast<U8>(i * 7 + 3));
            memory->writeb(ACROSS - 0x10 + i, static_cast<U8>(i * 11 + 1));
        }
        for (U32 i = 0; i < 0x80; i++) {
            memory->writeb(TestKernel::STACK_TOP - 0x1000 - 0x40 + i, static_cast<U8>(i * 5 + 9));
        }
        U32 initial[8] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0x80000001, TestKernel::STACK_TOP - 0x1000,
                          FRAME, ACROSS, 0};
        for (U32 r = 0; r < 8; r++) {
            cpu->reg[r] = initial[r];
        }
        cpu->lazyFlagsIndex = lazyNone;
        cpu->flags = 0x202;
        cpu->nextOp = nullptr;
    }

    GuestState state() {
        return stateNow({{FRAME, 0x80}, {ACROSS - 0x10, 0x80}, {TestKernel::STACK_TOP - 0x1000 - 0x40, 0x80}});
    }
};

TEST_F(GroupRun, RandomRunsOfGroupableInstructionsMatchTheirSingleSteps) {
    std::mt19937 random(2024);
    for (int round = 0; round < 150; round++) {
        std::vector<U8> code;
        std::vector<U32> starts;
        for (int n = 2 + random() % 12; n > 0; n--) {
            std::vector<U8> instruction = randomInstruction(random, round % 3 == 2);
            starts.push_back(CODE + static_cast<U32>(code.size()));
            code.insert(code.end(), instruction.begin(), instruction.end());
        }
        // Every other round enters the block at one of its later instructions.
        U32 entry = round % 2 ? starts[random() % starts.size()] : CODE;
        SCOPED_TRACE(testing::Message() << "round " << round << ", entered at +" << entry - CODE);
        start(code, entry);
        ASSERT_TRUE(run());
        GuestState grouped = state();
        // Each step runs one instruction, though its op carries a group.
        start(code, entry);
        std::vector<U32> expected;
        for (U32 at : starts) {
            if (at > entry) {
                expected.push_back(at);
            }
        }
        expected.push_back(end);
        EXPECT_EQ(stepToTheEnd(200), expected);
        ASSERT_EQ(cpu->eip, end);
        EXPECT_EQ(state(), grouped);
    }
}

TEST_F(GroupTest, AFaultInAnyOpOfAGroupReportsItsOwnInstructionAfterTheOnesBefore) {
    // add eax,ebx; xor edx,edx; mov ecx,[ebp] (unmapped) in every order that keeps a group of
    // three, two of them as a pair, and with a second add as a group of four
    const std::vector<U8> add = {0x01, 0xD8}, clear = {0x31, 0xD2}, unmapped = {0x8B, 0x4D, 0x00};
    struct Case {
        const char* name;
        std::vector<U8> code;
        U32 faultAt;
        U32 eax;
        U32 edx;
        bool zf;  // of the last instruction done before the fault: set before any
    };
    const Case cases[] = {
        {"third of three", join({add, clear, unmapped}), CODE + 4, 14, 0, true},
        {"second of three", join({add, unmapped, clear}), CODE + 2, 14, 7, false},
        {"first of three", join({unmapped, add, clear}), CODE, 9, 7, true},
        {"second of two", join({add, unmapped}), CODE + 2, 14, 7, false},
        {"first of two", join({unmapped, add}), CODE, 9, 7, true},
        {"third, after a replaced producer", join({clear, add, unmapped}), CODE + 4, 14, 0, false},
        {"fourth of four", join({add, clear, add, unmapped}), CODE + 6, 19, 0, false},
        {"first of four", join({unmapped, add, clear, add}), CODE, 9, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->removeCode(CODE, 0x1000, false);
        load(c.code);
        cpu->reg[0] = 9;
        cpu->reg[2] = 7;
        cpu->reg[3] = 5;
        cpu->reg[5] = 0x300000;
        cpu->lazyFlagsIndex = lazyNone;
        cpu->flags |= ZF;
        kernel.signals.clear();
        signalEips.clear();
        cpu->nextOp = nullptr;
        DecodedOp* first = cpu->getNextOp(0);
        ASSERT_NE(first->handler(), normalOps[static_cast<U32>(first->inst)]) << "the ops are grouped";
        EXPECT_FALSE(run());
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, 11u);
        EXPECT_EQ(signalEips[0], c.faultAt);
        EXPECT_EQ(cpu->reg[0], c.eax);
        EXPECT_EQ(cpu->reg[2], c.edx);
        EXPECT_EQ(cpu->getZF() != 0, c.zf);
    }
}

TEST_F(GroupTest, AnOpOfAGroupRewrittenByTheBlockRunsInItsNewForm) {
    // mov byte [CODE+at],0x29 turns add eax,ecx into sub eax,ecx, as the second op of the pair
    // mov eax,ebx; add eax,ecx, the third of the group mov eax,ebx; xor edx,edx; add eax,ecx, or
    // the fourth with one more xor edx,edx
    struct Case {
        const char* name;
        std::vector<U8> group;
        U32 at;
    };
    const Case cases[] = {
        {"second of two", {0x89, 0xD8, 0x01, 0xC8}, 9},
        {"third of three", {0x89, 0xD8, 0x31, 0xD2, 0x01, 0xC8}, 11},
        {"fourth of four", {0x89, 0xD8, 0x31, 0xD2, 0x31, 0xD2, 0x01, 0xC8}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->removeCode(CODE, 0x1000, false);
        load(join({{0xC6, 0x05}, le32(CODE + c.at), {0x29}, c.group}));
        kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        cpu->reg[1] = 3;
        cpu->reg[3] = 10;
        cpu->nextOp = nullptr;
        DecodedOp* first = cpu->getNextOp(0);
        ASSERT_NE(first[1].handler(), normalOps[static_cast<U32>(first[1].inst)]) << "the ops are grouped";
        ASSERT_TRUE(run());
        EXPECT_EQ(cpu->reg[0], 7u);
    }
}

}  // namespace
