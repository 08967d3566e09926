#ifndef ZEMBREL_SOFTMMU_BNATIVEHEAP_H
#define ZEMBREL_SOFTMMU_BNATIVEHEAP_H

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "util/types.h"

// The host-memory heap of one address space. Nothing allocates from it in this system; only
// its release operations exist, and they run when the address space's data is destroyed.
class BNativeHeap {
public:
    static constexpr U32 REGION_SIZE = 65536;
    // Gives host memory back; the platform's release, replaceable so tests can watch it.
    typedef void (*ReleaseFunction)(void* address, U64 length);
    static ReleaseFunction releaseFunction;

    BNativeHeap() = default;
    ~BNativeHeap();
    BNativeHeap(const BNativeHeap&) = delete;
    BNativeHeap& operator=(const BNativeHeap&) = delete;

    // Releases every region, large block and sized block and forgets every free block.
    void freeAll();

    std::recursive_mutex mutex;
    // Guarded by mutex.
    std::vector<U8*> regions;                                // 64 KiB each
    std::unordered_map<U32, std::deque<U8*>> freeBlocks;     // by block size
    std::unordered_map<U8*, U32> largeBlocks;                // host address to size
    std::vector<U8*> sizedBlocks;                            // the first u32 holds the size
};

#endif
