/*
 * Gives the rest of the kernel access to one guest address space and carries out the changes that
 * affect it as a whole: unmapping, fork, exec and tear-down. Accesses go page by page through the
 * page's kind, which supplies the host RAM behind it, or byte by byte through readb and writeb.
 * The page table is reached through data, which normally points at ownedData but may point at
 * another KMemory's table after a sharing clone, and is null after cleanup. Changes to the table
 * run under this object's own lock, which its methods take again when they call each other.
 */
#include "kernel/kmemory/kmemory.h"

#include <algorithm>
#include <cstring>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kfilemap.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

std::unique_ptr<KMemory> KMemory::create(KProcess* process) {
    return std::make_unique<KMemory>(process);
}

KMemory::KMemory(KProcess* process) : process(process) {
    ownedData = KMemoryData::create(this);
    data = ownedData.get();
}

KMemory::~KMemory() {
    KMemoryData::destroy(std::move(ownedData));
}

// Checks each byte of a coming store and raises the guest's fault at the first one that may not be
// written. It stores nothing itself.
void KMemory::preflightWrite(U32 address, U32 n) {
    for (U32 i = 0; i < n; i++) {
        U32 byteAddress = address + i;
        U32 flags = getPageFlags(byteAddress >> 12);
        if (flags & PAGE_WRITE) {
            continue;
        }
        KSystemCallAccess::faultIfActive(byteAddress);
        KThread* thread = KThread::runningThread;
        if (!thread) {
            kpanic_fmt("guest memory fault at %.8X outside a guest thread", byteAddress);
        }
        // Any of these flags means that the page exists and only refuses the write, which is an
        // access fault; with none of them the address counts as unmapped.
        if (flags & (PAGE_READ | PAGE_EXEC | PAGE_SHARED | PAGE_HOST_POINTER | PAGE_ALLOCATED)) {
            thread->seg_access(byteAddress, false, true, true, false);
        } else {
            thread->seg_mapper(byteAddress, false, true, true, false);
        }
    }
}

// Cuts the range at page borders, because neighbouring guest pages need not be neighbours in host
// memory. For 0x1FF0 and length 0x20 the callback gets 0x10 bytes of page 1, then 0x10 of page 2.
// A callback that returns false ends the walk early. When a later page has no RAM, the pieces
// before it have already been handled.
void KMemory::performOnMemory(U32 address, U32 length, bool readOnly,
                              const std::function<bool(U8* ram, U32 length)>& callback) {
    while (length) {
        U32 offset = address & K_PAGE_MASK;
        U32 n = std::min(length, K_PAGE_SIZE - offset);
        U32 page = address >> 12;
        MMU& e = data->entries[page];
        U8* ram = kindOf(e.load())->getRamPtr(this, e, page, !readOnly, true, offset, n);
        if (!ram) {
            KSystemCallAccess::faultIfActive(address);
            kpanic("KMemory::performOnMemory failed to get ram");
        }
        if (!callback(ram, n)) {
            return;
        }
        address += n;
        length -= n;
    }
}

void KMemory::memcpy(U32 address, const void* source, U32 length) {
    const U8* from = static_cast<const U8*>(source);
    performOnMemory(address, length, false, [&from](U8* ram, U32 n) {
        std::memcpy(ram, from, n);
        from += n;
        return true;
    });
}

void KMemory::memcpy(void* destination, U32 address, U32 length) {
    U8* to = static_cast<U8*>(destination);
    performOnMemory(address, length, true, [&to](U8* ram, U32 n) {
        std::memcpy(to, ram, n);
        to += n;
        return true;
    });
}

void KMemory::memcpy(U32 destination, U32 source, U32 length) {
    if (static_cast<U64>(destination) + length >= 0x100000000ull ||
        static_cast<U64>(source) + length >= 0x100000000ull) {
        KSystemCallAccess::faultIfActive(destination);
        kpanic("integer overflow in memcpy");
    }
    // Overlapping moves keep their content: copy from the end when moving up.
    if (destination >= source) {
        // From 0x1000 to 0x1002 with length 4, the byte at 0x1003 goes to 0x1005 first. Starting
        // at the front would overwrite 0x1002 before it was read.
        for (U32 i = length; i > 0; i--) {
            writeb(destination + i - 1, readb(source + i - 1));
        }
    } else {
        for (U32 i = 0; i < length; i++) {
            writeb(destination + i, readb(source + i));
        }
    }
}

void KMemory::memset(U32 address, U8 value, U32 length) {
    performOnMemory(address, length, false, [value](U8* ram, U32 n) {
        std::memset(ram, value, n);
        return true;
    });
}

// Copies the terminating zero too. A null text writes nothing, not even the terminator.
void KMemory::strcpy(U32 address, const char* text) {
    if (!text) {
        return;
    }
    for (;; address++, text++) {
        writeb(address, static_cast<U8>(*text));
        if (!*text) {
            return;
        }
    }
}

U32 KMemory::strlen(U32 address) {
    if (!address) {
        return 0;
    }
    U32 length = 0;
    while (readb(address + length)) {
        length++;
    }
    return length;
}

// Address 0 gives an empty string without touching guest memory, as strlen() gives 0 for it.
BString KMemory::readString(U32 address) {
    BString result;
    if (!address) {
        return result;
    }
    for (;; address++) {
        char c = static_cast<char>(readb(address));
        if (!c) {
            return result;
        }
        result.append(c);
    }
}

// The range must lie within one page. With mark, the page is flagged PAGE_HOST_POINTER, which
// makes cloneLocked() copy it for the child at once instead of letting a later store move the
// parent's page away from the pointer. Callers that keep the pointer need the mark.
U8* KMemory::getRamPtr(U32 address, U32 length, bool write, bool mark) {
    U32 offset = address & K_PAGE_MASK;
    if (offset + length > K_PAGE_SIZE) {
        kpanic("KMemory::getRamPtr");
    }
    U32 page = address >> 12;
    MMU& e = data->entries[page];
    for (;;) {
        U8* ram = kindOf(e.load())->getRamPtr(this, e, page, write, true, offset, length);
        if (!mark || !ram) {
            return ram;
        }
        std::scoped_lock lock(*this);
        // A fork between the look-up and the mark made the page copy-on-write (its next store
        // moves it): look again, so that the pointer kept is the page's for as long as it is held.
        U64 v = e.load();
        // The pointer is good only if the entry still holds the same RAM and, for writing, is not
        // copy-on-write. Otherwise the look-up is repeated.
        if (MMU::holdsRam(v) && MMU::hostOf(v) + offset == ram && !(write && MMU::typeOf(v) == CopyOnWrite)) {
            e.setFlags(e.getFlags() | PAGE_HOST_POINTER);
            return ram;
        }
    }
}

// Lends out a private copy of a range that has no single host pointer. The buffer's address is the
// key by which unlockMemory() finds the record again.
U8* KMemory::lockRange(U32 address, U32 length, bool readOnly) {
    auto locked = std::make_shared<LockedMemory>();
    locked->data = std::make_unique<U8[]>(length);
    locked->len = length;
    locked->address = address;
    locked->readOnly = readOnly;
    // Filled even for a writable lock: unlocking writes the whole length back, so bytes the caller
    // leaves alone must already hold the guest's content.
    memcpy(locked->data.get(), address, length);
    U8* pointer = locked->data.get();
    std::scoped_lock lock(lockedMemoriesMutex);
    lockedMemories[pointer] = std::move(locked);
    return pointer;
}

U8* KMemory::lockReadOnlyMemory(U32 address, U32 length) {
    U32 offset = address & K_PAGE_MASK;
    // A range inside one page is used in place, without a copy. At 0x1FFC a length of 4 still
    // fits; a length of 5 goes through lockRange().
    if (K_PAGE_SIZE - offset >= length) {
        U32 page = address >> 12;
        MMU& e = data->entries[page];
        return kindOf(e.load())->getRamPtr(this, e, page, false, true, offset, length);
    }
    return lockRange(address, length, true);
}

U8* KMemory::lockReadWriteMemory(U32 address, U32 length) {
    U32 offset = address & K_PAGE_MASK;
    if (K_PAGE_SIZE - offset >= length) {
        U32 page = address >> 12;
        MMU& e = data->entries[page];
        // Without a direct pointer the access falls back to the buffer, and the guest then sees
        // the caller's changes only at unlockMemory().
        if (U8* ram = kindOf(e.load())->getRamPtr(this, e, page, true, true, offset, length)) {
            return ram;
        }
    }
    return lockRange(address, length, false);
}

void KMemory::unlockMemory(U8* pointer) {
    std::scoped_lock lock(lockedMemoriesMutex);
    auto found = lockedMemories.find(pointer);
    if (found == lockedMemories.end()) {
        return;  // a direct page pointer
    }
    const LockedMemory& locked = *found->second;
    if (!locked.readOnly) {
        memcpy(locked.address, locked.data.get(), locked.len);
    }
    lockedMemories.erase(found);
}

// Drops the pages first and the file records after them, both under one hold of the lock, so that
// no other holder sees one without the other.
S32 KMemory::unmap(U32 address, U32 length) {
    retryPendingMappedFileRetirements();
    // Computed in 64 bits so that a range may end exactly at the top of the space. Address 0x1000
    // with length 0x1001 rounds up to 0x3000, which is two pages.
    U64 end = (static_cast<U64>(address) + length + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    if (!length || (address & K_PAGE_MASK) || end > (U64{1} << 32)) {
        return -K_EINVAL;
    }
    U32 first = address >> 12;
    U32 count = static_cast<U32>((end - address) >> 12);
    std::vector<std::shared_ptr<MappedFile>> retire;
    {
        std::scoped_lock lock(*this);
        bool hasCode = false;
        for (U32 i = 0; i < count && !hasCode; i++) {
            hasCode = data->entry(first + i).getPageType() == Code;
        }
        // Decoded code of the range goes as one prepared batch.
        if (hasCode) {
            prepareCodeInvalidation(address, count << 12);
        }
        // hasCode tells the table that a prepared batch is waiting, so it must match whether
        // prepareCodeInvalidation() ran.
        data->setPagesInvalid(first, count, hasCode);
        unmapFileRangeLocked(this, address, length, retire);
    }
    // A mapping's last piece is retired only after the address-space lock is released.
    retireMappedFiles(retire);
    return 0;
}

namespace {

// The pages of a range, or false when it wraps past the top of the 32-bit space.
bool pageSpan(U32 address, U32 length, U32* first, U32* last) {
    // The length must not be 0, since the last byte is what counts; allPagesHave() rules that out
    // first. Address 0x1FFF with length 2 ends at 0x2000 and so spans pages 1 and 2.
    U64 end = static_cast<U64>(address) + length - 1;
    if (end > 0xFFFFFFFFull) {
        return false;
    }
    *first = address >> 12;
    *last = static_cast<U32>(end >> 12);
    return true;
}

}  // namespace

// Every page of the range has the flag; a range that wraps past the top has not.
bool KMemory::allPagesHave(U32 address, U32 length, U32 flag) {
    // An empty range passes at any address, so canRead() and canWrite() accept a zero length even
    // on unmapped memory.
    if (!length) {
        return true;
    }
    U32 first, last;
    if (!pageSpan(address, length, &first, &last)) {
        return false;
    }
    for (U32 page = first; page <= last; page++) {
        if (!(getPageFlags(page) & flag)) {
            return false;
        }
    }
    return true;
}

bool KMemory::canRead(U32 address, U32 length) {
    return allPagesHave(address, length, PAGE_READ);
}

bool KMemory::canWrite(U32 address, U32 length) {
    return allPagesHave(address, length, PAGE_WRITE);
}

// A range that wraps past the top visits the pages up to 0xFFFFF only.
void KMemory::iteratePages(U32 address, U32 length, const std::function<bool(U32 page)>& callback) {
    if (!length) {
        return;
    }
    // The end is clamped, not refused as in allPagesHave(). A callback that returns false stops
    // the walk.
    U64 end = std::min<U64>(static_cast<U64>(address) + length - 1, 0xFFFFFFFFull);
    for (U32 page = address >> 12; page <= static_cast<U32>(end >> 12); page++) {
        if (!callback(page)) {
            return;
        }
    }
}

// Decoded-op cache hooks.

DecodedOp* KMemory::getDecodedOp(U32 address) {
    return data->codeCache ? data->codeCache->getOp(address) : nullptr;
}

// The caller holds the address-space lock. Every page the code touches is made a code page before
// the ops enter the cache: 4 bytes at 0x1FFE mark pages 1 and 2.
void KMemory::addCode_nolock(U32 address, U32 length, DecodedOp* op, U32 opCount) {
    if (!length) {
        return;
    }
    U32 last = (address + length - 1) >> 12;
    for (U32 page = address >> 12;; page++) {
        data->getOrCreateCodePage(page << 12);
        if (page == last) {
            break;
        }
    }
    if (data->codeCache) {
        data->codeCache->add(op, address, opCount);
    }
}

void KMemory::removeCode(KThread*, U32 address, U32 length, bool fromWrite) {
    std::scoped_lock lock(*this);
    // data is tested under the lock, because cleanup() sets it to null under the same lock.
    if (data && data->codeCache) {
        data->codeCache->remove(address, length, fromWrite);
    }
}

void KMemory::clearPageWriteCounts(U32 page) {
    std::scoped_lock lock(*this);
    if (data && data->codeCache) {
        data->codeCache->clearPageWriteCounts(page);
    }
}

bool KMemory::isAddressDynamic(U32 address, U32 length) {
    return data->codeCache && data->codeCache->isAddressDynamic(address, length);
}

// A CPU begins a pass: it holds no host pointer from before, which may free retired RAM.
void KMemory::synchronizeDecodedOpCache(CPU* cpu, U32 epoch) {
    // A CPU with a nonzero epoch only publishes the new one and takes the lock just when retired
    // RAM is waiting. An epoch of zero leads to the registration below.
    if (cpu->codeEpoch.load(std::memory_order_acquire)) {
        // Published before the reclaim, so that this CPU's old epoch no longer holds back RAM it
        // has stopped using.
        cpu->codeEpoch.store(epoch, std::memory_order_release);
        if (data && data->hasRetiredRam.load(std::memory_order_relaxed)) {
            std::scoped_lock lock(*this);
            // Looked at again, since cleanup() may have run between the first test and the lock.
            if (data) {
                data->reclaimRetiredRam();
            }
        }
        return;
    }
    std::scoped_lock lock(*this);
    if (data && data->codeCache) {
        data->codeCache->registerThread(cpu);
        data->registerCpu(cpu);
    }
}

void KMemory::threadCleanup(U32 threadId) {
    std::scoped_lock lock(*this);
    if (data && data->codeCache) {
        data->codeCache->threadCleanup(threadId);
    }
    if (data) {
        data->unregisterCpu(threadId);
    }
}

// First half of removing decoded code: whatever can throw happens here, before the pages change. A
// successful call must be followed by commitPreparedCodeInvalidation() or
// discardPreparedCodeInvalidation(); a second preparation before that panics.
void KMemory::prepareCodeInvalidation(U32 address, U32 length) {
    std::scoped_lock lock(*this);
    if (codeInvalidationPrepared) {
        kpanic("nested code invalidation preparation");
    }
    preparedCodeRanges.assign(1, KCodeRange{address, length});
    try {
        if (data->codeCache) {
            data->codeCache->prepareRemoveRanges(preparedCodeRanges);
        }
    } catch (...) {
        // Undoes the half-made preparation. The flag is still false, so a later attempt starts
        // afresh.
        if (data->codeCache) {
            data->codeCache->finishPreparedRemove();
        }
        preparedCodeRanges.clear();
        throw;
    }
    codeInvalidationPrepared = true;
}

// Second half: removes the prepared ranges, then lets the cache close the batch. Calling it with
// nothing prepared is a panic.
void KMemory::commitPreparedCodeInvalidation() {
    std::scoped_lock lock(*this);
    if (!codeInvalidationPrepared) {
        kpanic("code invalidation was not prepared");
    }
    if (data->codeCache) {
        for (const KCodeRange& range : preparedCodeRanges) {
            data->codeCache->remove(range.address, range.length, false);
        }
        data->codeCache->finishPreparedRemove();
    }
    codeInvalidationPrepared = false;
    preparedCodeRanges.clear();
}

// Closes a batch without removing any code. Unlike the commit it accepts that nothing was
// prepared, so an error path can call it either way.
void KMemory::discardPreparedCodeInvalidation() {
    std::scoped_lock lock(*this);
    if (!codeInvalidationPrepared) {
        return;
    }
    if (data->codeCache) {
        data->codeCache->finishPreparedRemove();
    }
    codeInvalidationPrepared = false;
    preparedCodeRanges.clear();
}

// Life of the address space.

// Called with the source's lock held (and KProcess::mappedFilesMutex by the caller).
void KMemory::cloneLocked(KMemory* source, bool share) {
    std::scoped_lock lock(*this);
    // Sharing gives up this object's own table and borrows the source's. ownedData stays empty, so
    // the source must keep its table for as long as it is used here.
    if (share) {
        KMemoryData::destroy(std::move(ownedData));
        data = source->data;
        return;
    }
    KMemoryData* from = source->data;
    data->setPagesInvalid(0, K_NUMBER_OF_PAGES, false);
    for (U32 page = 0; page < K_NUMBER_OF_PAGES; page++) {
        MMU& sourceEntry = from->entries[page];
        U64 v = sourceEntry.load();
        // An all-zero entry has nothing to copy; the child's entry was already invalidated above.
        if (!v) {
            continue;
        }
        // A shared page holds its RAM (allocated, loaded or unshared) before both sides take it.
        if (MMU::flagsOf(v) & PAGE_SHARED) {
            kindOf(v)->onDemmand(source, sourceEntry, page);
            v = sourceEntry.load();
        }
        // The child's own write breakpoints decide which of its pages are watched.
        v &= ~MMU::WRITE_WATCHED;
        MMU& e = data->entries[page];
        e.store(v);
        if (!MMU::holdsRam(v)) {
            continue;  // File entries keep their index; RW without RAM stays untouched
        }
        // The child's entry now refers to the same RAM page, so it needs a reference of its own.
        // The page number sits above the low 12 bits.
        ramPageRetain(v >> 12);
        U32 flags = MMU::flagsOf(v);
        if (!(flags & PAGE_SHARED) && (flags & PAGE_HOST_POINTER)) {
            // The parent may be using a host pointer into its page: the child copies at once.
            RamPage copy = ramPageAlloc();
            std::memcpy(ramPageToHost(copy), MMU::hostOf(v), K_PAGE_SIZE);
            e.setPage(this, page, RW, copy);
            // Gives back the reference from ramPageAlloc(); from here on the child's entry keeps
            // the copy alive.
            ramPageRelease(copy);
        } else if (MMU::typeOf(v) != Code) {
            e.setPageType(this, page, CopyOnWrite);
            sourceEntry.setPageType(source, page, CopyOnWrite);
        }
    }
}

void KMemory::execvReset(bool replaceShared) {
    std::scoped_lock lock(*this);
    // A borrowed table belongs to another address space and must not be reset, so this one gets a
    // fresh table. A table of its own is reset in place.
    if (replaceShared) {
        ownedData = KMemoryData::create(this);
        data = ownedData.get();
        // A fresh table: the breakpoints still armed watch its pages from the start.
        data->changeWriteWatches({}, writeWatchedPages);
    } else {
        data->execvReset();
    }
}

// Afterwards data is null, even if the table was borrowed, in which case the owner's table is left
// alone.
void KMemory::cleanup() {
    std::scoped_lock lock(*this);
    KMemoryData::destroy(std::move(ownedData));
    data = nullptr;
}

void KMemory::shutdown() {
    KMemoryData::shutdown();
}

// Logs registers, valid ranges, mapped files and the stack, then panics.
void KMemory::logPageFault(KThread* thread, U32 address) {
    CPU* cpu = thread->cpu.get();
    U32 eip = cpu->seg[CS].address + cpu->eip;
    BString module = process ? process->getModuleName(eip) : BString::copy("Unknown");
    U32 moduleEip = process ? process->getModuleEip(eip) : 0;
    klog_fmt("%.8X EAX=%.8X ECX=%.8X EDX=%.8X EBX=%.8X ESP=%.8X EBP=%.8X ESI=%.8X EDI=%.8X %s at %.8X",
             eip, cpu->reg[0], cpu->reg[1], cpu->reg[2], cpu->reg[3], cpu->reg[4], cpu->reg[5],
             cpu->reg[6], cpu->reg[7], module.c_str(), moduleEip);
    klog_fmt("Page Fault at %.8X", address);
    klog("Valid address ranges:");
    U32 runStart = 0;
    bool inRun = false;
    // Runs one step past the last page, where valid is false, so that a run reaching the top is
    // still closed and printed. Pages 0x10 to 0x12 appear as 00010000 - 00013000, the end being
    // exclusive.
    for (U32 page = 0; page <= K_NUMBER_OF_PAGES; page++) {
        bool valid = page < K_NUMBER_OF_PAGES && data && data->isPageValid(page);
        if (valid && !inRun) {
            runStart = page;
            inRun = true;
        } else if (!valid && inRun) {
            klog_fmt("    %.8X - %.8X", runStart << 12, static_cast<U32>(static_cast<U64>(page) << 12));
            inRun = false;
        }
    }
    klog("Mapped Files:");
    if (process) {
        process->printMappedFiles();
    }
    cpu->walkStack(cpu->eip, cpu->reg[5], 2);
    kpanic("pf");
}

// Collects the watched pages of the threads that use this address space, and does so before taking
// the lock. The table is given the old and new lists together.
void KMemory::updateDebugMemoryWriteTrapActive() {
    bool active = false;
    std::vector<U32> pages;
    if (process) {
        process->iterateThreads([this, &active, &pages](KThread* thread) {
            if (thread->memory == this && thread->hasMemoryWriteBreakpointEnabled()) {
                active = true;
                thread->addMemoryWriteBreakpointPages(pages);
            }
            return true;
        });
    }
    std::sort(pages.begin(), pages.end());
    // Two threads may watch the same page; it must appear once. unique() drops only neighbours,
    // hence the sort.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::scoped_lock lock(*this);
    if (data) {
        data->changeWriteWatches(writeWatchedPages, pages);
    }
    // Kept even without a table, since execvReset() arms a fresh one from this list.
    writeWatchedPages = std::move(pages);
    debugWriteTrapActive.store(active, std::memory_order_relaxed);
}

// Passes the store to the running thread's breakpoints only if that thread uses this address
// space, has one enabled and is not inside a signal handler.
void KMemory::checkDebugTrapOnMemoryWriteSlow(U32 address, U32 size) {
    KThread* thread = KThread::runningThread;
    if (thread && thread->memory == this && !thread->inSignal &&
        thread->hasMemoryWriteBreakpointEnabled()) {
        thread->checkDebugTrapOnMemoryWrite(address, size);
    }
}
