// System V shared memory: segments of pool pages, their tables and attachments.

#include "kernel/kshm.h"

#include <map>
#include <mutex>

#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "util/log.h"

namespace {

// Serves the guest's System V shared-memory calls, reached through the ipc multiplexer or
// directly. A get call finds or creates a segment and allocates its pages at once; an attach call
// maps those pages into the caller's address space and records the attachment in the process's
// table. Tables and attachments hold segments by shared pointer, so the pages are released when
// the last holder lets go. Fork copies a process's records and exit drops them, under the same
// mutex as the calls.
constexpr U32 IPC_CREAT = 0x200;
constexpr U32 IPC_EXCL = 0x400;
constexpr U32 IPC_RMID = 0;
constexpr U32 IPC_STAT = 2;
constexpr U32 IPC_64 = 0x100;
constexpr U32 SHM_RDONLY = 0x1000;
constexpr U32 SHM_RND = 0x2000;
constexpr U32 SHM_REMAP = 0x4000;
// Set in private ids and clear in public ones, so an id alone tells which table to search.
constexpr U32 PRIVATE_ID_BIT = 0x40000000;
constexpr U32 FIRST_SEARCH_PAGE = 0xC0000;
constexpr U32 STATUS_RECORD_SIZE = 84;

enum IpcCall : U32 { SHMAT = 21, SHMDT = 22, SHMGET = 23, SHMCTL = 24 };

// A process's private segments and its attachments by address.
struct ProcessShm {
    std::map<U32, std::shared_ptr<SHM>> segments;
    // Keyed by the page-aligned address the mapping starts at, which is the only address shmdt
    // accepts.
    std::map<U32, std::shared_ptr<AttachedSHM>> attachments;
};

// Guards every table below and the stamps of every segment. Lock order: this mutex, then an
// address-space lock (attaching and detaching map and unmap under it).
std::recursive_mutex shmMutex;
// Public segments are entered twice, by id here and by key in shmKey; shmget and reset change both
// maps together.
std::map<U32, std::shared_ptr<SHM>> publicShm;
std::map<U32, std::shared_ptr<SHM>> shmKey;
std::map<U32, ProcessShm> processShm;

U64 now() {
    return KSystem::getSystemTimeAsMicroSeconds();
}

// The caller must hold shmMutex. A private id is looked up only in the calling process's own
// table, so two processes can use the same private id for different segments. An unknown id gives
// null.
std::shared_ptr<SHM> findSegment(KThread* thread, U32 id) {
    if (id & PRIVATE_ID_BIT) {
        auto table = processShm.find(thread->process->id);
        if (table == processShm.end()) {
            return nullptr;
        }
        auto found = table->second.segments.find(id);
        return found == table->second.segments.end() ? nullptr : found->second;
    }
    auto found = publicShm.find(id);
    return found == publicShm.end() ? nullptr : found->second;
}

void fillSegment(KThread* thread, SHM& segment, U32 size) {
    KProcess* process = thread->process.get();
    segment.creatorPid = static_cast<S32>(process->id);
    segment.uid = process->euid;
    segment.gid = process->gid;
    segment.createTime = now();
    segment.size = size;
    // Rounds up to whole pages: 4097 bytes need 2 and 0 bytes need none. The sum is taken in 64
    // bits because a size near 4 GB would wrap in 32 bits and give far too few pages.
    U32 pages = static_cast<U32>((static_cast<U64>(size) + K_PAGE_MASK) >> 12);
    segment.pages.reserve(pages);
    for (U32 i = 0; i < pages; i++) {
        segment.pages.push_back(ramPageAlloc());
    }
}

}  // namespace

// Runs when the last table entry or attachment holding the segment is gone, and gives back the one
// reference per page taken in fillSegment.
SHM::~SHM() {
    for (RamPage page : pages) {
        ramPageRelease(page);
    }
}

AttachedSHM::AttachedSHM(const std::shared_ptr<SHM>& shm, U32 address, U32 pid)
    : shm(shm), address(address), pid(pid) {
    // shmat and cloneProcess already hold this mutex when they construct an attachment, so it has
    // to be recursive.
    std::scoped_lock lock(shmMutex);
    shm->attachTime = now();
    shm->lastPid = static_cast<S32>(pid);
    shm->attachCount++;
}

// The lock ends with the body, before the shm member is destroyed. If this was the last holder,
// the segment's own destructor runs after that.
AttachedSHM::~AttachedSHM() {
    std::scoped_lock lock(shmMutex);
    shm->detachTime = now();
    shm->lastPid = static_cast<S32>(pid);
    shm->attachCount--;
}

S32 KSharedMemory::shmget(KThread* thread, U32 key, U32 size, U32 flags) {
    std::scoped_lock lock(shmMutex);
    auto segment = std::make_shared<SHM>();
    // Key 0 is IPC_PRIVATE: it makes a new segment on each call and never enters shmKey, so no
    // later key lookup can find it.
    if (key == 0) {
        ProcessShm& table = processShm[thread->process->id];
        U32 id = PRIVATE_ID_BIT;
        while (table.segments.count(id)) {
            id++;
            // Ids run from 0x40000000 to 0x7FFFFFFF. The next one would be negative as an S32, and
            // callers would read it as an error code.
            if (static_cast<S32>(id) < 0) {
                kpanic("allocSHM ran out of indexes");
            }
        }
        segment->id = static_cast<S32>(id);
        table.segments[id] = segment;
    } else {
        auto found = shmKey.find(key);
        if (found != shmKey.end()) {
            // As Linux answers: the existing segment unless the caller insisted on a new one.
            return (flags & IPC_CREAT) && (flags & IPC_EXCL) ? -K_EEXIST : found->second->id;
        }
        if (!(flags & IPC_CREAT)) {
            return -K_ENOENT;
        }
        U32 id = 1;
        while (publicShm.count(id)) {
            id++;
        }
        // Public ids take the lowest free number from 1 and must stay below the private bit, or
        // findSegment would search the wrong table.
        if (id >= PRIVATE_ID_BIT) {
            return -28;  // ENOSPC
        }
        segment->id = static_cast<S32>(id);
        segment->key = static_cast<S32>(key);
        publicShm[id] = segment;
        shmKey[key] = segment;
    }
    // The segment is already in its table but not yet filled; the mutex held since entry keeps
    // other threads from finding it in that state.
    fillSegment(thread, *segment, size);
    return segment->id;
}

S32 KSharedMemory::shmat(KThread* thread, U32 id, U32 address, U32 flags, U32 resultAddress, U32* hostResult) {
    std::scoped_lock lock(shmMutex);
    std::shared_ptr<SHM> segment = findSegment(thread, id);
    if (!segment) {
        return -K_EINVAL;
    }
    if (address & K_PAGE_MASK) {
        if (!(flags & SHM_RND)) {
            return -K_EINVAL;
        }
        // With SHM_RND the address is rounded down to its page: 0x50000123 becomes 0x50000000.
        address &= ~K_PAGE_MASK;
    }
    if (flags & SHM_REMAP) {
        kpanic("syscall_shmat SHM_REMAP not implemented");
    }
    // Checked before anything is mapped, so a bad result pointer fails without leaving a mapping
    // that has no attachment record.
    if (resultAddress && !thread->memory->canWrite(resultAddress, 4)) {
        return -K_EFAULT;
    }
    U32 count = static_cast<U32>(segment->pages.size());
    U32 permissions = (flags & SHM_RDONLY) ? PAGE_READ : PAGE_READ | PAGE_WRITE;
    KMemory* memory = thread->memory;
    KMemoryData* data = getMemData(memory);
    U32 page;
    {
        // Held from the search or the overlap check through allocPages, so no other thread can
        // take the range in between.
        std::scoped_lock memoryLock(*memory);
        if (address == 0) {
            if (!data->reserveAddress(FIRST_SEARCH_PAGE, count, false, &page)) {
                return -K_EINVAL;
            }
        } else {
            page = address >> 12;
            // Without SHM_REMAP an attachment never replaces a mapping, as on Linux.
            if (static_cast<U64>(page) + count > K_NUMBER_OF_PAGES) {
                return -K_EINVAL;
            }
            for (U32 i = 0; i < count; i++) {
                // The whole range is checked before any page is mapped, so a refusal here has
                // nothing to undo.
                if (data->entry(page + i).getFlags() & PAGE_ALLOCATED) {
                    return -K_EINVAL;
                }
            }
        }
        // Mapped shared: a fork's child keeps using the segment's own pages, not copies.
        data->allocPages(page, count, PAGE_ALLOCATED | PAGE_SHARED | permissions, 0, segment->pages.data());
    }
    U32 mapped = page << 12;
    if (resultAddress) {
        memory->writed(resultAddress, mapped);
    }
    if (hostResult) {
        *hostResult = mapped;
    }
    U32 pid = thread->process->id;
    // Makes the process's table if it has none yet. Constructing the attachment stamps the segment
    // and raises its count.
    processShm[pid].attachments[mapped] = std::make_shared<AttachedSHM>(segment, mapped, pid);
    return 0;
}

S32 KSharedMemory::shmdt(KThread* thread, U32 address) {
    std::scoped_lock lock(shmMutex);
    auto table = processShm.find(thread->process->id);
    if (table == processShm.end()) {
        return -K_EINVAL;
    }
    auto found = table->second.attachments.find(address);
    if (found == table->second.attachments.end()) {
        return -K_EINVAL;
    }
    // The length comes from the segment, since the guest passes only an address. Unmapping goes
    // before the erase, because erasing may drop the last reference to the segment and release its
    // pages.
    U32 length = static_cast<U32>(found->second->shm->pages.size()) << 12;
    if (length) {
        syscall_munmap(thread, address, length);
    }
    table->second.attachments.erase(found);
    return 0;
}

S32 KSharedMemory::shmctl(KThread* thread, U32 id, U32 command, U32 record) {
    std::scoped_lock lock(shmMutex);
    std::shared_ptr<SHM> segment = findSegment(thread, id);
    if (!segment) {
        return -K_EINVAL;
    }
    // Both forms of a command are handled alike and fill the same record: 0x102 becomes 2,
    // IPC_STAT.
    command &= ~IPC_64;
    if (command == IPC_RMID) {
        return 0;  // segments stay until their last holder is gone
    }
    if (record == 0) {
        return -K_EFAULT;
    }
    if (command != IPC_STAT) {
        kpanic_fmt("Unknown syscall_shmctl cmd=%X", command);
    }
    KMemory* memory = thread->memory;
    if (!memory->canWrite(record, STATUS_RECORD_SIZE)) {
        return -K_EFAULT;
    }
    // Clearing first leaves zeros in the fields not written below, such as the words after each
    // time.
    memory->memset(record, 0, STATUS_RECORD_SIZE);
    memory->writed(record, static_cast<U32>(segment->key));
    memory->writed(record + 4, segment->uid);
    memory->writed(record + 8, segment->gid);
    // Owner and creator ids are written with the same values, as the segment keeps one pair.
    memory->writed(record + 12, segment->uid);
    memory->writed(record + 16, segment->gid);
    memory->writew(record + 20, 0777);
    memory->writew(record + 24, static_cast<U16>(id));
    memory->writed(record + 36, segment->size);
    // Stamps are kept in microseconds and reported in whole seconds, so 1500000 gives 1. A segment
    // never attached reports 0.
    memory->writed(record + 40, static_cast<U32>(segment->attachTime / 1000000));
    memory->writed(record + 48, static_cast<U32>(segment->detachTime / 1000000));
    memory->writed(record + 56, static_cast<U32>(segment->createTime / 1000000));
    memory->writed(record + 64, static_cast<U32>(segment->creatorPid));
    memory->writed(record + 68, static_cast<U32>(segment->lastPid));
    memory->writed(record + 72, static_cast<U32>(segment->attachCount));
    return 0;
}

// Copies records only and maps nothing. The child's table points to the same segments under the
// same ids, while its attachments are new objects carrying its own pid, so a segment attached once
// by the parent counts 2 afterwards.
void KSharedMemory::cloneProcess(U32 parentPid, U32 childPid) {
    std::scoped_lock lock(shmMutex);
    auto parent = processShm.find(parentPid);
    if (parent == processShm.end()) {
        return;
    }
    ProcessShm copy;
    copy.segments = parent->second.segments;
    for (const auto& [address, attachment] : parent->second.attachments) {
        copy.attachments[address] = std::make_shared<AttachedSHM>(attachment->shm, address, childPid);
    }
    processShm[childPid] = std::move(copy);
}

// Drops the process's private segments and attachment records without unmapping guest pages. A
// second call for the same pid finds no table and does nothing.
void KSharedMemory::releaseProcess(U32 pid) {
    ProcessShm released;  // destroyed after the lock: its attachments stamp their segments
    {
        std::scoped_lock lock(shmMutex);
        auto found = processShm.find(pid);
        if (found == processShm.end()) {
            return;
        }
        released = std::move(found->second);
        processShm.erase(found);
    }
}

void KSharedMemory::reset() {
    std::map<U32, ProcessShm> processes;
    std::map<U32, std::shared_ptr<SHM>> segments;
    // Declared after the two maps so that it is destroyed first: the swapped-out attachments and
    // segments are then torn down with the mutex free.
    std::scoped_lock lock(shmMutex);
    processes.swap(processShm);
    segments.swap(publicShm);
    shmKey.clear();
}

S32 syscall_ipc(KThread* thread, U32 call, U32 first, U32 second, U32 third, U32 ptr) {
    // The low 16 bits select the call. The meaning of the other arguments depends on it: for
    // SHMAT, ptr is the wanted address, second the flags and third the guest word that receives
    // the mapped address.
    switch (call & 0xFFFF) {
    case SHMAT:
        return KSharedMemory::shmat(thread, first, ptr, second, third, nullptr);
    case SHMDT:
        return KSharedMemory::shmdt(thread, ptr);
    case SHMGET:
        return KSharedMemory::shmget(thread, first, second, third);
    case SHMCTL:
        return KSharedMemory::shmctl(thread, first, second, ptr);
    default:
        return -K_ENOSYS;  // semaphores and message queues are not offered
    }
}

S32 syscall_shmget(KThread* thread, U32 key, U32 size, U32 flags) {
    return KSharedMemory::shmget(thread, key, size, flags);
}

S32 syscall_shmat(KThread* thread, U32 id, U32 address, U32 flags) {
    U32 mapped = 0;
    S32 result = KSharedMemory::shmat(thread, id, address, flags, 0, &mapped);
    // The error test looks at the status and not at the address, since a valid address such as
    // 0xC0000000 is also negative as an S32.
    return result < 0 ? result : static_cast<S32>(mapped);
}

S32 syscall_shmdt(KThread* thread, U32 address) {
    return KSharedMemory::shmdt(thread, address);
}

S32 syscall_shmctl(KThread* thread, U32 id, U32 command, U32 record) {
    return KSharedMemory::shmctl(thread, id, command, record);
}
