/*
 * Maps guest byte addresses to decoded ops through a two-level table, and delays the reuse of
 * removed ops until registered CPUs have moved past them. Blocks are stored op by op into page
 * slots that other threads read without a lock. A removal empties slots, parks the ops on the
 * removing thread's list, raises the code epoch and stamps the list with it. Parked ops are
 * released once no registered CPU shows an older, nonzero epoch. Changes need the address-space
 * lock held by the caller.
 */
#include "emulation/cpu/common/decodedopcache.h"

#include <mutex>
#include <new>
#include <stdexcept>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// Creation of page tables in every cache; lock-free readers of other address spaces must never
// see a half-made table.
std::recursive_mutex& pageTableMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

constexpr U32 PAGE_SIZE = 4096;
constexpr U32 LONGEST_INSTRUCTION = 16;  // bytes scanned backwards for an overlapping op

// Calls visit(page, first offset, end offset) for each page of a non-empty range, the later
// pages first; the range may end at the top of the address space.
template <typename Visit>
void forEachPageBackwards(U32 address, U32 length, Visit visit) {
    // In 64 bits a range can reach the top: 0xFFFFF000 plus 0x1000 gives 0x100000000, not 0.
    // Callers filter out length zero, for which end - 1 could wrap.
    U64 end = static_cast<U64>(address) + length;
    U64 firstPage = address >> 12;
    U64 lastPage = (end - 1) >> 12;
    // Testing before the decrement also ends the loop when firstPage is 0. Address 0x1FFE with
    // length 4 visits page 2 from 0 to 2, then page 1 from 0xFFE to 4096, end offsets excluded.
    for (U64 page = lastPage + 1; page-- > firstPage;) {
        U32 from = page == firstPage ? (address & 0xFFF) : 0;
        U32 to = page == lastPage ? static_cast<U32>(end - page * PAGE_SIZE) : PAGE_SIZE;
        visit(static_cast<U32>(page & 0xFFFFF), from, to);
    }
}

}  // namespace

DecodedOpCache::DecodedOpCache() {
    // Unused entries share one table of nulls, so lookups need no null check at the first level.
    for (auto& entry : directory) {
        entry.store(&emptyTable, std::memory_order_relaxed);
    }
}

DecodedOpCache::~DecodedOpCache() {
    clear();
}

// Address 0x08049123 has page 0x8049: its upper ten bits pick directory entry 0x20, its lower ten
// table entry 0x49.
DecodedOpPageCache* DecodedOpCache::findPageCache(U32 page) const {
    const PageTable* table = directory[page >> 10].load(std::memory_order_acquire);
    return table->pages[page & 0x3FF].load(std::memory_order_acquire);
}

DecodedOpPageCache* DecodedOpCache::getPageCache(U32 page, bool create) {
    DecodedOpPageCache* pageCache = findPageCache(page);
    if (pageCache || !create) {
        return pageCache;
    }
    std::scoped_lock lock(pageTableMutex());
    // Both levels are read again under the mutex, so a table made since the unlocked lookup is
    // reused. New objects enter their owner vector before the release store publishes them.
    PageTable* table = directory[page >> 10].load(std::memory_order_acquire);
    if (table == &emptyTable) {
        ownedTables.push_back(std::make_unique<PageTable>());
        table = ownedTables.back().get();
        directory[page >> 10].store(table, std::memory_order_release);
    }
    pageCache = table->pages[page & 0x3FF].load(std::memory_order_acquire);
    if (!pageCache) {
        ownedPages.push_back(std::make_unique<DecodedOpPageCache>());
        pageCache = ownedPages.back().get();
        table->pages[page & 0x3FF].store(pageCache, std::memory_order_release);
    }
    return pageCache;
}

// Creation takes no lock of its own and relies on the caller's address-space lock. Absent tables
// are null here, so both levels need a check.
DecodedOpCache::WriteCounts* DecodedOpCache::getWriteCounts(U32 page, bool create) {
    WriteCountTable* table = writeDirectory[page >> 10].load(std::memory_order_acquire);
    if (!table) {
        if (!create) {
            return nullptr;
        }
        ownedWriteTables.push_back(std::make_unique<WriteCountTable>());
        table = ownedWriteTables.back().get();
        writeDirectory[page >> 10].store(table, std::memory_order_release);
    }
    WriteCounts* counts = table->pages[page & 0x3FF].load(std::memory_order_acquire);
    if (!counts && create) {
        ownedWriteCounts.push_back(std::make_unique<WriteCounts>());
        counts = ownedWriteCounts.back().get();
        table->pages[page & 0x3FF].store(counts, std::memory_order_release);
    }
    return counts;
}

DecodedOp* DecodedOpCache::get(U32 address) const {
    const DecodedOpPageCache* page = findPageCache(address >> 12);
    return page ? page->ops[address & 0xFFF].load(std::memory_order_acquire) : nullptr;
}

void DecodedOpCache::add(DecodedOp* first, U32 address, U32 count) {
    getPageCache(address >> 12, true);
    reclaimPendingDeallocs();
    if (count == 0) {
        return;
    }
    // Other CPUs take ops from the slots without a lock: each op is whole before its store.
    for (U32 i = 0; i < count; i++) {
        DecodedOp* op = &first[i];
        getPageCache(address >> 12, true)->ops[address & 0xFFF].store(op, std::memory_order_release);
        // Lengths 2, 5 and 1 from 0x1000 fill slots 0x1000, 0x1002 and 0x1007. The link op lies
        // beyond count and gets no slot, matching the live count set by allocBlock.
        address += op->len;
    }
}

void DecodedOpCache::removeOverlapping(U32 address) {
    // Instructions decoded from different entry points may overlap one another, so every op
    // that reaches into the address goes, not only the nearest one before it.
    for (U32 back = 1; back <= LONGEST_INSTRUCTION; back++) {
        U32 start = address - back;
        DecodedOp* op = get(start);
        // For address 0x1005, a 5-byte op at 0x1003 reaches 0x1008 and goes, while a 2-byte op
        // there ends exactly at 0x1005 and stays.
        if (op && start + op->len > address) {
            getPageCache(start >> 12, false)->ops[start & 0xFFF].store(nullptr, std::memory_order_release);
            park(op);
        }
    }
}

// Indexing the map may allocate a new list, which a prepared batch avoids. Map elements do not
// move, so pointers to a list survive later insertions.
PendingDecodedOps& DecodedOpCache::parkingOwner() {
    return batchList ? *batchList : pendingOps[KThread::runningThread];
}

std::vector<DecodedOp*>& DecodedOpCache::parkingList() {
    return parkingOwner().ops;
}

void DecodedOpCache::park(DecodedOp* op) {
    parkingList().push_back(op);
    // A CPU that reaches the op from the one before it in its block, or from a cached target,
    // leaves for the run loop there instead.
    op->setHandler(DecodedOp::removedHandler());
    // The ops before it whose handlers would run it along with them run alone from now on.
    for (U32 back = 1; back <= DecodedOp::HANDLER_REACH && back <= op->blockIndex; back++) {
        // The blockIndex bound keeps this inside the array: index 5 reaches 4, 3 and 2, index 1
        // only 0. Neighbours removed earlier are still valid memory, because this op has not been
        // released.
        DecodedOp* before = op - back;
        OpHandler handler = before->handler();
        if (OpHandler alone = DecodedOp::aloneHandler(before, handler)) {
            before->replaceHandler(handler, alone);
        }
    }
}

void DecodedOpCache::remove(U32 address, U32 length, bool fromWrite) {
    if (length == 0) {
        return;
    }
    PendingDecodedOps* list = &parkingOwner();
    size_t before = list->ops.size();

    removeOverlapping(address);

    forEachPageBackwards(address, length, [&](U32 page, U32 from, U32 to) {
        DecodedOpPageCache* pageCache = getPageCache(page, false);
        WriteCounts* counts = fromWrite ? getWriteCounts(page, true) : nullptr;
        for (U32 offset = from; pageCache && offset < to; offset++) {
            // The slot is emptied before parking, so new lookups miss the op while CPUs already in
            // the block meet its changed handler.
            DecodedOp* op = pageCache->ops[offset].exchange(nullptr, std::memory_order_acq_rel);
            if (op) {
                park(op);
            }
        }
        // Bytes are counted even where no op is cached. Load and store suffice because writers are
        // serialised, and stopping at 255 keeps the count from wrapping to 0.
        for (U32 offset = from; counts && offset < to; offset++) {
            std::atomic<U8>& count = counts->counts[offset];
            U8 value = count.load(std::memory_order_relaxed);
            if (value < MAX_WRITE_COUNT) {
                count.store(value + 1, std::memory_order_relaxed);
            }
        }
    });

    // Parking nothing leaves the epoch alone and disturbs no CPU. Otherwise the whole list takes
    // the new epoch, so ops still waiting for 5 now wait for 6, which only delays their release.
    if (list->ops.size() > before) {
        list->epoch = advanceCodeEpoch();
        reclaimPendingDeallocs();
    }
}

// Must match the overlap test and range of remove, or the reservation may fall short. An op hit by
// two ranges counts twice, which only reserves more.
U64 DecodedOpCache::countOpsToRemove(U32 address, U32 length) const {
    U64 count = 0;
    for (U32 back = 1; back <= LONGEST_INSTRUCTION; back++) {
        DecodedOp* op = get(address - back);
        if (op && address - back + op->len > address) {
            count++;
        }
    }
    forEachPageBackwards(address, length, [&](U32 page, U32 from, U32 to) {
        const DecodedOpPageCache* pageCache = findPageCache(page);
        for (U32 offset = from; pageCache && offset < to; offset++) {
            count += pageCache->ops[offset].load(std::memory_order_acquire) != nullptr;
        }
    });
    return count;
}

void DecodedOpCache::prepareRemoveRanges(const std::vector<KCodeRange>& ranges) {
    const KThread* thread = KThread::runningThread;
    if (!thread) {
        throw std::bad_alloc();
    }
    U64 count = 0;
    for (const KCodeRange& range : ranges) {
        if (range.length) {
            count += countOpsToRemove(range.address, range.length);
        }
    }
    PendingDecodedOps& list = pendingOps[thread];
    if (count > list.ops.max_size() - list.ops.size()) {
        throw std::length_error("DecodedOp removal is too large");
    }
    list.ops.reserve(list.ops.size() + count);
    // Set last, so that a throw above activates no batch.
    batchList = &list;
}

void DecodedOpCache::finishPreparedRemove() {
    batchList = nullptr;
}

U32 DecodedOpCache::advanceCodeEpoch() {
    // fetch_add returns the old value, so the first call yields 2. The epoch rises before the
    // yield flags, so a CPU reacting to its flag finds the new value.
    U32 epoch = codeEpoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    for (const auto& [threadId, cpu] : registeredCpus) {
        if (cpu.yield) {
            cpu.yield->store(1, std::memory_order_seq_cst);
        }
    }
    return epoch;
}

bool DecodedOpCache::everyCpuPassed(U32 epoch) const {
    for (const auto& [threadId, cpu] : registeredCpus) {
        U32 seen = cpu.epoch->load(std::memory_order_acquire);
        // For epoch 7, a CPU showing 6 holds the list back, while 7 or 0 does not.
        if (seen != 0 && seen < epoch) {
            return false;
        }
    }
    return true;
}

void DecodedOpCache::reclaimPendingDeallocs() {
    for (auto it = pendingOps.begin(); it != pendingOps.end();) {
        PendingDecodedOps& list = it->second;
        if (list.epoch == 0 || !everyCpuPassed(list.epoch)) {
            ++it;
            continue;
        }
        for (DecodedOp* op : list.ops) {
            DecodedOp::release(op);
        }
        if (&list == batchList) {
            // The prepared batch keeps its list and the capacity reserved in it.
            list.ops.clear();
            list.epoch = 0;
            ++it;
        } else {
            it = pendingOps.erase(it);
        }
    }
}

void DecodedOpCache::registerThread(CPU* cpu) {
    if (!cpu->thread) {
        kpanic("DecodedOpCache CPU has no thread");
    }
    registerThread(cpu->thread->id, &cpu->codeEpoch, &cpu->yield);
}

void DecodedOpCache::registerThread(U32 threadId, std::atomic<U32>* cpuCodeEpoch, std::atomic<U8>* cpuYield) {
    // Both pointers are kept and must stay valid until threadCleanup or clear. Starting at the
    // current epoch, the CPU does not hold back ops parked earlier.
    registeredCpus[threadId] = RegisteredCpu{cpuCodeEpoch, cpuYield};
    cpuCodeEpoch->store(codeEpoch.load(std::memory_order_acquire), std::memory_order_seq_cst);
}

void DecodedOpCache::threadCleanup(U32 threadId) {
    auto it = registeredCpus.find(threadId);
    if (it != registeredCpus.end()) {
        it->second.epoch->store(0, std::memory_order_seq_cst);
        registeredCpus.erase(it);
    }
    // The departing CPU may have been the last one holding a list back.
    reclaimPendingDeallocs();
}

bool DecodedOpCache::isAddressDynamic(U32 address, U32 length) {
    if (length == 0) {
        return false;
    }
    bool dynamic = false;
    forEachPageBackwards(address, length, [&](U32 page, U32 from, U32 to) {
        const WriteCountTable* table = writeDirectory[page >> 10].load(std::memory_order_acquire);
        const WriteCounts* counts = table ? table->pages[page & 0x3FF].load(std::memory_order_acquire) : nullptr;
        for (U32 offset = from; counts && !dynamic && offset < to; offset++) {
            // One saturated byte makes the whole range dynamic.
            dynamic = counts->counts[offset].load(std::memory_order_relaxed) == MAX_WRITE_COUNT;
        }
    });
    return dynamic;
}

void DecodedOpCache::clearPageWriteCounts(U32 page) {
    WriteCounts* counts = getWriteCounts(page, false);
    if (counts) {
        // Zeroed in place, not freed, since lock-free readers may hold a pointer to the counters.
        for (auto& count : counts->counts) {
            count.store(0, std::memory_order_relaxed);
        }
    }
}

// Releases ops in slots without an epoch wait and frees the tables, so no CPU may still be running
// or looking up code here. Parked ops stay pending.
void DecodedOpCache::removeAll() {
    std::scoped_lock lock(pageTableMutex());
    for (auto& entry : directory) {
        entry.store(&emptyTable, std::memory_order_release);
    }
    for (const auto& page : ownedPages) {
        for (auto& slot : page->ops) {
            DecodedOp* op = slot.load(std::memory_order_relaxed);
            if (op) {
                DecodedOp::release(op);
            }
        }
    }
    ownedPages.clear();
    ownedTables.clear();
    for (auto& entry : writeDirectory) {
        entry.store(nullptr, std::memory_order_release);
    }
    ownedWriteCounts.clear();
    ownedWriteTables.clear();
}

void DecodedOpCache::clear() {
    // A stored op is either in a slot or parked, so the two passes release it once.
    removeAll();
    for (auto& [thread, list] : pendingOps) {
        for (DecodedOp* op : list.ops) {
            DecodedOp::release(op);
        }
    }
    pendingOps.clear();
    batchList = nullptr;
    for (auto& [threadId, cpu] : registeredCpus) {
        cpu.epoch->store(0, std::memory_order_seq_cst);
    }
    registeredCpus.clear();
}
