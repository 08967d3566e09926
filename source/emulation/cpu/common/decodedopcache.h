#ifndef ZEMBREL_CPU_DECODEDOPCACHE_H
#define ZEMBREL_CPU_DECODEDOPCACHE_H

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "emulation/cpu/common/decodedop.h"
#include "emulation/softmmu/codecache.h"
#include "util/types.h"

class KThread;

// One slot of the cache: the op that starts at one guest byte address, or null. Other threads
// read slots without a lock, so they are atomics (acquire loads, release stores).
typedef std::atomic<DecodedOp*> DecodedOpSlot;

// The op slots of one guest page, one per byte address.
struct DecodedOpPageCache {
    DecodedOpSlot ops[4096] = {};
};

// Ops removed from the cache, waiting until no CPU can still be running them.
struct PendingDecodedOps {
    std::vector<DecodedOp*> ops;
    U32 epoch = 0;  // 0: still being filled, not yet eligible for freeing
};

// The decoded ops of one address space by guest byte address, with per-byte write counters
// for self-modifying code and epoch-based deferred freeing of removed ops.
//
// Locking: every operation except get, isAddressDynamic and the reads through a slot runs under
// the address space's recursive mutex, which serialises all changes. Lookups take no lock: the
// directory entries, page tables and slots are atomics. Page tables are created under one
// process-wide mutex so that lock-free readers of every cache see them whole.
class DecodedOpCache : public KCodeCache {
public:
    DecodedOpCache();
    ~DecodedOpCache() override;
    DecodedOpCache(const DecodedOpCache&) = delete;
    DecodedOpCache& operator=(const DecodedOpCache&) = delete;

    std::atomic<U32>* getCodeEpoch() override { return &codeEpoch; }
    // The op that starts at the address, or null; lock-free, creates nothing.
    DecodedOp* getOp(U32 address) override { return get(address); }
    DecodedOp* get(U32 address) const;
    // Stores a decoded block of count ops (an array from DecodedOp::allocBlock) that starts at
    // the address.
    void add(DecodedOp* first, U32 address, U32 count) override;
    // Removes every op that starts in the range or overlaps its start; counts the bytes as
    // written when a guest write is the cause. A removed op keeps its place in its block's
    // array with the removed-op handler, which leaves for the run loop, until every CPU has
    // passed the removal's epoch; the array goes back to the pool after its last op.
    void remove(U32 address, U32 length, bool fromWrite) override;
    // Reserves everything the removal of the ranges needs, so that remove allocates nothing
    // until finishPreparedRemove. Throws std::bad_alloc without a guest thread and
    // std::length_error when the reservation is impossible; nothing changes then.
    void prepareRemoveRanges(const std::vector<KCodeRange>& ranges) override;
    void finishPreparedRemove() override;

    // The CPU's epoch bounds the freeing of parked ops from now on; it receives the current
    // epoch. A CPU without a thread is fatal.
    void registerThread(CPU* cpu) override;
    // The yield flag, when given, is raised at every new epoch.
    void registerThread(U32 threadId, std::atomic<U32>* cpuCodeEpoch, std::atomic<U8>* cpuYield = nullptr);
    void threadCleanup(U32 threadId) override;
    void reclaimPendingDeallocs();

    bool isAddressDynamic(U32 address, U32 length) override;
    void clearPageWriteCounts(U32 page) override;

    // Returns every op to the pool and forgets every CPU; used at execve and destruction.
    void clear() override;
    void removeAll();

    // Advanced each time ops are parked; every CPU of the address space points here.
    std::atomic<U32> codeEpoch{1};
    U32 advanceCodeEpoch() override;

    static constexpr U8 MAX_WRITE_COUNT = 255;

private:
    struct PageTable {
        std::atomic<DecodedOpPageCache*> pages[1024] = {};
    };
    struct WriteCounts {
        std::atomic<U8> counts[4096] = {};
    };
    struct WriteCountTable {
        std::atomic<WriteCounts*> pages[1024] = {};
    };

    // The page's slots, or null; lock-free, creates nothing.
    DecodedOpPageCache* findPageCache(U32 page) const;
    DecodedOpPageCache* getPageCache(U32 page, bool create);
    WriteCounts* getWriteCounts(U32 page, bool create);
    // Parks the ops that start before the address and reach into it.
    void removeOverlapping(U32 address);
    // Parks a removed op: its handler becomes the removed-op handler.
    void park(DecodedOp* op);
    PendingDecodedOps& parkingOwner();
    std::vector<DecodedOp*>& parkingList();
    bool everyCpuPassed(U32 epoch) const;
    // Counts the ops that removing the range would park.
    U64 countOpsToRemove(U32 address, U32 length) const;

    PageTable emptyTable;  // target of every unused directory entry; never written
    std::atomic<PageTable*> directory[1024];
    std::atomic<WriteCountTable*> writeDirectory[1024] = {};
    // Storage of the tables above; guarded by the process-wide table mutex (page tables) or the
    // address-space lock (write counts).
    std::vector<std::unique_ptr<PageTable>> ownedTables;
    std::vector<std::unique_ptr<DecodedOpPageCache>> ownedPages;
    std::vector<std::unique_ptr<WriteCountTable>> ownedWriteTables;
    std::vector<std::unique_ptr<WriteCounts>> ownedWriteCounts;

    struct RegisteredCpu {
        std::atomic<U32>* epoch;
        std::atomic<U8>* yield;  // may be null
    };
    // Guarded by the address-space lock.
    std::map<U32, RegisteredCpu> registeredCpus;
    // Parked ops by the guest thread that removed them (null: removed outside a guest thread).
    std::map<const KThread*, PendingDecodedOps> pendingOps;
    PendingDecodedOps* batchList = nullptr;
};

// Makes new address spaces keep their decoded code in a DecodedOpCache. Called once at start-up,
// before the first address space is created.
void installDecodedOpCache();

#endif
