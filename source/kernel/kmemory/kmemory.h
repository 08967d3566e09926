#ifndef ZEMBREL_KERNEL_KMEMORY_KMEMORY_H
#define ZEMBREL_KERNEL_KMEMORY_KMEMORY_H

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "emulation/softmmu/soft_mmu.h"
#include "util/bstring.h"
#include "util/types.h"

class CPU;
class DecodedOp;
class KProcess;
class KThread;

// Thrown by a guest memory access made on behalf of a system call when the guest's pages cannot
// give what the call reads or writes: the dispatcher answers the call with EFAULT, as Linux's
// copies from and to user memory do, instead of raising SIGSEGV or ending the emulator.
struct KGuestMemoryFault {
    U32 address;
};

// Marks the host thread as running a system call for as long as it lives (or, constructed with
// false, as running guest-facing work that must fault as the guest itself would, such as building
// a signal frame). Scopes nest; each restores what it found.
class KSystemCallAccess {
public:
    explicit KSystemCallAccess(bool active = true) : saved(current) { current = active; }
    ~KSystemCallAccess() { current = saved; }
    KSystemCallAccess(const KSystemCallAccess&) = delete;
    KSystemCallAccess& operator=(const KSystemCallAccess&) = delete;

    static bool active() { return current; }
    // Throws KGuestMemoryFault when a system call is running on this host thread.
    static void faultIfActive(U32 address) {
        if (current) {
            throw KGuestMemoryFault{address};
        }
    }

private:
    inline static thread_local bool current = false;
    bool saved;
};

// The guest address space of one process. Reads and writes take no lock on the fast path: one
// acquire load of the entry, one bit test, one host access. The object is itself the recursive
// address-space lock, which guards every change of the page table, the code-cache registrations
// and the prepared invalidation.
// Lock order: lockedMemoriesMutex, this lock, KProcess::mappedFilesMutex, the mapped-file cache
// locks, ramMutex.
class KMemory {
public:
    static std::unique_ptr<KMemory> create(KProcess* process);
    explicit KMemory(KProcess* process);
    ~KMemory();
    KMemory(const KMemory&) = delete;
    KMemory& operator=(const KMemory&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool try_lock() { return mutex.try_lock(); }

    // Single accesses; a fault raises SIGSEGV and leaves by a thrown integer, or inside a system
    // call throws KGuestMemoryFault.
    U8 readb(U32 address);
    U16 readw(U32 address);
    U32 readd(U32 address);
    U64 readq(U32 address);
    void writeb(U32 address, U8 value);
    void writew(U32 address, U16 value);
    void writed(U32 address, U32 value) { writedInline(address, value); }
    void writedInline(U32 address, U32 value);
    void writeq(U32 address, U64 value);
    // Faults on the first of the n bytes whose page lacks PAGE_WRITE, before anything is stored.
    void preflightWrite(U32 address, U32 n);

    // Bulk helpers. A page that cannot supply host memory fails the running system call with
    // EFAULT (KGuestMemoryFault); outside a system call it ends the emulator.
    void memcpy(U32 address, const void* source, U32 length);
    void memcpy(void* destination, U32 address, U32 length);
    void memcpy(U32 destination, U32 source, U32 length);
    void memset(U32 address, U8 value, U32 length);
    void strcpy(U32 address, const char* text);
    U32 strlen(U32 address);
    BString readString(U32 address);
    // Calls the callback with each page's host piece of the range until it answers false.
    void performOnMemory(U32 address, U32 length, bool readOnly,
                         const std::function<bool(U8* ram, U32 length)>& callback);
    // A host pointer to length bytes inside one page; null when not permitted or unmapped.
    U8* getRamPtr(U32 address, U32 length, bool write, bool mark);

    // Host views of a guest range that may cross pages; release with unlockMemory.
    U8* lockReadOnlyMemory(U32 address, U32 length);
    U8* lockReadWriteMemory(U32 address, U32 length);
    void unlockMemory(U8* pointer);

    // munmap: the whole pages of the range leave the address space, file mappings are cut and
    // their leases retired after the lock. 0, or -EINVAL for an empty, unaligned or wrapping range.
    S32 unmap(U32 address, U32 length);

    bool canRead(U32 address, U32 length);
    bool canWrite(U32 address, U32 length);
    void iteratePages(U32 address, U32 length, const std::function<bool(U32 page)>& callback);
    U32 getPageFlags(U32 page) { return data->entries[page].getFlags(); }
    bool isPageAllocated(U32 page) { return data->isPageAllocated(page); }

    // Decoded-op cache hooks.
    DecodedOp* getDecodedOp(U32 address);
    void addCode_nolock(U32 address, U32 length, DecodedOp* op, U32 opCount);
    void removeCode(KThread* thread, U32 address, U32 length, bool fromWrite);
    void removeCode(U32 address, U32 length, bool fromWrite) {
        removeCode(nullptr, address, length, fromWrite);
    }
    void clearPageWriteCounts(U32 page);
    bool isAddressDynamic(U32 address, U32 length);
    void synchronizeDecodedOpCache(CPU* cpu, U32 epoch);
    void threadCleanup(U32 threadId);
    void prepareCodeInvalidation(U32 address, U32 length);
    void commitPreparedCodeInvalidation();
    void discardPreparedCodeInvalidation();

    // Life of the address space.
    void cloneLocked(KMemory* source, bool share);
    void execvReset(bool replaceShared);
    void cleanup();
    static void shutdown();
    [[noreturn]] void logPageFault(KThread* thread, U32 address);
    void updateDebugMemoryWriteTrapActive();
    void checkDebugTrapOnMemoryWriteSlow(U32 address, U32 size);

    struct LockedMemory {
        std::unique_ptr<U8[]> data;
        U32 len;
        U32 address;
        bool readOnly;
    };

    // The data in use: owned, or the parent's after a memory-sharing clone.
    KMemoryData* data = nullptr;
    KProcess* process;
    std::vector<KCodeRange> preparedCodeRanges;  // guarded by this lock
    bool codeInvalidationPrepared = false;       // guarded by this lock
    // Whether any thread of the address space has a write breakpoint armed: the writes that do
    // not go through the page entries test it. Set by whichever thread arms a breakpoint.
    std::atomic<bool> debugWriteTrapActive{false};
    // The pages this address space's write breakpoints cover, which its entries mark as watched
    // (sorted, without repeats); guarded by this lock.
    std::vector<U32> writeWatchedPages;
    // Guarded by lockedMemoriesMutex.
    std::unordered_map<U8*, std::shared_ptr<LockedMemory>> lockedMemories;
    std::recursive_mutex lockedMemoriesMutex;

private:
    friend class KMemoryData;
    friend KMemoryData* getMemData(KMemory* memory);

    Page* kindOf(U64 entry) { return Page::getPage(MMU::typeOf(entry)); }
    MMU& entryOf(U32 address) { return data->entries[address >> 12]; }
    template <typename T>
    T readInPage(U32 address);
    template <typename T>
    void writeInPage(U32 address, T value);
    template <typename T>
    void writeCrossing(U32 address, T value);
    U8* lockRange(U32 address, U32 length, bool readOnly);
    bool allPagesHave(U32 address, U32 length, U32 flag);
    void checkWrite(U32 address, U32 size) {
        if (debugWriteTrapActive.load(std::memory_order_relaxed)) {
            checkDebugTrapOnMemoryWriteSlow(address, size);
        }
    }

    std::recursive_mutex mutex;
    std::unique_ptr<KMemoryData> ownedData;
};

// The fast paths, inline so that every handler gets them without a call.

// An access inside one page: the host bytes when the entry allows direct access, else the kind.
template <typename T>
inline T KMemory::readInPage(U32 address) {
    MMU& e = entryOf(address);
    U64 v = e.load();
    if (v & MMU::DIRECT_READ) {
        T value;
        std::memcpy(&value, MMU::hostOf(v) + (address & K_PAGE_MASK), sizeof(T));
        return value;
    }
    Page* kind = kindOf(v);
    if constexpr (sizeof(T) == 1) {
        return kind->readb(this, e, address);
    } else if constexpr (sizeof(T) == 2) {
        return kind->readw(this, e, address);
    } else {
        return kind->readd(this, e, address);
    }
}

template <typename T>
inline void KMemory::writeInPage(U32 address, T value) {
    MMU& e = entryOf(address);
    U64 v = e.load();
    if (v & MMU::DIRECT_WRITE) {
        std::memcpy(MMU::hostOf(v) + (address & K_PAGE_MASK), &value, sizeof(T));
    } else if constexpr (sizeof(T) == 1) {
        kindOf(v)->writeb(this, e, address, value);
    } else if constexpr (sizeof(T) == 2) {
        kindOf(v)->writew(this, e, address, value);
    } else {
        kindOf(v)->writed(this, e, address, value);
    }
    checkWrite(address, sizeof(T));
}

// A value that crosses a page end is written byte by byte, low byte first, after the whole
// range has been checked, so that it either faults before any byte is stored or completes.
template <typename T>
inline void KMemory::writeCrossing(U32 address, T value) {
    preflightWrite(address, sizeof(T));
    for (U32 i = 0; i < sizeof(T); i++) {
        writeb(address + i, static_cast<U8>(value >> (8 * i)));
    }
}

inline U8 KMemory::readb(U32 address) {
    return readInPage<U8>(address);
}

inline U16 KMemory::readw(U32 address) {
    if ((address & K_PAGE_MASK) == 0xFFF) {
        return static_cast<U16>(readb(address) | (readb(address + 1) << 8));
    }
    return readInPage<U16>(address);
}

inline U32 KMemory::readd(U32 address) {
    if ((address & K_PAGE_MASK) > 0xFFC) {
        return readb(address) | (readb(address + 1) << 8) | (readb(address + 2) << 16) |
               (static_cast<U32>(readb(address + 3)) << 24);
    }
    return readInPage<U32>(address);
}

inline U64 KMemory::readq(U32 address) {
    if ((address & K_PAGE_MASK) <= 0xFF8) {
        U64 v = entryOf(address).load();
        if (v & MMU::DIRECT_READ) {
            U64 r;
            std::memcpy(&r, MMU::hostOf(v) + (address & K_PAGE_MASK), 8);
            return r;
        }
    }
    U64 low = readd(address);
    return low | (static_cast<U64>(readd(address + 4)) << 32);
}

inline void KMemory::writeb(U32 address, U8 value) {
    writeInPage(address, value);
}

inline void KMemory::writew(U32 address, U16 value) {
    if ((address & K_PAGE_MASK) == 0xFFF) {
        writeCrossing(address, value);
    } else {
        writeInPage(address, value);
    }
}

inline void KMemory::writedInline(U32 address, U32 value) {
    if ((address & K_PAGE_MASK) > 0xFFC) {
        writeCrossing(address, value);
    } else {
        writeInPage(address, value);
    }
}

// A qword that crosses a page end is checked whole, then written as two dwords.
inline void KMemory::writeq(U32 address, U64 value) {
    U32 o = address & K_PAGE_MASK;
    if (o > 0xFF8) {
        preflightWrite(address, 8);
    } else {
        U64 v = entryOf(address).load();
        if (v & MMU::DIRECT_WRITE) {
            std::memcpy(MMU::hostOf(v) + o, &value, 8);
            checkWrite(address, 8);
            return;
        }
    }
    writed(address, static_cast<U32>(value));
    writed(address + 4, static_cast<U32>(value >> 32));
}

#endif
