#ifndef ZEMBREL_SOFTMMU_SOFT_MMU_H
#define ZEMBREL_SOFTMMU_SOFT_MMU_H

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "emulation/softmmu/bnativeheap.h"
#include "emulation/softmmu/codecache.h"
#include "emulation/softmmu/soft_ram.h"
#include "util/types.h"

class CPU;
class DecodedOp;
class KMemory;
class KThread;
typedef void (*OpHandler)(CPU* cpu, DecodedOp* op);

// Page flags, bits 6-11 of an entry and the answer of KMemory::getPageFlags.
enum : U32 {
    PAGE_READ = 0x01,
    PAGE_WRITE = 0x02,
    PAGE_EXEC = 0x04,
    PAGE_SHARED = 0x08,
    PAGE_HOST_POINTER = 0x10,
    PAGE_ALLOCATED = 0x20,
    PAGE_PERMISSIONS = PAGE_READ | PAGE_WRITE | PAGE_EXEC,
};

enum PageType : U32 {
    Invalid = 0,
    RW = 1,
    Code = 2,
    File = 3,
    CopyOnWrite = 4,
};

constexpr U32 K_PAGE_SIZE = 4096;
constexpr U32 K_PAGE_MASK = 0xFFF;
constexpr U32 K_NUMBER_OF_PAGES = 0x100000;
constexpr U32 CALLBACK_PAGE = 0xFFFF0;

// One guest page-table entry:
//   bit 0 direct read, bit 1 direct write, bits 2-4 PageType, bit 5 write watched,
//   bits 6-11 page flags, bits 12-63 the RamPage (or a FilePage's mapped-file index).
// A watched page lies under a write breakpoint: it is never written directly, so that every
// write to it takes the path that checks the breakpoints. The bit outlives the page's mapping.
// Guest threads read entries without a lock, so every load is acquire and every store release:
// a reader that sees a RAM page also sees the zeroed or copied bytes written before it.
class MMU {
public:
    static constexpr U64 DIRECT_READ = 1;
    static constexpr U64 DIRECT_WRITE = 2;
    static constexpr U64 WRITE_WATCHED = 0x20;
    static constexpr U64 KEEP_ON_CHANGE = 0xFE3;  // direct bits, bit 5 and the flags

    U64 load() const {
        return std::atomic_ref<U64>(const_cast<U64&>(value)).load(std::memory_order_acquire);
    }
    void store(U64 v) { std::atomic_ref<U64>(value).store(v, std::memory_order_release); }

    bool canReadRam() const { return load() & DIRECT_READ; }
    bool canWriteRam() const { return load() & DIRECT_WRITE; }
    PageType getPageType() const { return typeOf(load()); }
    U32 getFlags() const { return flagsOf(load()); }
    // The RAM page, or for a File entry the mapped-file index.
    U64 getRamPageOrIndex() const { return load() >> 12; }
    U8* getRamPtr() const { return hostOf(load()); }

    static PageType typeOf(U64 e) { return static_cast<PageType>((e >> 2) & 7); }
    static U32 flagsOf(U64 e) { return static_cast<U32>(e >> 6) & 0x3F; }
    static U8* hostOf(U64 e) { return reinterpret_cast<U8*>(static_cast<uintptr_t>(e & ~U64{0xFFF})); }
    // The entry holds a RAM page (File entries hold an index instead).
    static bool holdsRam(U64 e) { return e >= 0x1000 && typeOf(e) != File; }

    // All changes below happen under the address-space lock.
    void setPage(KMemory* memory, U32 page, PageType type, U64 ramOrIndex, bool keepCode = false);
    void setPageType(KMemory* memory, U32 page, PageType type);
    void setFlags(U32 flags);
    void setPermissions(U32 permissions);
    void setWriteWatched(bool watched);
    void onPageChanged();

private:
    U64 value;
};
static_assert(sizeof(MMU) == 8);

// A page kind: a stateless handler for the accesses the fast path cannot serve. Multi-byte
// accesses never cross a page end here; KMemory splits them.
class Page {
public:
    static Page* getPage(PageType type);
    static Page* getRWPage();

    virtual U8 readb(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) = 0;
    virtual U16 readw(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writew(KMemory* memory, MMU& entry, U32 address, U16 value) = 0;
    virtual U32 readd(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writed(KMemory* memory, MMU& entry, U32 address, U32 value) = 0;
    virtual bool canReadRam(U64 entry) = 0;
    virtual bool canWriteRam(U64 entry) = 0;
    virtual U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange,
                          U32 offset, U32 length) = 0;
    virtual void onDemmand(KMemory* memory, MMU& entry, U32 page) = 0;

protected:
    ~Page() = default;
};

class InvalidPage final : public Page {
public:
    U8 readb(KMemory* memory, MMU& entry, U32 address) override;
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override;
    U16 readw(KMemory* memory, MMU& entry, U32 address) override;
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override;
    U32 readd(KMemory* memory, MMU& entry, U32 address) override;
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override;
    bool canReadRam(U64) override { return false; }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory*, MMU&, U32, bool, bool, U32, U32) override { return nullptr; }
    void onDemmand(KMemory*, MMU&, U32) override {}
};

class RWPage : public Page {
public:
    U8 readb(KMemory* memory, MMU& entry, U32 address) override;
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override;
    U16 readw(KMemory* memory, MMU& entry, U32 address) override;
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override;
    U32 readd(KMemory* memory, MMU& entry, U32 address) override;
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override;
    bool canReadRam(U64 entry) override;
    bool canWriteRam(U64 entry) override;
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange, U32 offset,
                  U32 length) override;
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override;

protected:
    ~RWPage() = default;
    // The page's host RAM when the access is permitted, allocating it on first touch; null
    // when not permitted.
    U8* internalGetRamPtr(KMemory* memory, MMU& entry, U32 address, bool write);
    template <typename T>
    T readValue(KMemory* memory, MMU& entry, U32 address);
    template <typename T>
    void writeValue(KMemory* memory, MMU& entry, U32 address, T value);
};

class PlainRWPage final : public RWPage {};

class CodePage final : public RWPage {
public:
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override;
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override;
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override;
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange, U32 offset,
                  U32 length) override;
    // Called with the address-space lock held.
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override;

private:
    template <typename T>
    void writeCode(KMemory* memory, MMU& entry, U32 address, T value);
};

class CopyOnWritePage final : public RWPage {
public:
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override;
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override;
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override;
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange, U32 offset,
                  U32 length) override;
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override;
};

class FilePage final : public RWPage {
public:
    U8 readb(KMemory* memory, MMU& entry, U32 address) override;
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override;
    U16 readw(KMemory* memory, MMU& entry, U32 address) override;
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override;
    U32 readd(KMemory* memory, MMU& entry, U32 address) override;
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override;
    bool canReadRam(U64) override { return false; }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange, U32 offset,
                  U32 length) override;
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override;

    // Loads the page from its mapping; false after raising the mapping fault.
    bool loadPage(KMemory* memory, MMU& entry, U32 page, bool isRead, bool isWrite);
};

// One file mapping as the page kinds see it: where it starts, which file offset it maps and how
// a page of it is obtained. The file-mapping layer of the process implements it.
class KFilePageSource {
public:
    virtual ~KFilePageSource() = default;
    // Whether the offset of the mapping can still be computed (a split may make it overflow).
    virtual bool isOffsetValid() const = 0;
    virtual U32 getAddress() const = 0;
    virtual U64 getOffset() const = 0;
    // A RAM page holding the file's bytes at the offset, with one reference for the caller, and
    // the kind the entry becomes: CopyOnWrite over a shared cache page, RW for a private copy.
    // Called without the address-space lock.
    virtual RamPage obtainPage(U64 fileOffset, bool shared, PageType& kind) = 0;
};

// The page table of one address space and what hangs on it.
class KMemoryData {
public:
    static std::unique_ptr<KMemoryData> create(KMemory* memory);
    static void destroy(std::unique_ptr<KMemoryData> data);
    ~KMemoryData();

    MMU& entry(U32 page) { return entries[page]; }

    void allocPages(U32 page, U32 pageCount, U32 flags, U32 mappedFileIndex,
                    const RamPage* ramPages);
    bool reserveAddress(U32 startingPage, U32 pageCount, bool align, U32* result);
    void setPagesInvalid(U32 page, U32 pageCount, bool commitPreparedCode);
    void protectPage(KThread* thread, U32 page, U32 permissions);
    void getOrCreateCodePage(U32 address);
    bool isPageValid(U32 page) { return entries[page].getPageType() != Invalid; }
    bool isPageAllocated(U32 page) { return entries[page].getPageType() != Invalid; }
    void execvReset();
    // The pages that one address space's write breakpoints cover move from before to after
    // (both sorted, without repeats); a page stays watched while any address space sharing
    // this table watches it. Called under the address-space lock.
    void changeWriteWatches(const std::vector<U32>& before, const std::vector<U32>& after);

    // Appends a record that calls the handler to the callback page; answers its identity.
    static U64 addCallback(OpHandler handler);
    // The handler registered under an identity, or null for anything not registered.
    static OpHandler getCallback(U64 identity);
    static void shutdown();

    static KCodeCacheFactory codeCacheFactory;
    static RamPage callbackRam;
    static U32 callbackRamPos;

    // A use of a RAM page that an entry lets go of. Another thread of the address space may
    // still be inside a pass that loaded the old entry and holds its host pointer, so the use is
    // dropped only once every thread has begun a new pass since (or sleeps in the kernel, which
    // holds no host pointer while it waits); until then no other mapping can get the page.
    // With onlyLastUse a use that is not the page's last is dropped at once. Passes are counted
    // with the decoded-op cache's code epoch. All of these run under the address-space lock.
    void retireRam(RamPage page, bool onlyLastUse);
    // Seals the pages retired since the last call under a new epoch and releases every batch
    // that each thread has passed.
    void reclaimRetiredRam();
    // Releases every retired page at once: no other thread runs on the address space any more.
    void releaseRetiredRam();
    // The CPUs whose passes bound the release: those registered with the decoded-op cache.
    void registerCpu(CPU* cpu);
    void unregisterCpu(U32 threadId);
    // Pages wait for release; read without the lock by a CPU starting a pass.
    std::atomic<bool> hasRetiredRam{false};

    KMemory* memory;
    // 0x100000 entries, taken from the host as untouched zero pages, so an address space pays
    // for the table only where it maps memory.
    MMU* entries;
    std::unique_ptr<KCodeCache> codeCache;
    // Host memory of the address space; only its release operations are used.
    BNativeHeap nativeHeap;

private:
    struct RetiredRam {
        std::vector<RamPage> pages;
        U32 epoch = 0;
    };

    explicit KMemoryData(KMemory* memory);
    void mapCallbackPage();
    bool everyCpuPassed(U32 epoch);

    // How many address spaces watch each watched page; guarded by the address-space lock.
    std::map<U32, U32> writeWatchCounts;

    // Guarded by the address-space lock.
    std::vector<RamPage> unsealedRam;
    std::vector<RetiredRam> retiredRam;
    std::map<U32, CPU*> passingCpus;
};

KMemoryData* getMemData(KMemory* memory);

// Host bytes an address space's page table occupies once every entry has been written.
constexpr U64 K_PAGE_TABLE_BYTES = sizeof(MMU) * K_NUMBER_OF_PAGES;

#endif
