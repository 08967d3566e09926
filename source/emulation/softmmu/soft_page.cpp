/*
 * Serves guest accesses that cannot go straight to host RAM, with one handler object per PageType.
 * The handlers keep no state: they work from the MMU entry passed in and change a page by changing
 * that entry, so the next access goes to whatever kind it then names. A File entry becomes the
 * kind its source answers, or Invalid when it has no usable offset; CopyOnWrite becomes RW at a
 * write; Code stays Code but loses decoded ops where bytes change. Entries are first looked at
 * without the address-space lock and looked at again under it before they change.
 */
#include <cstring>
#include <mutex>

#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

InvalidPage invalidPage;
PlainRWPage rwPage;
CodePage codePage;
FilePage filePage;
CopyOnWritePage copyOnWritePage;

// Indexed by the PageType value, so the order must follow the enum: File is 3 and CopyOnWrite is
// 4.
Page* const pageKinds[5] = {&invalidPage, &rwPage, &codePage, &filePage, &copyOnWritePage};

KThread* faultingThread(U32 address) {
    KSystemCallAccess::faultIfActive(address);
    KThread* thread = KThread::runningThread;
    // The callers use the answer unchecked, so a fault with no guest thread to signal has to end
    // here.
    if (!thread) {
        kpanic_fmt("guest memory fault at %.8X outside a guest thread", address);
    }
    return thread;
}

// SIGSEGV with the mapping-error code; answers only when the fault did not throw.
void raiseMapper(U32 address, bool read, bool write) {
    faultingThread(address)->seg_mapper(address, read, write, true, false);
}

// SIGSEGV with the access-error code.
void raiseAccess(U32 address, bool read, bool write) {
    faultingThread(address)->seg_access(address, read, write, true, false);
}

// Looks the kind up afresh from the entry. This is for callers whose entry may have changed kind
// since they were chosen to handle the write.
template <typename T>
void writeThroughKind(KMemory* memory, MMU& entry, U32 address, T value) {
    Page* kind = Page::getPage(entry.getPageType());
    if constexpr (sizeof(T) == 1) {
        kind->writeb(memory, entry, address, value);
    } else if constexpr (sizeof(T) == 2) {
        kind->writew(memory, entry, address, value);
    } else {
        kind->writed(memory, entry, address, value);
    }
}

// Gives the page a private RAM copy of its current bytes and makes it the given kind.
void copyPageInto(KMemory* memory, MMU& entry, U32 page, PageType type) {
    RamPage copy = ramPageAlloc();
    std::memcpy(ramPageToHost(copy), entry.getRamPtr(), K_PAGE_SIZE);
    // The bytes are in place before the entry names the copy, since other threads read entries
    // without the lock. They equal the old ones, so keepCode is set and decoded ops stay valid.
    // setPage takes a reference of its own, which is why the one from ramPageAlloc is dropped
    // afterwards.
    entry.setPage(memory, page, type, copy, true);
    ramPageRelease(copy);
}

}  // namespace

Page* Page::getPage(PageType type) {
    // An entry has three bits for its type, so the values 5 to 7 can be decoded from one but have
    // no handler in the table.
    if (type > CopyOnWrite) {
        kpanic_fmt("age::getPage unknown type: %d", static_cast<int>(type));
    }
    return pageKinds[type];
}

Page* Page::getRWPage() {
    return &rwPage;
}

// InvalidPage: every access is a mapping error.

U8 InvalidPage::readb(KMemory*, MMU&, U32 address) {
    raiseMapper(address, true, false);
    return 0;
}
void InvalidPage::writeb(KMemory*, MMU&, U32 address, U8) {
    raiseMapper(address, false, true);
}
U16 InvalidPage::readw(KMemory*, MMU&, U32 address) {
    raiseMapper(address, true, false);
    return 0;
}
void InvalidPage::writew(KMemory*, MMU&, U32 address, U16) {
    raiseMapper(address, false, true);
}
U32 InvalidPage::readd(KMemory*, MMU&, U32 address) {
    raiseMapper(address, true, false);
    return 0;
}
void InvalidPage::writed(KMemory*, MMU&, U32 address, U32) {
    raiseMapper(address, false, true);
}

// RWPage: RAM allocated zeroed on first touch.

U8* RWPage::internalGetRamPtr(KMemory* memory, MMU& entry, U32 address, bool write) {
    U64 v = entry.load();
    U32 flags = MMU::flagsOf(v);
    // Execute permission is enough for a read here, but a write needs PAGE_WRITE itself.
    bool permitted = write ? (flags & PAGE_WRITE) : (flags & (PAGE_READ | PAGE_EXEC));
    if (!permitted) {
        return nullptr;
    }
    if (MMU::holdsRam(v)) {
        return MMU::hostOf(v);
    }
    std::scoped_lock lock(*memory);
    // Another thread may have touched the page while this one waited for the lock. Allocating
    // again would replace its RAM and lose what it wrote there.
    if (!MMU::holdsRam(entry.load())) {
        RamPage ram = ramPageAlloc();
        entry.setPage(memory, address >> 12, RW, ram);
        ramPageRelease(ram);
    }
    return entry.getRamPtr();
}

// Copies with memcpy because the guest address need not be aligned for T. Callers keep the access
// within one page, as only the offset in the page is applied to the host pointer.
template <typename T>
T RWPage::readValue(KMemory* memory, MMU& entry, U32 address) {
    U8* ram = internalGetRamPtr(memory, entry, address, false);
    if (!ram) {
        raiseAccess(address, true, false);
        return 0;
    }
    T value;
    std::memcpy(&value, ram + (address & K_PAGE_MASK), sizeof(T));
    return value;
}

template <typename T>
void RWPage::writeValue(KMemory* memory, MMU& entry, U32 address, T value) {
    U8* ram = internalGetRamPtr(memory, entry, address, true);
    if (!ram) {
        raiseAccess(address, false, true);
        return;
    }
    std::memcpy(ram + (address & K_PAGE_MASK), &value, sizeof(T));
}

U8 RWPage::readb(KMemory* m, MMU& e, U32 a) { return readValue<U8>(m, e, a); }
void RWPage::writeb(KMemory* m, MMU& e, U32 a, U8 v) { writeValue(m, e, a, v); }
U16 RWPage::readw(KMemory* m, MMU& e, U32 a) { return readValue<U16>(m, e, a); }
void RWPage::writew(KMemory* m, MMU& e, U32 a, U16 v) { writeValue(m, e, a, v); }
U32 RWPage::readd(KMemory* m, MMU& e, U32 a) { return readValue<U32>(m, e, a); }
void RWPage::writed(KMemory* m, MMU& e, U32 a, U32 v) { writeValue(m, e, a, v); }

bool RWPage::canReadRam(U64 entry) {
    // False while the page has no RAM, so the first touch arrives at readValue and allocates it. A
    // page with PAGE_EXEC alone passes here, yet onPageChanged also asks for PAGE_READ before it
    // sets DIRECT_READ, so its reads keep coming through the handler.
    return (MMU::flagsOf(entry) & (PAGE_READ | PAGE_EXEC)) && MMU::holdsRam(entry);
}

bool RWPage::canWriteRam(U64 entry) {
    return (MMU::flagsOf(entry) & PAGE_WRITE) && MMU::holdsRam(entry);
}

// Answers null for a forbidden access and raises no signal, unlike readValue and writeValue; the
// caller decides what a refusal means.
U8* RWPage::getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool, U32 offset, U32) {
    U8* ram = internalGetRamPtr(memory, entry, (page << 12) + offset, write);
    return ram ? ram + offset : nullptr;
}

// Gives the page its RAM without looking at permissions. The first test avoids the lock for a page
// already backed, and the second one, under the lock, decides.
void RWPage::onDemmand(KMemory* memory, MMU& entry, U32 page) {
    if (MMU::holdsRam(entry.load())) {
        return;
    }
    std::scoped_lock lock(*memory);
    if (!MMU::holdsRam(entry.load())) {
        RamPage ram = ramPageAlloc();
        entry.setPage(memory, page, RW, ram);
        ramPageRelease(ram);
    }
}

// CodePage: RAM holding decoded code. A write that changes bytes drops the code of exactly the
// changed bytes; rewriting the same value keeps it.

template <typename T>
void CodePage::writeCode(KMemory* memory, MMU& entry, U32 address, T value) {
    U64 v = entry.load();
    // Permission is tested before the values are compared, so that rewriting the same value to a
    // page without PAGE_WRITE still faults.
    if (!(MMU::flagsOf(v) & PAGE_WRITE) || !MMU::holdsRam(v)) {
        raiseAccess(address, false, true);
        return;
    }
    U32 offset = address & K_PAGE_MASK;
    T current;
    std::memcpy(&current, MMU::hostOf(v) + offset, sizeof(T));
    if (current == value) {
        return;
    }
    std::scoped_lock lock(*memory);
    // The page may have changed kind while this thread waited. The write then starts over through
    // the new kind with the lock still held, which works only because the lock can be taken again
    // by its owner.
    if (entry.getPageType() != Code) {
        writeThroughKind(memory, entry, address, value);
        return;
    }
    // The bytes may have changed during the wait as well, and the range of code to drop must come
    // from what is being overwritten now.
    std::memcpy(&current, entry.getRamPtr() + offset, sizeof(T));
    if (current == value) {
        return;
    }
    // Finds the span from the lowest to the highest differing byte, in little-endian order.
    // Writing 0x11AA3355 over 0x11223344 changes bytes 0 and 2, so first is 0, last is 2 and three
    // bytes of code are dropped, the equal byte 1 among them.
    U32 first = sizeof(T);
    U32 last = 0;
    for (U32 i = 0; i < sizeof(T); i++) {
        if (static_cast<U8>(current >> (8 * i)) != static_cast<U8>(value >> (8 * i))) {
            first = i < first ? i : first;
            last = i;
        }
    }
    // Unsharing comes before the write, or other holders of the RAM would see the new bytes. The
    // write and the removal of the code stay under one hold of the lock.
    onDemmand(memory, entry, address >> 12);
    writeValue(memory, entry, address, value);
    memory->removeCode(address + first, last - first + 1, true);
}

void CodePage::writeb(KMemory* m, MMU& e, U32 a, U8 v) { writeCode(m, e, a, v); }
void CodePage::writew(KMemory* m, MMU& e, U32 a, U16 v) { writeCode(m, e, a, v); }
void CodePage::writed(KMemory* m, MMU& e, U32 a, U32 v) { writeCode(m, e, a, v); }

U8* CodePage::getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange,
                        U32 offset, U32 length) {
    if (!write) {
        return RWPage::getRamPtr(memory, entry, page, false, mayChange, offset, length);
    }
    U64 v = entry.load();
    // A writable pointer costs the page its decoded code and perhaps its shared RAM, so it is
    // refused when the caller allows no change.
    if (!mayChange || !(MMU::flagsOf(v) & PAGE_WRITE) || !MMU::holdsRam(v)) {
        return nullptr;
    }
    std::scoped_lock lock(*memory);
    // Offset 0 with length 0 asks for the whole page.
    if (offset == 0 && length == 0) {
        length = K_PAGE_SIZE;
    }
    // Writes through the pointer do not pass writeCode, so the code of the whole requested range
    // goes now, whether or not its bytes will differ.
    memory->removeCode((page << 12) + offset, length, true);
    onDemmand(memory, entry, page);
    return RWPage::getRamPtr(memory, entry, page, true, mayChange, offset, length);
}

void CodePage::onDemmand(KMemory* memory, MMU& entry, U32 page) {
    U64 v = entry.load();
    // A PAGE_SHARED page is written in place because its other users are to see the change. With a
    // use count below 2 there is no other holder to protect.
    if ((MMU::flagsOf(v) & PAGE_SHARED) || ramPageUseCount(v >> 12) < 2) {
        return;
    }
    copyPageInto(memory, entry, page, Code);
}

// CopyOnWritePage: RAM shared with other entries until the first write.

void CopyOnWritePage::onDemmand(KMemory* memory, MMU& entry, U32 page) {
    std::scoped_lock lock(*memory);
    U64 v = entry.load();
    // Another thread may have unshared the page first; its entry is then left as it is.
    if (MMU::typeOf(v) != CopyOnWrite) {
        return;
    }
    // With two entries on one page, the first writer sees a count of 2, takes a copy and gives up
    // its use; the second then sees 1 and keeps the original by a mere change of type.
    if ((MMU::flagsOf(v) & PAGE_SHARED) || ramPageUseCount(v >> 12) < 2) {
        entry.setPageType(memory, page, RW);
    } else {
        copyPageInto(memory, entry, page, RW);
    }
}

void CopyOnWritePage::writeb(KMemory* m, MMU& e, U32 a, U8 v) {
    // Unsharing has to come first, as writeValue writes into whatever RAM the entry names. It also
    // turns the entry into RW, so later writes can go direct if the flags allow it.
    onDemmand(m, e, a >> 12);
    writeValue(m, e, a, v);
}
void CopyOnWritePage::writew(KMemory* m, MMU& e, U32 a, U16 v) {
    onDemmand(m, e, a >> 12);
    writeValue(m, e, a, v);
}
void CopyOnWritePage::writed(KMemory* m, MMU& e, U32 a, U32 v) {
    onDemmand(m, e, a >> 12);
    writeValue(m, e, a, v);
}

U8* CopyOnWritePage::getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange,
                               U32 offset, U32 length) {
    if (write) {
        // A write pointer into shared RAM would expose the writes to its other holders, and
        // unsharing changes the entry, so without mayChange the answer is null.
        if (!mayChange) {
            return nullptr;
        }
        onDemmand(memory, entry, page);
    }
    return RWPage::getRamPtr(memory, entry, page, write, mayChange, offset, length);
}

// FilePage: a page of a file mapping not loaded yet.

U8 FilePage::readb(KMemory* m, MMU& e, U32 a) {
    // Once loaded, the page can be read in place even when its RAM is shared. The zero stands for
    // a load that failed after its fault was raised.
    return loadPage(m, e, a >> 12, true, false) ? readValue<U8>(m, e, a) : 0;
}
U16 FilePage::readw(KMemory* m, MMU& e, U32 a) {
    return loadPage(m, e, a >> 12, true, false) ? readValue<U16>(m, e, a) : 0;
}
U32 FilePage::readd(KMemory* m, MMU& e, U32 a) {
    return loadPage(m, e, a >> 12, true, false) ? readValue<U32>(m, e, a) : 0;
}
void FilePage::writeb(KMemory* m, MMU& e, U32 a, U8 v) {
    // The loaded page may be CopyOnWrite, so the write goes through the new kind; a plain
    // writeValue would alter RAM that others share.
    if (loadPage(m, e, a >> 12, false, true)) {
        writeThroughKind(m, e, a, v);
    }
}
void FilePage::writew(KMemory* m, MMU& e, U32 a, U16 v) {
    if (loadPage(m, e, a >> 12, false, true)) {
        writeThroughKind(m, e, a, v);
    }
}
void FilePage::writed(KMemory* m, MMU& e, U32 a, U32 v) {
    if (loadPage(m, e, a >> 12, false, true)) {
        writeThroughKind(m, e, a, v);
    }
}

U8* FilePage::getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool mayChange,
                        U32 offset, U32 length) {
    // Loading replaces the entry, so a caller that allows no change gets null. After a load the
    // kind the entry now has answers the request.
    if (!mayChange || !loadPage(memory, entry, page, !write, write)) {
        return nullptr;
    }
    return Page::getPage(entry.getPageType())
        ->getRamPtr(memory, entry, page, write, true, offset, length);
}

void FilePage::onDemmand(KMemory* memory, MMU& entry, U32 page) {
    loadPage(memory, entry, page, true, false);
}

namespace {

// The file offset of a page of a mapping, when it can be computed.
bool fileOffsetOf(const std::shared_ptr<KFilePageSource>& source, U32 pageAddress, U64* result) {
    if (!source || !source->isOffsetValid() || pageAddress < source->getAddress()) {
        return false;
    }
    // A mapping at 0x10000000 with file offset 0x2000 gives page 0x10003000 a delta of 0x3000 and
    // so the offset 0x5000. A sum smaller than the mapping's own offset has wrapped around and is
    // refused.
    U64 delta = (pageAddress - source->getAddress()) & ~U64{K_PAGE_MASK};
    U64 offset = source->getOffset() + delta;
    if (offset < source->getOffset() || offset >= 0xFFFFFFFF000ull) {
        return false;
    }
    *result = offset;
    return true;
}

}  // namespace

// The file is read without the address-space lock; the entry, the record and the offset are
// checked again afterwards and the load retried when any of them changed meanwhile.
bool FilePage::loadPage(KMemory* memory, MMU& entry, U32 page, bool isRead, bool isWrite) {
    U32 pageAddress = page << 12;
    auto lookUp = [memory](U64 index) -> std::shared_ptr<KFilePageSource> {
        return memory->process ? memory->process->getMappedFile(static_cast<U32>(index)) : nullptr;
    };
    while (true) {
        std::shared_ptr<KFilePageSource> source;
        U64 index;
        U64 fileOffset = 0;
        bool shared = false;
        bool usable;
        {
            std::scoped_lock lock(*memory);
            U64 v = entry.load();
            // Someone else has loaded or unmapped the page. True means only that the entry is no
            // longer a File entry, so callers must go by what it holds now.
            if (MMU::typeOf(v) != File) {
                return true;
            }
            index = v >> 12;
            source = lookUp(index);
            usable = fileOffsetOf(source, pageAddress, &fileOffset);
            if (usable) {
                shared = (MMU::flagsOf(v) & PAGE_SHARED) != 0;
            } else {
                entry.setFlags(0);
                entry.setPage(memory, page, Invalid, 0);
            }
        }
        // The fault is raised after the lock's scope has ended, so signal handling does not begin
        // with this hold on the address space.
        if (!usable) {
            raiseMapper(pageAddress, isRead, isWrite);
            return false;
        }

        PageType kind = RW;
        // The shared_ptr keeps the source alive during the unlocked read. That also makes the
        // later pointer comparison sound, since no new mapping can occupy the same address
        // meanwhile.
        RamPage ram = source->obtainPage(fileOffset, shared, kind);
        bool done;
        {
            std::scoped_lock lock(*memory);
            U64 v = entry.load();
            if (MMU::typeOf(v) != File) {
                ramPageRelease(ram);
                return true;
            }
            std::shared_ptr<KFilePageSource> again = lookUp(v >> 12);
            U64 offsetAgain = 0;
            // An index can come to name another mapping, and a mapping can move or change its
            // offset, so index, object, offset and sharing must all match before the RAM is
            // installed.
            done = (v >> 12) == index && again == source &&
                   fileOffsetOf(again, pageAddress, &offsetAgain) && offsetAgain == fileOffset &&
                   ((MMU::flagsOf(v) & PAGE_SHARED) != 0) == shared;
            if (done) {
                entry.setPage(memory, page, kind, ram);
            }
        }
        // Drops the reference obtainPage gave. If the RAM was installed, the entry holds its own;
        // if not, the next round obtains a page anew.
        ramPageRelease(ram);
        if (done) {
            return true;
        }
    }
}
