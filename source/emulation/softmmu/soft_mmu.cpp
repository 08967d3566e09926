#include "emulation/softmmu/soft_mmu.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "kernel/kmemory/kmemory.h"
#include "emulation/cpu/common/cpu.h"
#include "kernel/kthread.h"
#include "util/log.h"

KCodeCacheFactory KMemoryData::codeCacheFactory = nullptr;
RamPage KMemoryData::callbackRam = 0;
U32 KMemoryData::callbackRamPos = 0;

// The kernel's signal-return handler, the first callback of every system.
void onExitSignal(CPU* cpu, DecodedOp* op);

namespace {

// Host allocation page size in guest pages: aligned reservations start on a host page.
U32 pageAllocationGranularity() {
    long hostPage = sysconf(_SC_PAGESIZE);
    return hostPage > static_cast<long>(K_PAGE_SIZE) ? static_cast<U32>(hostPage / K_PAGE_SIZE) : 1;
}

// Registered callbacks; a record in the callback page names one by its position here, so the
// guest can never make the emulator call an address of its choosing.
// Written when the first address space is created, read by the decoder.
std::mutex callbacksMutex;
std::vector<OpHandler> callbacks;

// A record: 0xFE 0x38, then the 64-bit little-endian identity.
constexpr U32 CALLBACK_RECORD_SIZE = 10;

// Identities start at a value no handler address could be confused with by a casual reader.
constexpr U64 CALLBACK_IDENTITY_BASE = 0x5A4D4B0000000001ull;

// The reference an entry held goes through its address space's deferred release.
void retireEntryRam(KMemory* memory, RamPage page, bool onlyLastUse) {
    if (KMemoryData* data = memory ? getMemData(memory) : nullptr) {
        data->retireRam(page, onlyLastUse);
    } else {
        ramPageRelease(page);
    }
}

void releaseAll(const std::vector<RamPage>& pages) {
    for (RamPage page : pages) {
        ramPageRelease(page);
    }
}

// A thread asleep in the kernel holds no host pointer into guest RAM while it waits; it loads
// the entries afresh when it wakes. A thread busy with its wait lock is not taken as asleep.
bool sleepsInKernel(KThread* thread) {
    if (!thread) {
        return false;
    }
    std::unique_lock<std::recursive_mutex> lock(thread->waitingCondSync, std::try_to_lock);
    return lock.owns_lock() && thread->waitingCond != nullptr;
}

}  // namespace

void MMU::setPage(KMemory* memory, U32 page, PageType type, U64 ramOrIndex, bool keepCode) {
    U64 old = load();
    PageType oldType = typeOf(old);
    if (!keepCode && type != Code && oldType == Code) {
        memory->removeCode(page << 12, K_PAGE_SIZE, false);
        memory->clearPageWriteCounts(page);
    }
    // The old RAM is let go of only after the entry no longer names it. An unmapped page keeps
    // its use until this address space's threads have passed, even when others share it, so
    // that they can never reach it once it is recycled elsewhere.
    if (type == Invalid) {
        store(old & WRITE_WATCHED);
        if (holdsRam(old)) {
            retireEntryRam(memory, old >> 12, false);
        }
        return;
    }
    U64 oldValue = old >> 12;
    bool replaced = oldType == File || type == File || oldValue != ramOrIndex;
    if (replaced && type != File && ramOrIndex) {
        ramPageRetain(ramOrIndex);
    }
    store((old & KEEP_ON_CHANGE) | (ramOrIndex << 12) | (static_cast<U64>(type) << 2));
    onPageChanged();
    // A replaced page (copy-on-write unsharing, a copy for a fork's child) drops a shared use
    // at once, so that its other holder takes it without another copy.
    if (replaced && holdsRam(old)) {
        retireEntryRam(memory, oldValue, true);
    }
}

void MMU::setPageType(KMemory* memory, U32 page, PageType type) {
    setPage(memory, page, type, load() >> 12, false);
}

void MMU::setFlags(U32 flags) {
    U64 v = load();
    store((v & ~(U64{0x3F} << 6)) | (static_cast<U64>(flags & 0x3F) << 6));
}

void MMU::setPermissions(U32 permissions) {
    U32 flags = (getFlags() & ~PAGE_PERMISSIONS) | (permissions & PAGE_PERMISSIONS);
    setFlags(flags);
    onPageChanged();
}

void MMU::onPageChanged() {
    U64 v = load();
    Page* kind = Page::getPage(typeOf(v));
    U32 flags = flagsOf(v);
    U64 direct = 0;
    if ((flags & PAGE_READ) && kind->canReadRam(v)) {
        direct |= DIRECT_READ;
    }
    if ((flags & PAGE_WRITE) && kind->canWriteRam(v) && !(v & WRITE_WATCHED)) {
        direct |= DIRECT_WRITE;
    }
    store((v & ~U64{3}) | direct);
}

void MMU::setWriteWatched(bool watched) {
    U64 v = load();
    store(watched ? (v | WRITE_WATCHED) : (v & ~WRITE_WATCHED));
    onPageChanged();
}

KMemoryData::KMemoryData(KMemory* memory) : memory(memory) {
    // Untouched anonymous memory reads as zero and costs nothing until written.
    void* table = mmap(nullptr, K_PAGE_TABLE_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table == MAP_FAILED) {
        kpanic("KMemoryData: the host has no room for a page table");
    }
    entries = static_cast<MMU*>(table);
    if (codeCacheFactory) {
        codeCache = codeCacheFactory();
    }
}

KMemoryData::~KMemoryData() {
    munmap(entries, K_PAGE_TABLE_BYTES);
}

std::unique_ptr<KMemoryData> KMemoryData::create(KMemory* memory) {
    std::unique_ptr<KMemoryData> data(new KMemoryData(memory));
    std::scoped_lock lock(*memory);
    if (!callbackRam) {
        callbackRam = ramPageAlloc();
        addCallback(onExitSignal);
    }
    data->mapCallbackPage();
    return data;
}

void KMemoryData::mapCallbackPage() {
    allocPages(CALLBACK_PAGE, 1, PAGE_READ | PAGE_EXEC, 0, &callbackRam);
}

void KMemoryData::destroy(std::unique_ptr<KMemoryData> data) {
    if (!data) {
        return;
    }
    data->nativeHeap.freeAll();
    if (data->codeCache) {
        data->codeCache->clear();
    }
    data->setPagesInvalid(0, K_NUMBER_OF_PAGES, false);
    std::scoped_lock lock(*data->memory);
    data->passingCpus.clear();
    data->releaseRetiredRam();
}

void KMemoryData::retireRam(RamPage page, bool onlyLastUse) {
    if (onlyLastUse && ramPageReleaseUnlessLast(page)) {
        return;
    }
    unsealedRam.push_back(page);
    hasRetiredRam.store(true, std::memory_order_relaxed);
}

void KMemoryData::reclaimRetiredRam() {
    if (!unsealedRam.empty()) {
        if (!codeCache) {
            // Without decoded code no thread runs passes over this address space.
            releaseAll(unsealedRam);
        } else {
            // The entries were cleared before this increment; a pass that begins after it
            // cannot have loaded them.
            U32 epoch = codeCache->advanceCodeEpoch();
            retiredRam.push_back(RetiredRam{std::move(unsealedRam), epoch});
        }
        unsealedRam.clear();
    }
    for (auto it = retiredRam.begin(); it != retiredRam.end();) {
        if (!everyCpuPassed(it->epoch)) {
            ++it;
            continue;
        }
        releaseAll(it->pages);
        it = retiredRam.erase(it);
    }
    hasRetiredRam.store(!retiredRam.empty(), std::memory_order_relaxed);
}

void KMemoryData::releaseRetiredRam() {
    releaseAll(unsealedRam);
    unsealedRam.clear();
    for (const RetiredRam& batch : retiredRam) {
        releaseAll(batch.pages);
    }
    retiredRam.clear();
    hasRetiredRam.store(false, std::memory_order_relaxed);
}

void KMemoryData::registerCpu(CPU* cpu) {
    if (cpu->thread) {
        passingCpus[cpu->thread->id] = cpu;
    }
}

void KMemoryData::unregisterCpu(U32 threadId) {
    passingCpus.erase(threadId);
    reclaimRetiredRam();
}

// Every CPU has begun a pass at or after the epoch, has left the cache or sleeps in the kernel.
bool KMemoryData::everyCpuPassed(U32 epoch) {
    for (const auto& [threadId, cpu] : passingCpus) {
        U32 seen = cpu->codeEpoch.load(std::memory_order_acquire);
        if (seen != 0 && seen < epoch && !sleepsInKernel(cpu->thread)) {
            return false;
        }
    }
    return true;
}

KMemoryData* getMemData(KMemory* memory) {
    return memory->data;
}

U64 KMemoryData::addCallback(OpHandler handler) {
    U64 identity;
    {
        std::scoped_lock lock(callbacksMutex);
        identity = CALLBACK_IDENTITY_BASE + callbacks.size();
        callbacks.push_back(handler);
    }
    if (callbackRamPos + CALLBACK_RECORD_SIZE > K_PAGE_SIZE) {
        kpanic("KMemoryData::addCallback: the callback page is full");
    }
    U8* record = ramPageToHost(callbackRam) + callbackRamPos;
    record[0] = 0xFE;
    record[1] = 0x38;
    for (U32 i = 0; i < 8; i++) {
        record[2 + i] = static_cast<U8>(identity >> (8 * i));
    }
    callbackRamPos += CALLBACK_RECORD_SIZE;
    return identity;
}

OpHandler KMemoryData::getCallback(U64 identity) {
    std::scoped_lock lock(callbacksMutex);
    if (identity < CALLBACK_IDENTITY_BASE || identity - CALLBACK_IDENTITY_BASE >= callbacks.size()) {
        return nullptr;
    }
    return callbacks[identity - CALLBACK_IDENTITY_BASE];
}

void KMemoryData::shutdown() {
    callbackRam = 0;
    callbackRamPos = 0;
    std::scoped_lock lock(callbacksMutex);
    callbacks.clear();
}

void KMemoryData::allocPages(U32 page, U32 pageCount, U32 flags, U32 mappedFileIndex,
                             const RamPage* ramPages) {
    std::scoped_lock lock(*memory);
    for (U32 i = 0; i < pageCount; i++) {
        MMU& e = entries[page + i];
        e.setFlags(flags);
        if (ramPages) {
            e.setPage(memory, page + i, RW, ramPages[i]);
        } else if (mappedFileIndex) {
            e.setPage(memory, page + i, File, mappedFileIndex);
        } else {
            e.setPage(memory, page + i, RW, 0);
        }
    }
    reclaimRetiredRam();
}

bool KMemoryData::reserveAddress(U32 startingPage, U32 pageCount, bool align, U32* result) {
    U32 granularity = pageAllocationGranularity();
    std::scoped_lock lock(*memory);
    U32 j = startingPage;
    while (j < K_NUMBER_OF_PAGES) {
        if (align && granularity > 1 && (j % granularity) != 0) {
            j++;
            continue;
        }
        if (static_cast<U64>(j) + pageCount > K_NUMBER_OF_PAGES) {
            return false;
        }
        if (entries[j].getFlags()) {
            j++;
            continue;
        }
        U32 occupied = 0;
        for (U32 k = j + 1; k < j + pageCount; k++) {
            if (entries[k].getFlags()) {
                occupied = k;
                break;
            }
        }
        if (occupied) {
            j = occupied + 1;
            continue;
        }
        if (startingPage < 0xC0000 && j >= 0xC0000) {
            return false;
        }
        for (U32 k = j; k < j + pageCount; k++) {
            entries[k].setFlags(PAGE_ALLOCATED);
        }
        *result = j;
        return true;
    }
    return false;
}

void KMemoryData::setPagesInvalid(U32 page, U32 pageCount, bool commitPreparedCode) {
    std::scoped_lock lock(*memory);
    if (commitPreparedCode) {
        memory->commitPreparedCodeInvalidation();
    }
    for (U32 i = 0; i < pageCount; i++) {
        MMU& e = entries[page + i];
        if (!e.load()) {
            continue;  // already unmapped: nothing to release or clear
        }
        if (commitPreparedCode && e.getPageType() == Code && codeCache) {
            codeCache->clearPageWriteCounts(page + i);
        }
        e.setFlags(0);
        e.setPage(memory, page + i, Invalid, 0, commitPreparedCode);
    }
    reclaimRetiredRam();
}

void KMemoryData::protectPage(KThread* thread, U32 page, U32 permissions) {
    std::scoped_lock lock(*memory);
    MMU& e = entries[page];
    U32 flags = e.getFlags();
    bool wasCodeExec = e.getPageType() == Code && (flags & PAGE_EXEC);
    if ((!(permissions & PAGE_EXEC) && wasCodeExec) ||
        ((permissions & PAGE_EXEC) && (flags & PAGE_WRITE) && !(flags & PAGE_EXEC))) {
        memory->removeCode(thread, page << 12, K_PAGE_SIZE, true);
    }
    e.setPermissions(permissions & PAGE_PERMISSIONS);
}

void KMemoryData::getOrCreateCodePage(U32 address) {
    U32 page = address >> 12;
    MMU& e = entries[page];
    while (e.getPageType() == File) {
        Page::getPage(File)->onDemmand(memory, e, page);
    }
    PageType type = e.getPageType();
    if (type == RW || type == CopyOnWrite) {
        e.setPageType(memory, page, Code);
    } else if (type != Code) {
        kpanic_fmt("Unhandled code caching page type: %d", static_cast<int>(type));
    }
}

void KMemoryData::changeWriteWatches(const std::vector<U32>& before, const std::vector<U32>& after) {
    for (U32 page : after) {
        if (writeWatchCounts[page]++ == 0) {
            entries[page].setWriteWatched(true);
        }
    }
    for (U32 page : before) {
        auto it = writeWatchCounts.find(page);
        if (it != writeWatchCounts.end() && --it->second == 0) {
            writeWatchCounts.erase(it);
            entries[page].setWriteWatched(false);
        }
    }
}

void KMemoryData::execvReset() {
    std::scoped_lock lock(*memory);
    setPagesInvalid(0, K_NUMBER_OF_PAGES, false);
    if (codeCache) {
        codeCache->clear();
    }
    // Only the thread that execs is left, and it starts over with no host pointer.
    passingCpus.clear();
    releaseRetiredRam();
    mapCallbackPage();
}
