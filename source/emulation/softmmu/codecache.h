#ifndef ZEMBREL_SOFTMMU_CODECACHE_H
#define ZEMBREL_SOFTMMU_CODECACHE_H

#include <atomic>
#include <memory>
#include <vector>

#include "emulation/cpu/common/decodeblockcallback.h"
#include "util/types.h"

class CPU;
class DecodedOp;

struct KCodeRange {
    U32 address;
    U32 length;
};

// What guest memory needs of the decoded-op cache of its address space. The CPU core's cache
// implements it; memory only forwards to it, so that the page kinds know nothing of ops.
class KCodeCache {
public:
    virtual ~KCodeCache() = default;

    // The atomic epoch the CPUs of the address space synchronise to.
    virtual std::atomic<U32>* getCodeEpoch() = 0;
    // Moves the epoch on and asks every registered CPU to leave its chain of ops and follow it;
    // answers the new epoch.
    virtual U32 advanceCodeEpoch() { return getCodeEpoch()->fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Lock-free look-up of the op starting at the address; creates nothing.
    virtual DecodedOp* getOp(U32 address) = 0;
    virtual void add(DecodedOp* first, U32 address, U32 count) = 0;
    virtual void remove(U32 address, U32 length, bool fromWrite) = 0;
    // Reserves what the later removal of the ranges needs; may throw.
    virtual void prepareRemoveRanges(const std::vector<KCodeRange>& ranges) = 0;
    virtual void finishPreparedRemove() = 0;
    virtual void registerThread(CPU* cpu) = 0;
    virtual void threadCleanup(U32 threadId) = 0;
    virtual bool isAddressDynamic(U32 address, U32 length) = 0;
    virtual void clearPageWriteCounts(U32 page) = 0;
    virtual void clear() = 0;
};

// Makes the cache of a new address space. Installed at start-up by the CPU core; tests install
// their own. Without one an address space keeps no decoded code.
typedef std::unique_ptr<KCodeCache> (*KCodeCacheFactory)();

#endif
