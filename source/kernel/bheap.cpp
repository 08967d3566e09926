#include "kernel/bheap.h"

#include <bit>

#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/syscalls/kernelcalls.h"

namespace {

// The largest request whose block, header included and rounded up to pages, still fits in u32.
constexpr U32 LONGEST_REQUEST = 0xFFFFFFFFu - (K_PAGE_SIZE + BHeap::HEADER_SIZE - 1);

// A mapping of the heap's kind, or 0 when the address space has no room.
U32 mapHeapMemory(KThread* thread, U32 length) {
    S32 result = syscall_mmap(thread, 0, length, BHeap::PROT_READ_WRITE, BHeap::MAP_FLAGS, -1, 0);
    if (result < 0 && result >= -4095) {
        return 0;
    }
    return static_cast<U32>(result);
}

}  // namespace

U32 BHeap::alloc(KMemory* memory, KThread* thread, U32 length) {
    // A length near 2^32 would wrap the block size and hand out a block smaller than asked for.
    if (length > LONGEST_REQUEST) {
        return 0;
    }
    U32 needed = length + HEADER_SIZE;
    if (needed > LARGEST_SMALL_BLOCK) {
        U32 size = (length + K_PAGE_SIZE + HEADER_SIZE - 1) & ~K_PAGE_MASK;
        U32 block = mapHeapMemory(thread, size);
        if (!block) {
            return 0;
        }
        memory->writed(block, size);
        return block + HEADER_SIZE;
    }
    U32 blockSize = std::bit_ceil(needed < SMALLEST_BLOCK ? SMALLEST_BLOCK : needed);
    U32 sizeClass = static_cast<U32>(std::countr_zero(blockSize)) - 4;
    std::vector<U32>& list = freeLists[sizeClass];
    if (list.empty()) {
        U32 page = mapHeapMemory(thread, K_PAGE_SIZE);
        if (!page) {
            return 0;
        }
        pages.push_back(page);
        for (U32 block = page; block < page + K_PAGE_SIZE; block += blockSize) {
            memory->writed(block, sizeClass);
            list.push_back(block + HEADER_SIZE);
        }
    }
    U32 address = list.back();
    list.pop_back();
    return address;
}

void BHeap::free(KMemory* memory, U32 address) {
    if (!address) {
        return;
    }
    U32 header = memory->readd(address - HEADER_SIZE);
    if (header >= CLASS_COUNT) {
        memory->unmap(address - HEADER_SIZE, header);
        return;
    }
    // Cleared now, so that every block handed out reads as zeros like a fresh page.
    memory->memset(address, 0, (SMALLEST_BLOCK << header) - HEADER_SIZE);
    freeLists[header].push_back(address);
}

void BHeap::freeAll(KMemory* memory) {
    for (U32 page : pages) {
        memory->unmap(page, K_PAGE_SIZE);
    }
    for (std::vector<U32>& list : freeLists) {
        list.clear();
    }
    pages.clear();
}
