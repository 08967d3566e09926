// Memory calls: mmap placement, munmap, mprotect, mremap (file mappings shrink only), mlock,
// madvise and the program break. Every change of entries happens under the address-space lock.

#include <mutex>
#include <vector>

#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kerrno.h"
#include "kernel/kfile.h"
#include "kernel/kfilemap.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"

namespace {

constexpr U32 PROT_READ = 1;
constexpr U32 PROT_WRITE = 2;
constexpr U32 PROT_EXEC = 4;
constexpr U32 MAP_SHARED = 0x01;
constexpr U32 MAP_PRIVATE = 0x02;
constexpr U32 MAP_FIXED = 0x10;
constexpr U32 MAP_ANONYMOUS = 0x20;
constexpr U32 MAP_FIXED_NOREPLACE = 0x100000;
// The system's own placement flag: search from 3 GiB up.
constexpr U32 MAP_HIGH_SEARCH = 0x80000000;
constexpr U32 MREMAP_MAYMOVE = 1;
constexpr U32 MADV_DONTNEED = 4;
constexpr U32 USER_TOP_PAGE = 0xC0000;
constexpr U32 LOW_SEARCH_PAGE = 0x10000;
constexpr U64 ADDRESS_SPACE = U64{1} << 32;

U32 pagesOf(U32 length) {
    return static_cast<U32>((static_cast<U64>(length) + K_PAGE_MASK) >> 12);
}

U32 pageFlagsOf(U32 prot, U32 flags) {
    return PAGE_ALLOCATED | ((prot & (PROT_READ | PROT_WRITE)) ? PAGE_READ : 0) |
           ((prot & PROT_WRITE) ? PAGE_WRITE : 0) | ((prot & PROT_EXEC) ? PAGE_EXEC : 0) |
           ((flags & MAP_SHARED) ? PAGE_SHARED : 0);
}

bool anyPage(KMemory* memory, U32 first, U32 count, U32 type) {
    KMemoryData* data = getMemData(memory);
    for (U32 i = 0; i < count; i++) {
        if (data->entry(first + i).getPageType() == type) {
            return true;
        }
    }
    return false;
}

// Unmaps whole pages; the caller holds the address-space lock. Decoded code of the range is
// dropped as one prepared batch.
void invalidatePages(KMemory* memory, U32 first, U32 count) {
    bool hasCode = anyPage(memory, first, count, Code);
    if (hasCode) {
        memory->prepareCodeInvalidation(first << 12, count << 12);
    }
    getMemData(memory)->setPagesInvalid(first, count, hasCode);
}

// The placement and the page-table change of mmap; a file's record is prepared first, outside
// the address-space lock, because preparing it takes the file's locks. A device that maps itself
// (the frame buffer at its fixed address, /dev/zero as anonymous memory) answers the address it
// chose and no record is entered; entered tells whether the record was.
S32 mapLocked(KThread* thread, U32 address, U32 length, U32 prot, U32 flags, S32 fd, U64 offset,
              std::shared_ptr<MappedFile>& file, bool& entered, std::vector<std::shared_ptr<MappedFile>>& retire) {
    U32 sharing = flags & (MAP_SHARED | MAP_PRIVATE);
    if (!length || static_cast<U64>(address) + length >= ADDRESS_SPACE ||
        (sharing != MAP_SHARED && sharing != MAP_PRIVATE)) {
        return -K_EINVAL;
    }
    bool noReplace = flags & MAP_FIXED_NOREPLACE;
    bool fixed = (flags & MAP_FIXED) && !noReplace;
    // A negative descriptor without MAP_ANONYMOUS still maps anonymous memory, as the devices
    // that map zero-filled ranges expect.
    FileMappingSource source;
    bool fileMapping = !(flags & MAP_ANONYMOUS) && fd >= 0;
    if (fileMapping) {
        if (S32 refused = checkFileMapping(thread, fd, length, prot, flags, offset, source)) {
            return refused;
        }
        if (fixed) {
            if (address & K_PAGE_MASK) {
                return -K_EINVAL;
            }
            if (U32 answer = source.file->map(thread, address, length, static_cast<S32>(prot), static_cast<S32>(flags), offset)) {
                return static_cast<S32>(answer);
            }
        }
        if (S32 prepared = prepareFileMapping(source, flags, offset, file)) {
            return prepared;
        }
    }
    U32 pages = pagesOf(length);
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    std::scoped_lock lock(*memory);
    U32 page = address >> 12;
    if (!fixed && !noReplace) {
        if (page + pages > USER_TOP_PAGE) {
            return -K_ENOMEM;
        }
        bool align = page == 0;
        if (page == 0) {
            page = (KSystem::wineMajorVersion < 7 || (flags & MAP_HIGH_SEARCH)) ? USER_TOP_PAGE : LOW_SEARCH_PAGE;
        }
        U32 found;
        if (!data->reserveAddress(page, pages, align, &found)) {
            return -K_ENOMEM;
        }
        page = found;
    } else {
        if (address & K_PAGE_MASK) {
            return -K_EINVAL;
        }
        if (noReplace) {
            for (U32 i = 0; i < pages; i++) {
                if (data->entry(page + i).getFlags() & PAGE_ALLOCATED) {
                    return -K_EEXIST;
                }
            }
        }
    }
    if (fileMapping && !fixed) {
        // The object is asked to map at the address chosen here, free again for it and not to be
        // replaced: a device that makes an anonymous mapping of its own (/dev/zero) places it
        // exactly there, one with a place of its own (the frame buffer) answers that, and a plain
        // file answers 0 and gets the pages below. The address-space lock is held throughout.
        if (!noReplace) {
            data->setPagesInvalid(page, pages, false);
        }
        U32 answer = source.file->map(thread, page << 12, length, static_cast<S32>(prot),
                                      static_cast<S32>(flags | MAP_FIXED_NOREPLACE), offset);
        if (answer) {
            return static_cast<S32>(answer);
        }
    }
    if (fixed) {
        unmapFileRangeLocked(memory, page << 12, pages << 12, retire);
        invalidatePages(memory, page, pages);
    }
    U32 index = file ? enterFileMappingLocked(thread->process.get(), file, page << 12, length) : 0;
    entered = file != nullptr;
    data->allocPages(page, pages, pageFlagsOf(prot, flags), index, nullptr);
    return static_cast<S32>(page << 12);
}

}  // namespace

S32 syscall_mmap(KThread* thread, U32 address, U32 length, U32 prot, U32 flags, S32 fd, U64 offset) {
    std::shared_ptr<MappedFile> file;
    bool entered = false;
    std::vector<std::shared_ptr<MappedFile>> retire;
    S32 result = mapLocked(thread, address, length, prot, flags, fd, offset, file, entered, retire);
    // Leases are retired and unused preparations undone after the address-space lock.
    retireMappedFiles(retire);
    if (file && !entered) {
        abandonFileMapping(file);
    }
    return result;
}

S32 syscall_old_mmap(KThread* thread, U32 arguments) {
    KMemory* memory = thread->memory;
    if (!memory->canRead(arguments, 24)) {
        return -K_EFAULT;
    }
    U32 offset = memory->readd(arguments + 20);
    if (offset & K_PAGE_MASK) {
        return -K_EINVAL;
    }
    return syscall_mmap(thread, memory->readd(arguments), memory->readd(arguments + 4), memory->readd(arguments + 8),
                        memory->readd(arguments + 12), static_cast<S32>(memory->readd(arguments + 16)), offset);
}

S32 syscall_munmap(KThread* thread, U32 address, U32 length) {
    return thread->memory->unmap(address, length);
}

S32 syscall_mprotect(KThread* thread, U32 address, U32 length, U32 prot) {
    if (address & K_PAGE_MASK) {
        return -K_EINVAL;
    }
    if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | 0x03000000u)) {
        return -K_EINVAL;
    }
    U32 first = address >> 12;
    U32 count = pagesOf(length);
    if (static_cast<U64>(first) + count > K_NUMBER_OF_PAGES) {
        return -K_ENOMEM;
    }
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    std::scoped_lock lock(*memory);
    for (U32 i = 0; i < count; i++) {
        if (!(data->entry(first + i).getFlags() & PAGE_ALLOCATED)) {
            return -K_ENOMEM;
        }
    }
    // A file mapping that may not write (a shared one through a read-only or write-sealed
    // descriptor) does not become writable.
    if ((prot & PROT_WRITE) && deniesWriteLocked(memory, first << 12, static_cast<U64>(count) << 12)) {
        return -K_EACCES;
    }
    U32 permissions = ((prot & (PROT_READ | PROT_WRITE)) ? PAGE_READ : 0) | ((prot & PROT_WRITE) ? PAGE_WRITE : 0) |
                      ((prot & PROT_EXEC) ? PAGE_EXEC : 0);
    for (U32 i = 0; i < count; i++) {
        data->protectPage(thread, first + i, permissions);
    }
    return 0;
}

S32 syscall_mremap(KThread* thread, U32 oldAddress, U32 oldSize, U32 newSize, U32 flags) {
    if (flags & ~MREMAP_MAYMOVE) {
        return -K_EINVAL;  // MREMAP_FIXED and MREMAP_DONTUNMAP are not offered
    }
    if ((oldAddress & K_PAGE_MASK) || !newSize || !oldSize) {
        return -K_EINVAL;
    }
    U32 oldPages = pagesOf(oldSize);
    U32 newPages = pagesOf(newSize);
    if (static_cast<U64>(oldAddress) + (static_cast<U64>(oldPages) << 12) > ADDRESS_SPACE ||
        static_cast<U64>(oldAddress) + (static_cast<U64>(newPages) << 12) > ADDRESS_SPACE) {
        return -K_EINVAL;
    }
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    U32 first = oldAddress >> 12;
    U32 pageFlags;
    {
        std::scoped_lock lock(*memory);
        pageFlags = data->entry(first).getFlags();
        if (!(pageFlags & PAGE_ALLOCATED)) {
            return -K_EFAULT;
        }
        for (U32 i = 1; i < oldPages; i++) {
            if (data->entry(first + i).getFlags() != pageFlags) {
                return -K_EFAULT;
            }
        }
        if (newPages == oldPages) {
            return static_cast<S32>(oldAddress);
        }
        // File mappings are not grown: their pages past the old end would be anonymous.
        if (newPages > oldPages && overlapsFileMappingLocked(memory, oldAddress, oldPages << 12)) {
            return -K_ENOMEM;
        }
    }
    if (newPages < oldPages) {
        // Through munmap, so that a file mapping's record is shortened with its pages and its
        // lease is retired (and written back) when the last piece goes.
        S32 cut = syscall_munmap(thread, oldAddress + (newPages << 12), (oldPages - newPages) << 12);
        return cut < 0 ? cut : static_cast<S32>(oldAddress);
    }
    U32 prot = ((pageFlags & PAGE_READ) ? PROT_READ : 0) | ((pageFlags & PAGE_WRITE) ? PROT_WRITE : 0) |
               ((pageFlags & PAGE_EXEC) ? PROT_EXEC : 0);
    U32 sharing = (pageFlags & PAGE_SHARED) ? MAP_SHARED : MAP_PRIVATE;
    U32 tail = oldAddress + (oldPages << 12);
    S32 grown = syscall_mmap(thread, tail, (newPages - oldPages) << 12, prot, MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | sharing,
                             -1, 0);
    if (grown == static_cast<S32>(tail)) {
        return static_cast<S32>(oldAddress);
    }
    if (!(flags & MREMAP_MAYMOVE)) {
        return -K_ENOMEM;
    }
    S32 moved = syscall_mmap(thread, 0, newSize, prot | PROT_READ, MAP_ANONYMOUS | sharing, -1, 0);
    if (moved < 0 && moved >= -4095) {
        return moved;
    }
    U32 target = static_cast<U32>(moved);
    memory->memcpy(target, oldAddress, oldPages << 12 > oldSize ? oldSize : oldPages << 12);
    if (!(prot & PROT_READ)) {
        syscall_mprotect(thread, target, newPages << 12, prot);
    }
    S32 unmapped = syscall_munmap(thread, oldAddress, oldPages << 12);
    if (unmapped < 0) {
        syscall_munmap(thread, target, newPages << 12);
        return unmapped;
    }
    return moved;
}

namespace {

S32 checkLockRange(KThread* thread, U32 address, U32 length, bool needAccess) {
    if (!length) {
        return 0;
    }
    if (static_cast<U64>(address) + length > ADDRESS_SPACE) {
        return -K_ENOMEM;
    }
    KMemory* memory = thread->memory;
    std::scoped_lock lock(*memory);
    for (U32 page = address >> 12; page <= (address + length - 1) >> 12; page++) {
        U32 flags = memory->getPageFlags(page);
        if (!(flags & PAGE_ALLOCATED) || (needAccess && !(flags & (PAGE_READ | PAGE_WRITE | PAGE_EXEC)))) {
            return -K_ENOMEM;
        }
    }
    return 0;  // nothing is pinned: guest RAM is never paged out
}

}  // namespace

S32 syscall_mlock(KThread* thread, U32 address, U32 length) {
    return checkLockRange(thread, address, length, true);
}

S32 syscall_munlock(KThread* thread, U32 address, U32 length) {
    return checkLockRange(thread, address, length, false);
}

S32 syscall_madvise(KThread* thread, U32 address, U32 length, U32 advice) {
    if (address & K_PAGE_MASK) {
        return -K_EINVAL;
    }
    if (!length) {
        return 0;
    }
    U64 end = (static_cast<U64>(address) + length + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    if (end > ADDRESS_SPACE) {
        return -K_EINVAL;
    }
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    std::scoped_lock lock(*memory);
    U32 first = address >> 12;
    U32 count = static_cast<U32>((end - address) >> 12);
    for (U32 i = 0; i < count; i++) {
        if (!(data->entry(first + i).getFlags() & PAGE_ALLOCATED)) {
            return -K_ENOMEM;
        }
    }
    if (advice != MADV_DONTNEED) {
        return 0;  // the other advice changes nothing an emulated program can observe
    }
    // Private anonymous pages drop their RAM and read as zero again; shared ones keep theirs.
    for (U32 i = 0; i < count;) {
        U32 flags = data->entry(first + i).getFlags();
        U32 type = data->entry(first + i).getPageType();
        if ((flags & PAGE_SHARED) || type == File) {
            i++;
            continue;
        }
        U32 run = 1;
        while (i + run < count && data->entry(first + i + run).getFlags() == flags &&
               data->entry(first + i + run).getPageType() != File) {
            run++;
        }
        invalidatePages(memory, first + i, run);
        data->allocPages(first + i, run, flags, 0, nullptr);
        i += run;
    }
    return 0;
}

U32 syscall_brk(KThread* thread, U32 address) {
    KProcess* process = thread->process.get();
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    std::scoped_lock lock(*memory);
    if (address < process->brkStart) {
        return process->brkEnd;
    }
    U32 oldTop = (process->brkEnd + K_PAGE_MASK) & ~K_PAGE_MASK;
    U64 newTop = (static_cast<U64>(address) + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    if (newTop > (static_cast<U64>(USER_TOP_PAGE) << 12)) {
        return process->brkEnd;
    }
    if (newTop > oldTop) {
        U32 first = oldTop >> 12;
        U32 count = static_cast<U32>((newTop - oldTop) >> 12);
        for (U32 i = 0; i < count; i++) {
            if (data->entry(first + i).getFlags() & PAGE_ALLOCATED) {
                return process->brkEnd;  // the heap would run into a mapping
            }
        }
        data->allocPages(first, count, PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE, 0, nullptr);
    } else if (newTop < oldTop) {
        invalidatePages(memory, static_cast<U32>(newTop >> 12), static_cast<U32>((oldTop - newTop) >> 12));
    }
    process->brkEnd = address;
    return address;
}
