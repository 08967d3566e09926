/*
 * Gives a heap's host memory back through releaseFunction and empties the lists under the mutex,
 * so that a repeated freeAll, as from the destructor, releases nothing twice.
 */
#include "emulation/softmmu/bnativeheap.h"

#include <cstring>

#include "platform/linux/platform.h"

BNativeHeap::ReleaseFunction BNativeHeap::releaseFunction = Platform::releaseNativeMemory;

BNativeHeap::~BNativeHeap() {
    freeAll();
}

void BNativeHeap::freeAll() {
    std::scoped_lock lock(mutex);
    for (U8* region : regions) {
        releaseFunction(region, REGION_SIZE);
    }
    regions.clear();
    freeBlocks.clear();
    for (const auto& [block, size] : largeBlocks) {
        releaseFunction(block, size);
    }
    largeBlocks.clear();
    for (U8* block : sizedBlocks) {
        U32 size;
        // The size lies inside the block itself, so it is copied out before the block goes.
        std::memcpy(&size, block, sizeof(size));
        releaseFunction(block, size);
    }
    sizedBlocks.clear();
}
