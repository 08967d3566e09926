#ifndef ZEMBREL_KERNEL_BHEAP_H
#define ZEMBREL_KERNEL_BHEAP_H

#include <vector>

#include "util/types.h"

class KMemory;
class KThread;

// A small guest heap for blocks the kernel hands to the guest (structures and strings returned
// by the X server, gathered netlink messages). Power-of-two classes of 16 to 4096 bytes are
// carved out of anonymous pages; anything larger is a mapping of its own. Every block starts
// with a u32 header: the class (0 to 8) of a small block, the mapping's length of a large one.
// The caller's address is 4 bytes past the block. Not locked: KProcess::heapMutex serialises it.
class BHeap {
public:
    static constexpr U32 CLASS_COUNT = 9;
    static constexpr U32 SMALLEST_BLOCK = 16;
    static constexpr U32 LARGEST_SMALL_BLOCK = 4096;
    static constexpr U32 HEADER_SIZE = 4;
    // Private anonymous memory placed from 3 GiB up, away from the guest's own allocations.
    static constexpr U32 MAP_FLAGS = 0x80000022;
    static constexpr U32 PROT_READ_WRITE = 3;

    // A block of at least length usable bytes that reads as zeros; 0 when no guest memory could
    // be mapped or the length cannot be satisfied in the 32-bit space.
    U32 alloc(KMemory* memory, KThread* thread, U32 length);
    // Trusts the header: a foreign address or a second free is not detected. 0 is ignored.
    void free(KMemory* memory, U32 address);
    // Unmaps every page of small blocks; large blocks stay until the address space goes.
    void freeAll(KMemory* memory);

    // Free blocks of each class, handed out last in, first out.
    std::vector<U32> freeLists[CLASS_COUNT];
    // The pages mapped for small blocks.
    std::vector<U32> pages;
};

#endif
