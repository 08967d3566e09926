#include <gtest/gtest.h>

#include <mutex>

#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/common/decoder.h"
#include "emulation/softmmu/soft_mmu.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

TEST_CPU_ALLOCATOR

namespace {

constexpr U32 CODE = 0x08048000;

// Guest memory with this system's cache behind it, and the thread's CPU as the decoder's source.
class CacheInGuestMemory : public testing::Test {
protected:
    static void SetUpTestSuite() { installDecodedOpCache(); }
    static void TearDownTestSuite() { KMemoryData::codeCacheFactory = nullptr; }

    // NOP; MOV EAX, 1; NOP; RET in a writable and executable page.
    void SetUp() override {
        kernel.map(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        const U8 code[] = {0x90, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x90, 0xC3};
        kernel.memory->memcpy(CODE, code, sizeof(code));
    }

    DecodedOp* decodeAndStore(U32 address, U32& ops) {
        std::scoped_lock lock(*kernel.memory);
        U32 bytes;
        DecodedOp* first = decodeBlock(kernel.cpu, address, true, ops, bytes, 0xFFFFFFFF);
        if (first) {
            kernel.memory->addCode_nolock(address, bytes, first, ops);
        }
        return first;
    }

    TestKernel kernel;
};

TEST_F(CacheInGuestMemory, StoresBlocksAndDropsCodeThatTheGuestWrites) {
    U32 ops;
    DecodedOp* first = decodeAndStore(CODE, ops);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ops, 4u);
    DecodedOp* mov = first->next.load();
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE), first);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE + 1), mov);
    EXPECT_EQ(mov->inst, Instruction::movr32);
    // The CPU ends a further block where this one starts.
    EXPECT_FALSE(kernel.cpu->shouldContinue(CODE + 1));

    // The thread runs in the address space: removed ops wait for it.
    kernel.memory->synchronizeDecodedOpCache(kernel.cpu, 1);
    U32 epoch = kernel.cpu->codeEpoch.load();
    EXPECT_NE(epoch, 0u);

    // Rewriting the MOV's immediate removes it; the NOP before it now leaves the chain.
    kernel.memory->writeb(CODE + 3, 0x02);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE + 1), nullptr);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE), first);
    EXPECT_EQ(first->next.load(), DecodedOp::allocDone());
    EXPECT_EQ(mov->imm, 1u) << "freed while the thread may still run it";
    EXPECT_FALSE(kernel.memory->isAddressDynamic(CODE + 3, 1));

    // Once the thread has passed the new epoch, the next change frees the op.
    kernel.memory->synchronizeDecodedOpCache(kernel.cpu, epoch + 1);
    DecodedOp* again = decodeAndStore(CODE + 1, ops);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->imm, 0x201u);
    EXPECT_EQ(mov->imm, 0u) << "still parked after every CPU passed";
    kernel.memory->threadCleanup(kernel.thread->id);
    EXPECT_EQ(kernel.cpu->codeEpoch.load(), 0u);
}

TEST_F(CacheInGuestMemory, DecodesNothingWithoutExecutePermission) {
    kernel.protect(CODE, 0x1000, PAGE_READ);
    U32 ops;
    EXPECT_EQ(decodeAndStore(CODE, ops), nullptr);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE), nullptr);
}

TEST_F(CacheInGuestMemory, EndsABlockBeforeAnInstructionOnAnUnexecutablePage) {
    // MOV EAX, imm32 starting 3 bytes before a readable page without execute permission.
    kernel.map(CODE + 0x1000, 0x1000, PAGE_READ);
    const U8 code[] = {0x90, 0x90, 0xB8, 0x01, 0x02};
    kernel.memory->memcpy(CODE + 0xFFB, code, sizeof(code));
    U32 ops;
    DecodedOp* first = decodeAndStore(CODE + 0xFFB, ops);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ops, 2u);
    // The block is terminated: running on from the second NOP returns to the run loop, which
    // raises the fetch fault.
    EXPECT_EQ(first->next.load()->next.load(), DecodedOp::allocDone());
    EXPECT_EQ(decodeAndStore(CODE + 0xFFD, ops), nullptr);
}

}  // namespace
