// The host-memory heap of an address space gives back every region and block it records, each
// with its own size, when it is emptied and when the address space goes.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>

#include "emulation/softmmu/bnativeheap.h"
#include "support/testkernel/testkernel.h"

namespace {

class NativeHeap : public ::testing::Test {
protected:
    void SetUp() override {
        released().clear();
        BNativeHeap::releaseFunction = [](void* address, U64 length) {
            released()[static_cast<U8*>(address)] += length;
            munmap(address, length);
        };
    }
    void TearDown() override { BNativeHeap::releaseFunction = original; }

    static std::map<U8*, U64>& released() {
        static std::map<U8*, U64> calls;
        return calls;
    }
    static U8* hostBlock(U32 length) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<U8*>(p);
    }
    // Fills a heap with two regions, a free block, a large block and a sized block; answers
    // what each should be released with.
    static std::map<U8*, U64> fill(BNativeHeap& heap) {
        std::map<U8*, U64> expected;
        for (int i = 0; i < 2; i++) {
            U8* region = hostBlock(BNativeHeap::REGION_SIZE);
            heap.regions.push_back(region);
            expected[region] = BNativeHeap::REGION_SIZE;
        }
        heap.freeBlocks[64].push_back(heap.regions[0]);  // lies in a region: not released itself
        U8* large = hostBlock(3 * 4096);
        heap.largeBlocks[large] = 3 * 4096;
        expected[large] = 3 * 4096;
        U8* sized = hostBlock(2 * 4096);
        U32 size = 2 * 4096;
        std::memcpy(sized, &size, sizeof(size));
        heap.sizedBlocks.push_back(sized);
        expected[sized] = size;
        return expected;
    }

    BNativeHeap::ReleaseFunction original = BNativeHeap::releaseFunction;
};

TEST_F(NativeHeap, FreeAllReleasesEachRecordOnceWithItsSize) {
    BNativeHeap heap;
    std::map<U8*, U64> expected = fill(heap);
    heap.freeAll();
    EXPECT_EQ(released(), expected);
    EXPECT_TRUE(heap.regions.empty());
    EXPECT_TRUE(heap.freeBlocks.empty());
    EXPECT_TRUE(heap.largeBlocks.empty());
    EXPECT_TRUE(heap.sizedBlocks.empty());
    released().clear();
    heap.freeAll();  // nothing is released twice, and the destructor finds nothing either
    EXPECT_TRUE(released().empty());
}

TEST_F(NativeHeap, GoesWithTheAddressSpace) {
    std::map<U8*, U64> expected;
    {
        TestKernel kernel;
        expected = fill(getMemData(kernel.memory)->nativeHeap);
        EXPECT_TRUE(released().empty());
    }
    EXPECT_EQ(released(), expected);
}

}  // namespace
