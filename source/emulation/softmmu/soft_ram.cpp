/*
 * Hands out 4 KiB pages of host memory and counts their uses. Pool pages are cut from 64-page
 * chunks and pass between callers and a free stack: ramPageAlloc takes one with count 1, and the
 * release that brings the count to 0 puts it back. Native pages share the table of records but not
 * the stack.
 */
#include "emulation/softmmu/soft_ram.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "util/log.h"
#include "util/neverdestroyed.h"

namespace {

constexpr U32 PAGE_SIZE = 4096;
constexpr U32 CHUNK_PAGES = 64;  // 256 KiB chunks

// useCount has 14 bits and so holds 0 to 16383; the masks 0x3FFF below match that width.
struct RamInfo {
    U16 useCount : 14;
    U16 native : 1;
    U16 system : 1;
};
static_assert(sizeof(RamInfo) == 2);

// The pool lives for the whole process: guest threads may still touch RAM while static
// destructors run at exit, so the pool is never destroyed (and its chunks stay reachable).
struct Pool {
    Pool() { refCounts.max_load_factor(1.0f); }
    // The innermost lock of guest memory: nothing else is taken while it is held.
    std::recursive_mutex ramMutex;
    // Records are never erased before shutdownRam. The fields below are guarded by ramMutex.
    std::unordered_map<RamPage, RamInfo> refCounts;
    std::vector<RamPage> freeIndexes;   // last in, first out
    std::vector<void*> allocatedPages;  // host chunks
};

NeverDestroyed<Pool> storage;
Pool& pool = storage.get();
std::recursive_mutex& ramMutex = pool.ramMutex;
std::vector<RamPage>& freeIndexes = pool.freeIndexes;
std::vector<void*>& allocatedPages = pool.allocatedPages;

std::unordered_map<RamPage, RamInfo>& refCounts() {
    return pool.refCounts;
}

RamPage hostToRamPage(const void* p) {
    return static_cast<RamPage>(reinterpret_cast<uintptr_t>(p) >> 12);
}

// The caller holds ramMutex. Zeroing here covers recycled pages, which still carry their last
// user's bytes.
RamPage handOut(RamPage page) {
    RamInfo& info = refCounts()[page];
    info.useCount = 1;
    std::memset(ramPageToHost(page), 0, PAGE_SIZE);
    allocatedRamPages++;
    return page;
}

}  // namespace

std::atomic<U32> allocatedRamPages{0};

RamPage ramPageAlloc() {
    std::scoped_lock lock(ramMutex);
    while (!freeIndexes.empty()) {
        RamPage page = freeIndexes.back();
        freeIndexes.pop_back();
        // A page retained and released while on the stack is there twice: the first pop hands it
        // out, the second finds count 1 and drops the entry.
        if (refCounts()[page].useCount == 0) {
            return handOut(page);
        }
    }
    void* chunk = std::aligned_alloc(PAGE_SIZE, PAGE_SIZE * CHUNK_PAGES);
    if (!chunk) {
        kpanic("ramPageAlloc: the host has no memory for another RAM chunk");
    }
    allocatedPages.push_back(chunk);
    RamPage first = hostToRamPage(chunk);
    // Page 0 of the chunk goes to the caller, so pages 1 to 63 are stacked and the next call gets
    // page 63.
    for (U32 i = 1; i < CHUNK_PAGES; i++) {
        freeIndexes.push_back(first + i);
        refCounts()[first + i];
        allocatedRamPages++;
    }
    return handOut(first);
}

RamPage ramPageAllocNative(void* pointer) {
    // The shift in hostToRamPage drops the low 12 bits: 0x5010 would become page 5, whose host
    // address is 0x5000.
    if (reinterpret_cast<uintptr_t>(pointer) & (PAGE_SIZE - 1)) {
        kpanic("ramPageAllocNative must be aligned to a page");
    }
    std::scoped_lock lock(ramMutex);
    RamPage page = hostToRamPage(pointer);
    RamInfo& info = refCounts()[page];
    info.useCount = 1;
    info.native = 1;
    return page;
}

void ramPageRetain(RamPage page) {
    std::scoped_lock lock(ramMutex);
    RamInfo& info = refCounts()[page];
    info.useCount = (info.useCount + 1) & 0x3FFF;
}

void ramPageRelease(RamPage page) {
    if (!page) {
        return;
    }
    std::scoped_lock lock(ramMutex);
    RamInfo& info = refCounts()[page];
    U32 old = info.useCount;
    info.useCount = (old - 1) & 0x3FFF;
    if (old == 1) {
        // Native memory belongs to the caller, so its record is only zeroed; on the free stack it
        // would be handed out as pool memory.
        if (info.native) {
            info = RamInfo{};
        } else {
            freeIndexes.push_back(page);
            allocatedRamPages--;
        }
    }
}

bool ramPageReleaseUnlessLast(RamPage page) {
    std::scoped_lock lock(ramMutex);
    RamInfo& info = refCounts()[page];
    // Test and decrement share one lock hold, so of two callers at count 2 one gets true and the
    // other false.
    if (info.useCount <= 1) {
        return false;
    }
    info.useCount = info.useCount - 1;
    return true;
}

U32 ramPageUseCount(RamPage page) {
    std::scoped_lock lock(ramMutex);
    return refCounts()[page].useCount;
}

void ramPageMarkSystem(RamPage page, bool system) {
    std::scoped_lock lock(ramMutex);
    refCounts()[page].system = system ? 1 : 0;
}

void shutdownRam() {
    std::scoped_lock lock(ramMutex);
    refCounts().clear();
    // Only chunks are freed, not native memory. Pool page numbers still held dangle from here on.
    for (void* chunk : allocatedPages) {
        std::free(chunk);
    }
    allocatedPages.clear();
    freeIndexes.clear();
    allocatedRamPages = 0;
}

bool ramPageConfigureLinearMemory(bool enabled) {
    return enabled;
}

U64 ramPoolHostBytes() {
    std::scoped_lock lock(ramMutex);
    return static_cast<U64>(allocatedPages.size()) * PAGE_SIZE * CHUNK_PAGES;
}
