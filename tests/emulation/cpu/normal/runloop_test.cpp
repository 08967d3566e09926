// NormalCPU, the handler table and the run loop.

#include <pthread.h>

#include <cstring>

#include "emulation/cpu/common/decoder.h"
#include "interpreter_fixture.h"
#include "kernel/kthread.h"

void onExitSignal(CPU* cpu, DecodedOp* op);

namespace {

U32 value(Instruction inst) {
    return static_cast<U32>(inst);
}

// Values bound to normal_invalid on purpose: ARPL, INS/OUTS, the descriptor-table and
// machine-status instructions a user program may not run, and the table's own markers.
bool deliberatelyInvalid(U32 v) {
    return (v >= 276 && v <= 279) || (v >= 290 && v <= 295) || (v >= 767 && v <= 775) ||
           v == 777 || v == 779 || (v >= 781 && v <= 787) || v == value(Instruction::unassigned) ||
           v == value(Instruction::lastOpMarker) || v == value(Instruction::invalid);
}

TEST(HandlerTableTest, EveryValueHasItsOwnHandlerButTheDeliberatelyInvalidOnes) {
    fillNormalOps();
    for (U32 v = 0; v < INSTRUCTION_COUNT; v++) {
        Instruction inst = static_cast<Instruction>(v);
        if (deliberatelyInvalid(v)) {
            EXPECT_EQ(normalOps[v], normal_invalid) << instructionName[v];
        } else {
            EXPECT_TRUE(normalHasOwnHandler(inst)) << v << " " << instructionName[v];
        }
        EXPECT_NE(normalOps[v], nullptr) << instructionName[v];
    }
    EXPECT_EQ(normalOps[value(Instruction::done)], normal_done);
    EXPECT_EQ(normalOps[value(Instruction::testEnd)], onTestEnd);
    EXPECT_EQ(normalOps[value(Instruction::callback)], onExitSignal);
}

using RunLoopTest = InterpreterTest;

TEST_F(RunLoopTest, RunsABlockAndStopsAtTheEnd) {
    // mov eax, 5; add eax, 7; mov [DATA], eax
    ASSERT_TRUE(runCode({0xB8, 5, 0, 0, 0, 0x83, 0xC0, 7, 0xA3, 0x00, 0x00, 0x20, 0x00}));
    EXPECT_EQ(cpu->reg[0], 12u);
    EXPECT_EQ(memory->readd(DATA), 12u);
}

TEST_F(RunLoopTest, UndefinedInstructionRaisesSigillWithCode5AtTheInstruction) {
    load({0x90, 0x63, 0xC0});  // nop; arpl ax, ax
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 4u);
    EXPECT_EQ(kernel.signals[0].code, 5u);
    EXPECT_EQ(signalEips[0], CODE + 1);
}

TEST_F(RunLoopTest, CallbackBytesWithAnUnregisteredIdentityRaiseSigill) {
    load({0xFE, 0x38, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 4u);
    EXPECT_EQ(signalEips[0], CODE);
}

TEST_F(RunLoopTest, CallbackRecordCopiedToAnUnplantedAddressRaisesSigill) {
    std::vector<U8> record(10);
    memory->memcpy(record.data(), 0xFFFF0000, 10);
    ASSERT_EQ(record[0], 0xFE);
    ASSERT_EQ(record[1], 0x38);
    load(record);
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 4u);
}

TEST_F(RunLoopTest, TerminatingThreadWithoutNextOpReturnsWithoutFetching) {
    load({0x40});
    kernel.thread->terminating.fetch_or(1);
    cpu->nextOp = nullptr;
    cpu->run();
    EXPECT_EQ(cpu->nextOp, nullptr);
    EXPECT_EQ(cpu->eip, CODE);
    EXPECT_EQ(memory->getDecodedOp(CODE), nullptr);
}

// The thread loop looks at the thread's end and stop before each pass; an end or a stop raised
// after that look (its flag, then the yield) meets the pass with the yield up. The pass must go
// back to the loop before any guest code: run on, a thread in a loop would spin forever, ended or
// stopped, since only the cleared yield would have taken it back.
TEST_F(RunLoopTest, APassThatFindsAYieldRequestRunsNothingAndTakesIt) {
    load({0x40, 0x40});  // inc eax; inc eax
    ASSERT_NE(cpu->getOp(CODE, 0), nullptr);
    cpu->nextOp = cpu->getOp(CODE, 0);
    cpu->requestYield();
    cpu->run();
    EXPECT_EQ(cpu->reg[0], 0u);
    EXPECT_EQ(cpu->eip, CODE);
    EXPECT_EQ(cpu->yield.load(), 0);
    // Taken once: the next pass runs.
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 2u);
}

TEST_F(RunLoopTest, BlockDecodedIn16BitModeIsNotReusedIn32BitMode) {
    load({0x40, 0x40});
    cpu->setIsBig(0);
    cpu->seg[CS].address = CODE;
    cpu->eip = 0;
    DecodedOp* narrow = cpu->getNextOp(0);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->decodedBig, 0);
    cpu->setIsBig(1);
    cpu->seg[CS].address = 0;
    cpu->eip = CODE;
    DecodedOp* wide = cpu->getNextOp(0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->decodedBig, 1);
}

TEST_F(RunLoopTest, BranchToNonExecutableAddressRaisesTheFetchFault) {
    load({0xE9, 0x00, 0x10, 0x00, 0x00});  // jmp +0x1000: unmapped
    EXPECT_FALSE(run());
    ASSERT_FALSE(kernel.signals.empty());
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(kernel.signals[0].address, CODE + 5 + 0x1000);
}

TEST_F(RunLoopTest, CodeRewrittenAfterTheFirstJumpRunsAfresh) {
    // jmp short +0 (to the target), target: mov eax, 1; jmp back to a second pass is driven by hand
    load({0xEB, 0x00, 0xB8, 1, 0, 0, 0});
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 1u);
    kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory->writeb(CODE + 3, 2);  // mov eax, 2
    cpu->eip = CODE;
    cpu->nextOp = nullptr;
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 2u);
}

TEST_F(RunLoopTest, FaultingInstructionLeavesRegistersAndFlagsUntouched) {
    // add eax, 1 (flags of an add); add ebx, [0x300000] (unmapped)
    load({0x83, 0xC0, 0x01, 0x03, 0x1D, 0x00, 0x00, 0x30, 0x00});
    cpu->reg[0] = 0x7FFFFFFF;
    cpu->reg[3] = 5;
    EXPECT_FALSE(run());
    EXPECT_TRUE(faulted);
    ASSERT_EQ(signalEips.size(), 1u);
    EXPECT_EQ(signalEips[0], CODE + 3);
    EXPECT_EQ(cpu->reg[3], 5u);
    EXPECT_EQ(cpu->lazyFlagsIndex, lazyAdd32);
    EXPECT_TRUE(cpu->getOF());
}

// The ways into a block that follows a piece of code: direct branches (taken or not, fused with
// a compare or not) and a block end, each of which keeps the op it leads to.
struct LinkWay {
    const char* name;
    std::vector<U8> lead;  // runs into the target, which follows it
    bool targetFirst;      // the target is decoded first, so the lead's block ends at it
};
const LinkWay LINK_WAYS[] = {
    {"jmp short", {0xEB, 0x00}, false},
    {"jmp near", {0xE9, 0, 0, 0, 0}, false},
    {"call", {0xE8, 0, 0, 0, 0}, false},
    {"jz taken", {0x31, 0xC0, 0x74, 0x00}, false},  // xor eax,eax first
    {"jnz not taken", {0x31, 0xC0, 0x75, 0x00}, false},
    {"cmp+jz taken", {0x39, 0xC0, 0x74, 0x00}, false},  // a fused pair
    {"cmp+jnz not taken", {0x39, 0xC0, 0x75, 0x00}, false},
    {"loop taken", {0xB9, 2, 0, 0, 0, 0xE2, 0x00}, false},
    {"loop not taken", {0xB9, 1, 0, 0, 0, 0xE2, 0x00}, false},
    {"block end", {0x90, 0x90}, true},
};

// For each way: the target block is rewritten, its array goes back to the pool and is taken by a
// block elsewhere, and then the way runs again. It must reach the new code, not the array's new
// owner.
TEST_F(RunLoopTest, EveryWayIntoARewrittenBlockReachesItsNewCode) {
    constexpr U32 SIZE = 0x80;
    constexpr U32 OTHER = 0x40;   // a block of the target's size, decoded after the rewrite
    constexpr U32 REUSER = 0x60;  // the next such block, which takes the target's array
    // mov eax,value; jmp to the end
    auto piece = [](U32 offset, U8 value) {
        return join({{0xB8, value, 0, 0, 0, 0xE9}, le32(SIZE - (offset + 10))});
    };
    auto runFrom = [this](U32 address) {
        cpu->eip = address;
        cpu->nextOp = nullptr;
        cpu->reg[0] = 0;
        return run();
    };
    for (const LinkWay& way : LINK_WAYS) {
        SCOPED_TRACE(way.name);
        memory->removeCode(CODE, 0x100, false);
        U32 target = static_cast<U32>(way.lead.size());
        std::vector<U8> code(SIZE, 0x90);
        std::copy(way.lead.begin(), way.lead.end(), code.begin());
        for (auto [offset, value] : {std::pair<U32, U8>{target, 1}, {OTHER, 3}, {REUSER, 4}}) {
            std::vector<U8> bytes = piece(offset, value);
            std::copy(bytes.begin(), bytes.end(), code.begin() + offset);
        }
        load(code);
        kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        if (way.targetFirst) {
            ASSERT_NE(cpu->getOp(CODE + target, 0), nullptr);
        }
        // The second run finds the target decoded and links to it.
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(runFrom(CODE));
            EXPECT_EQ(cpu->reg[0], 1u);
        }
        DecodedOp* oldTarget = memory->getDecodedOp(CODE + target);
        ASSERT_NE(oldTarget, nullptr);

        std::vector<U8> rewritten = piece(target, 2);
        memory->memcpy(CODE + target, rewritten.data(), static_cast<U32>(rewritten.size()));
        ASSERT_TRUE(runFrom(CODE + OTHER));
        EXPECT_EQ(cpu->reg[0], 3u);
        ASSERT_TRUE(runFrom(CODE + REUSER));
        EXPECT_EQ(cpu->reg[0], 4u);
        ASSERT_EQ(memory->getDecodedOp(CODE + REUSER), oldTarget) << "the target's array was not reused";

        ASSERT_TRUE(runFrom(CODE));
        EXPECT_EQ(cpu->reg[0], 2u);
    }
}

// A way whose target was decoded again in the other mode leaves for the run loop, which decodes
// it in the CPU's mode. The target: mov ax,1; inc eax; inc eax (EAX 3) in 32-bit code,
// mov eax,0x40400001 in 16-bit code.
TEST_F(RunLoopTest, AWayIntoCodeDecodedInTheOtherModeRunsItInItsOwn) {
    const std::vector<U8> both = {0x66, 0xB8, 0x01, 0x00, 0x40, 0x40};
    for (const LinkWay& way : LINK_WAYS) {
        SCOPED_TRACE(way.name);
        memory->removeCode(CODE, 0x100, false);
        U32 target = static_cast<U32>(way.lead.size());
        load(join({way.lead, both}));
        if (way.targetFirst) {
            ASSERT_NE(cpu->getOp(CODE + target, 0), nullptr);
        }
        // The second run finds the target decoded and links to it.
        for (int i = 0; i < 2; i++) {
            cpu->eip = CODE;
            cpu->nextOp = nullptr;
            cpu->reg[0] = 0;
            ASSERT_TRUE(run());
            EXPECT_EQ(cpu->reg[0], 3u);
        }

        // A CPU in 16-bit code decodes the target again.
        cpu->setIsBig(0);
        cpu->seg[CS].address = CODE;
        cpu->eip = target;
        DecodedOp* narrow = cpu->getNextOp(0);
        ASSERT_NE(narrow, nullptr);
        ASSERT_EQ(memory->getDecodedOp(CODE + target), narrow);
        ASSERT_EQ(narrow->decodedBig, 0);

        cpu->setIsBig(1);
        cpu->seg[CS].address = 0;
        cpu->eip = CODE;
        cpu->nextOp = nullptr;
        cpu->reg[0] = 0;
        ASSERT_TRUE(run());
        EXPECT_EQ(cpu->reg[0], 3u);
    }
}

// A chain of 100,000 ops in one pass on a 256 KiB host stack: the tail calls must not grow it.
struct ChainRun {
    InterpreterTest* test;
};

void* runChain(void* argument) {
    InterpreterTest* test = static_cast<ChainRun*>(argument)->test;
    ChangeThread running(test->kernel.thread.get());
    test->cpu->run();
    return nullptr;
}

class ChainTest : public InterpreterTest {
public:
    void TestBody() override {}
};

TEST(LongChainTest, HundredThousandOpsRunInOnePassOnASmallStack) {
    ChainTest test;
    constexpr U32 OPS = 100000;
    constexpr U32 BLOCK = 500;
    std::vector<U8> code(OPS, 0x40);  // inc eax
    test.load(code);
    // Blocks decoded from the end backwards each link to the one after them, so the whole run is
    // one chain that never returns to the run loop.
    for (U32 at = OPS; at >= BLOCK; at -= BLOCK) {
        ASSERT_NE(test.cpu->getOp(InterpreterTest::CODE + at - BLOCK, 0), nullptr);
    }
    U32 linked = 0;
    for (DecodedOp* op = test.cpu->getOp(InterpreterTest::CODE, 0); op;) {
        if (op->inst == Instruction::done) {
            op = test.kernel.memory->getDecodedOp(op->address);
            continue;
        }
        if (op->inst != Instruction::inc32_reg) {
            break;
        }
        linked++;
        op++;
    }
    ASSERT_EQ(linked, OPS);
    test.cpu->nextOp = nullptr;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    ChainRun chain{&test};
    pthread_t host;
    ASSERT_EQ(pthread_create(&host, &attributes, runChain, &chain), 0);
    pthread_join(host, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(test.cpu->reg[0], OPS);
    ASSERT_EQ(test.signalEips.size(), 1u);  // the closing UD2
    EXPECT_EQ(test.signalEips[0], InterpreterTest::CODE + OPS);
}

}  // namespace
