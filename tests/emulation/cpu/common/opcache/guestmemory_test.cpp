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

void linkStandIn(CPU*, DecodedOp*) {}
void removedStandIn(CPU*, DecodedOp*) {}

// Guest memory with this system's cache behind it, and the thread's CPU as the decoder's source.
class CacheInGuestMemory : public testing::Test {
protected:
    static void SetUpTestSuite() { installDecodedOpCache(); }
    static void TearDownTestSuite() { KMemoryData::codeCacheFactory = nullptr; }

    // NOP; MOV EAX, 1; NOP; RET in a writable and executable page.
    void SetUp() override {
        DecodedOp::setExitHandlers(linkStandIn, removedStandIn);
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
    DecodedOp* mov = &first[1];
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE), first);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE + 1), mov);
    EXPECT_EQ(mov->inst, Instruction::movr32);
    // The CPU ends a further block where this one starts.
    EXPECT_FALSE(kernel.cpu->shouldContinue(CODE + 1));

    // The thread runs in the address space: removed ops wait for it.
    kernel.memory->synchronizeDecodedOpCache(kernel.cpu, 1);
    U32 epoch = kernel.cpu->codeEpoch.load();
    EXPECT_NE(epoch, 0u);

    // Rewriting the MOV's immediate removes it; the NOP before it runs into it and leaves there.
    DecodedOp::releaseBlock(DecodedOp::allocBlock(1));  // so that the next decode takes a free block
    U32 free = DecodedOp::freeBlockCount();
    kernel.memory->writeb(CODE + 3, 0x02);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE + 1), nullptr);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE), first);
    EXPECT_EQ(mov->handler(), removedStandIn);
    EXPECT_FALSE(kernel.memory->isAddressDynamic(CODE + 3, 1));

    // Once the thread has passed the new epoch, the next change gives the MOV up; its block
    // stays while the rest of it is cached.
    kernel.memory->synchronizeDecodedOpCache(kernel.cpu, epoch + 1);
    DecodedOp* again = decodeAndStore(CODE + 1, ops);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->imm, 0x201u);
    EXPECT_EQ(DecodedOp::freeBlockCount(), free - 1);
    EXPECT_EQ(mov->imm, 1u) << "the block went back to the pool with ops of it still cached";
    // Removing the rest frees it once the thread has passed again.
    kernel.memory->removeCode(CODE, 0x1000, false);
    kernel.memory->synchronizeDecodedOpCache(kernel.cpu, kernel.cpu->codeEpoch.load() + 2);
    kernel.memory->threadCleanup(kernel.thread->id);
    EXPECT_EQ(DecodedOp::freeBlockCount(), free + 1) << "both blocks back in the pool";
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
    // The block's link op is at the instruction that was not decoded; nothing is cached there,
    // so running on from the second NOP returns to the run loop, which raises the fetch fault.
    EXPECT_EQ(first[2].inst, Instruction::done);
    EXPECT_EQ(first[2].address, CODE + 0xFFD);
    EXPECT_EQ(kernel.memory->getDecodedOp(CODE + 0xFFD), nullptr);
    EXPECT_EQ(decodeAndStore(CODE + 0xFFD, ops), nullptr);
}

}  // namespace
