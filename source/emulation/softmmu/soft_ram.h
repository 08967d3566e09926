#ifndef ZEMBREL_SOFTMMU_SOFT_RAM_H
#define ZEMBREL_SOFTMMU_SOFT_RAM_H

#include <atomic>

#include "util/types.h"

// The host RAM page pool shared by every address space, the mapped-file cache and System V
// shared memory. A RamPage is a host page number (host address / 4096); 0 means none.
typedef U64 RamPage;

// A zeroed pool page with use count 1.
RamPage ramPageAlloc();
// Registers caller-owned, 4096-aligned host memory with use count 1; it never joins the pool.
RamPage ramPageAllocNative(void* pointer);
void ramPageRetain(RamPage page);
// At count 0 a pool page returns to the free stack and a native page is forgotten. 0 is ignored.
void ramPageRelease(RamPage page);
// Drops one use unless it is the last; false leaves the count as it was.
bool ramPageReleaseUnlessLast(RamPage page);
U32 ramPageUseCount(RamPage page);
void ramPageMarkSystem(RamPage page, bool system);
// Frees every chunk and forgets every record; only at system teardown.
void shutdownRam();
// The pool has no linear-memory mode; kept for the system's start-up call.
bool ramPageConfigureLinearMemory(bool enabled);

inline U8* ramPageToHost(RamPage page) {
    return reinterpret_cast<U8*>(static_cast<uintptr_t>(page) << 12);
}

// Pool statistic shown in the window title (times 4 KiB). Guarded by ramMutex for writes;
// atomic so the main loop can read it without the lock.
extern std::atomic<U32> allocatedRamPages;

// Host bytes reserved by the pool's chunks (never returned before shutdown).
U64 ramPoolHostBytes();

#endif
