// File mappings of a process: records, leases on the file's cache, splitting at unmap, orderly
// retirement with a retry queue, fork copies and msync.

#include "kernel/kfilemap.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "io/fsopennode.h"
#include "kernel/kerrno.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/mappedfilecache.h"
#include "util/log.h"

namespace {

// Keeps, for each process, records of the address ranges that map files, and shares one lease on a
// file's page cache among the records cut from one mapping. A new mapping goes through
// checkFileMapping, prepareFileMapping and enterFileMappingLocked, or ends in abandonFileMapping.
// Unmapping trims, splits or removes records and collects those whose lease lost its last piece;
// retireMappedFiles then gives the cache back, and failures wait in the pending queue. Fork
// reserves the parent's leases first and builds the child's from the copies afterwards. Functions
// ending in Locked count on the address-space lock being held.
constexpr U32 PROT_WRITE = 2;
constexpr U32 MAP_SHARED = 0x01;
constexpr S32 K_EACCES_NEG = -K_EACCES;
constexpr U32 K_F_SEAL_WRITE = 0x8;
constexpr U32 K_F_SEAL_FUTURE_WRITE = 0x10;

std::atomic<U32> nextMappedFileIndex{1};

// The records of every process by index. Lock order: the address-space lock, then this mutex
// (then the cache locks through the page kinds).
std::recursive_mutex tableMutex;
std::unordered_map<U32, std::map<U32, std::shared_ptr<MappedFile>>> tables;  // by process id

// Retirements that failed and wait for a retry, oldest first.
std::recursive_mutex pendingMutex;
std::deque<std::shared_ptr<MappedFile>> pending;  // guarded by pendingMutex
bool retryInProgress = false;                     // guarded by pendingMutex
// The failures already logged, so each mapping logs each distinct failure once.
std::map<MappedFileLease*, S32> loggedFailures;   // guarded by pendingMutex

// The table mutex and KProcess::mappedFilesMutex are never held together from here: fork takes
// them in the other order.
void install(KProcess* process, const std::shared_ptr<MappedFile>& record) {
    {
        std::scoped_lock lock(tableMutex);
        tables[process->id][record->index] = record;
    }
    process->setMappedFile(record->index, record);
}

// Undoes install in the same order, with the table mutex released before the process's own list is
// touched.
void uninstall(KProcess* process, U32 index) {
    {
        std::scoped_lock lock(tableMutex);
        tables[process->id].erase(index);
    }
    process->setMappedFile(index, nullptr);
}

void recordFailure(const std::shared_ptr<MappedFile>& record, S32 result) {
    if (result == -K_EAGAIN) {
        return;  // a fork holds the lease for a moment: not worth a line
    }
    std::unique_lock lock(pendingMutex);
    // The key is the lease, so all records cut from one mapping share one entry. Failing with
    // -K_EIO, -K_EIO and then -K_ENOMEM logs two lines.
    auto [entry, added] = loggedFailures.try_emplace(record->lease.get(), result);
    if (!added && entry->second == result) {
        return;
    }
    entry->second = result;
    // The lock is released before the path is built and logged; neither needs the guarded state.
    lock.unlock();
    kwarn_fmt("Mapped file final retirement failed for %s: %d", record->file->openFile->node->getPath().c_str(), result);
}

void queueRetirement(const std::shared_ptr<MappedFile>& record, S32 result) {
    if (!record || !record->lease || record->lease->retired) {
        return;
    }
    recordFailure(record, result);
    {
        std::scoped_lock lock(pendingMutex);
        // A record stands in the queue at most once, since a successful retry pops a single entry.
        if (std::find(pending.begin(), pending.end(), record) == pending.end()) {
            pending.push_back(record);
        }
    }
    // Tries at once, but from the head: if an older entry still fails, this record is not
    // attempted yet.
    retryPendingMappedFileRetirements();
}

}  // namespace

void MappedFileLease::addPiece() {
    // Each record holding the lease counts as one piece. A wrap to 0 would let retire give the
    // cache back while records still use it.
    if (pieces == 0xFFFFFFFF) {
        kpanic("mapped file lease piece count overflow");
    }
    pieces++;
}

// True just for the call that takes the last piece, so a single caller gets to retire the lease.
bool MappedFileLease::removePiece() {
    if (pieces == 0) {
        kpanic("mapped file lease piece count underflow");
    }
    return --pieces == 0;
}

// Gives the lease's mapping back to the cache once. Returns -K_EINVAL while pieces remain and
// -K_EAGAIN while a fork holds a reservation; a repeated call after success returns 0.
S32 MappedFileLease::retire() {
    if (pieces) {
        return -K_EINVAL;
    }
    if (cloneReservations.load(std::memory_order_acquire)) {
        return -K_EAGAIN;
    }
    if (retired) {
        return 0;
    }
    if (!cache) {
        retired = true;
        return 0;
    }
    // Exceptions become error codes, so that a failure reaches the retry queue and the retry loop
    // gets to clear retryInProgress.
    try {
        bool given = false;
        S32 result = cache->retireMapping(given);
        // The cache can report an error and still have given the mapping back. Following given
        // rather than result keeps a retry from giving it back twice, which is why callers test
        // retired as well as the result.
        if (given) {
            retired = true;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return -K_ENOMEM;
    } catch (const std::length_error&) {
        return -K_ENOMEM;
    } catch (...) {
        return -K_EIO;
    }
}

RamPage MappedFile::obtainPage(U64 fileOffset, bool sharedPage, PageType& kind) {
    // A shared mapping maps the cache's page itself; a private one copies it at the first write.
    kind = sharedPage ? RW : CopyOnWrite;
    // A private mapping counts as writable too, yet its writes go to copies, so the cache is asked
    // for a writable page only when the page is shared.
    return cache->getOrCreatePage(static_cast<U32>(fileOffset >> 12), sharedPage && writable);
}

// Checks a mapping request and fills source only on success; no record or lease exists yet, so a
// refusal leaves nothing to undo.
S32 checkFileMapping(KThread* thread, S32 fd, U32 length, U32 prot, U32 flags, U64 offset, FileMappingSource& source) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return -K_EBADF;
    }
    auto file = std::dynamic_pointer_cast<KFile>(descriptor->kobject);
    if (!file || !file->canMap()) {
        return -K_ENODEV;
    }
    U64 pages = (static_cast<U64>(length) + K_PAGE_MASK) >> 12;
    // The last page index allowed is 0xFFFFFFFE: at offset 0xFFFFFFFE000 one page passes, since 0
    // < 0 is false, and two pages fail. A zero length gives 0 pages, and pages - 1 wraps to the
    // largest value, so it is refused as well.
    if (offset > 0xFFFFFFFE000ull || (offset & K_PAGE_MASK) || 0xFFFFFFFEull - (offset >> 12) < pages - 1) {
        return -K_EINVAL;
    }
    bool shared = flags & MAP_SHARED;
    // A private mapping needs only read access even with PROT_WRITE, because its writes never
    // reach the file.
    if (!descriptor->canRead() || (shared && (prot & PROT_WRITE) && !descriptor->canWrite())) {
        return K_EACCES_NEG;
    }
    // A write-sealed in-memory file takes no writable shared mapping, and a read-only one may
    // not become writable later.
    bool sealed = file->seals() & (K_F_SEAL_WRITE | K_F_SEAL_FUTURE_WRITE);
    if (shared && sealed && (prot & PROT_WRITE)) {
        return -K_EPERM;
    }
    source.file = file;
    // Records whether the mapping could ever be written, not whether prot asks for it now;
    // deniesWriteLocked later answers from this.
    source.writable = !shared || (descriptor->canWrite() && !sealed);
    source.cacheWritable = shared && descriptor->canWrite();
    return 0;
}

S32 prepareFileMapping(const FileMappingSource& source, U32 flags, U64 offset, std::shared_ptr<MappedFile>& record) {
    auto mapping = std::make_shared<MappedFile>();
    mapping->file = source.file;
    mapping->shared = flags & MAP_SHARED;
    mapping->writable = source.writable;
    mapping->offset = offset;
    mapping->cache = source.file->getOrCreateMappedFileCache(source.file->openFile->node->getPath(), source.cacheWritable);
    // Fails before a lease exists, so the caller has nothing to abandon.
    if (!mapping->cache) {
        return -K_EIO;
    }
    mapping->lease = std::make_shared<MappedFileLease>(mapping->cache);
    // Counts the new lease in the cache; the retireMapping call in MappedFileLease::retire is its
    // counterpart.
    source.file->retainMappedFileCacheLease(mapping->cache);
    record = mapping;
    return 0;
}

bool hasWritableSharedMapping(const KFile* file) {
    std::scoped_lock lock(tableMutex);
    for (auto& [process, table] : tables) {
        for (auto& [index, record] : table) {
            // Private mappings are passed over even though they are marked writable, since their
            // writes stay in copies.
            if (record->file.get() == file && record->shared && record->writable) {
                return true;
            }
        }
    }
    return false;
}

namespace {
// Whether a mapping record of the address space's process that meets [address, address + length)
// satisfies the test.
template <typename Test>
bool anyMappingInRange(KMemory* memory, U64 start, U64 length, Test test) {
    KProcess* process = memory->process;
    if (!process || !length) {
        return false;
    }
    // Both ranges are half-open: a record at 0x10000 of length 0x2000 does not meet a range that
    // starts at 0x12000.
    U64 end = start + length;
    std::scoped_lock lock(tableMutex);
    auto table = tables.find(process->id);
    if (table == tables.end()) {
        return false;
    }
    for (auto& [index, record] : table->second) {
        if (record->address < end && record->address + record->len > start && test(*record)) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool deniesWriteLocked(KMemory* memory, U32 address, U64 length) {
    return anyMappingInRange(memory, address, length, [](const MappedFile& record) { return !record.writable; });
}

U32 enterFileMappingLocked(KProcess* process, const std::shared_ptr<MappedFile>& record, U32 address, U32 length) {
    record->address = address;
    // The length is kept in whole pages, so 0x1001 becomes 0x2000. The fields are filled before
    // install makes the record visible to other threads.
    record->len = (static_cast<U64>(length) + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    record->index = nextMappedFileIndex.fetch_add(1);
    install(process, record);
    return record->index;
}

// For a prepared record that never entered the table: it gives up the lease but uninstalls
// nothing.
void abandonFileMapping(const std::shared_ptr<MappedFile>& record) {
    if (record && record->lease && record->lease->removePiece()) {
        std::vector<std::shared_ptr<MappedFile>> retire{record};
        retireMappedFiles(retire);
    }
}

bool overlapsFileMappingLocked(KMemory* memory, U32 address, U32 length) {
    return anyMappingInRange(memory, address, length, [](const MappedFile&) { return true; });
}

// Adjusts the records that meet the range. Those whose lease ran out are only added to retire; the
// caller has to pass them to retireMappedFiles.
void unmapFileRangeLocked(KMemory* memory, U32 address, U32 length, std::vector<std::shared_ptr<MappedFile>>& retire) {
    KProcess* process = memory->process;
    if (!process || !length) {
        return;
    }
    U64 start = address;
    U64 end = (start + length + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    // The matches are gathered first because install and uninstall change the table, which would
    // upset a loop running over it.
    std::vector<std::shared_ptr<MappedFile>> overlapping;
    {
        std::scoped_lock lock(tableMutex);
        auto table = tables.find(process->id);
        if (table == tables.end()) {
            return;
        }
        for (auto& [index, record] : table->second) {
            if (record->address < end && record->address + record->len > start) {
                overlapping.push_back(record);
            }
        }
    }
    KMemoryData* data = getMemData(memory);
    for (const std::shared_ptr<MappedFile>& record : overlapping) {
        U64 recordStart = record->address;
        U64 recordEnd = recordStart + record->len;
        if (start <= recordStart && end >= recordEnd) {
            uninstall(process, record->index);
            if (record->lease->removePiece()) {
                retire.push_back(record);
            }
        } else if (start <= recordStart) {
            // The front is cut off, so address and offset advance by the same amount and every
            // remaining page keeps its place in the file. If the offset would overflow,
            // offsetValid turns false and msync refuses the record.
            U64 cut = end - recordStart;
            record->address = static_cast<U32>(end);
            record->len -= cut;
            record->offsetValid = record->offsetValid && record->offset <= UINT64_MAX - cut;
            record->offset += cut;
        } else if (end >= recordEnd) {
            record->len = start - recordStart;
        } else {
            // Cut in two: the tail becomes a record of its own with a new index.
            auto tail = std::make_shared<MappedFile>(*record);
            // Unmapping 0x12000 to 0x13000 from a record at 0x10000 to 0x15000 gives a cut of
            // 0x3000: the tail starts at 0x13000 with length 0x2000 and an offset 0x3000 further
            // on, and the head keeps 0x2000.
            U64 cut = end - recordStart;
            tail->address = static_cast<U32>(end);
            tail->len = recordEnd - end;
            tail->offsetValid = record->offsetValid && record->offset <= UINT64_MAX - cut;
            tail->offset = record->offset + cut;
            tail->index = nextMappedFileIndex.fetch_add(1);
            // The tail shares the head's lease, so it must be counted, or unmapping one half would
            // retire the cache under the other.
            record->lease->addPiece();
            record->len = start - recordStart;
            install(process, tail);
            // Entries of type File hold the record's index. Those in the tail are moved to the new
            // index once the tail is installed, so the index they name can already be found.
            for (U32 page = static_cast<U32>(end >> 12); page < static_cast<U32>(recordEnd >> 12); page++) {
                MMU& entry = data->entry(page);
                if (entry.getPageType() == File && entry.getRamPageOrIndex() == record->index) {
                    entry.setPage(memory, page, File, tail->index);
                }
            }
        }
    }
}

void retireMappedFiles(std::vector<std::shared_ptr<MappedFile>>& retire) {
    for (const std::shared_ptr<MappedFile>& record : retire) {
        S32 result = record->lease->retire();
        if (result < 0 && !record->lease->retired) {
            queueRetirement(record, result);
        }
    }
    retire.clear();
}

// Retries queued retirements from the oldest on until one fails or the queue is empty.
void retryPendingMappedFileRetirements() {
    for (;;) {
        std::shared_ptr<MappedFile> head;
        {
            std::scoped_lock lock(pendingMutex);
            // Only one thread works through the queue. Another one returns at once, and what it
            // queued is picked up by the running loop unless the head fails.
            if (retryInProgress || pending.empty()) {
                return;
            }
            retryInProgress = true;
            head = pending.front();
        }
        S32 result = head->lease->retire();
        bool done = result >= 0 || head->lease->retired;
        if (!done) {
            recordFailure(head, result);
        }
        std::scoped_lock lock(pendingMutex);
        retryInProgress = false;
        if (!done) {
            return;  // strictly in order: the head waits for the next retry
        }
        // The head is still the same record: additions go to the back, and shutdown leaves the
        // queue alone while retryInProgress is set.
        pending.pop_front();
        // Dropped with the lease, so that a later lease at the same address does not inherit its
        // logged failure.
        loggedFailures.erase(head->lease.get());
    }
}

void retireAllMappedFiles(KProcess* process) {
    retryPendingMappedFileRetirements();
    std::map<U32, std::shared_ptr<MappedFile>> records;
    {
        std::scoped_lock lock(tableMutex);
        auto table = tables.find(process->id);
        if (table == tables.end()) {
            return;
        }
        // Taking the whole table out under the lock lets the process's list and the cache be
        // handled without it.
        records.swap(table->second);
        tables.erase(table);
    }
    std::vector<std::shared_ptr<MappedFile>> retire;
    for (auto& [index, record] : records) {
        process->setMappedFile(index, nullptr);
        if (record->lease->removePiece()) {
            retire.push_back(record);
        }
    }
    retireMappedFiles(retire);
}

// Copies the parent's records for a fork. The copies still point at the parent's leases and belong
// to no table until cloneFromPrepared runs.
PreparedMappedClone prepareMappedCloneLocked(KProcess* parent) {
    PreparedMappedClone prepared;
    std::scoped_lock lock(tableMutex);
    auto table = tables.find(parent->id);
    if (table == tables.end()) {
        return prepared;
    }
    for (auto& [index, record] : table->second) {
        // While reserved, a racing munmap in the parent queues the lease's retirement instead of
        // giving the cache back before the child has counted its own lease.
        if (std::find(prepared.reserved.begin(), prepared.reserved.end(), record->lease) == prepared.reserved.end()) {
            record->lease->cloneReservations.fetch_add(1);
            prepared.reserved.push_back(record->lease);
        }
        prepared.copies.push_back(std::make_shared<MappedFile>(*record));
    }
    return prepared;
}

void cloneFromPrepared(KProcess* child, PreparedMappedClone& prepared) {
    // The child's leases: one per parent lease, counted in the cache outside the address-space lock.
    std::map<MappedFileLease*, std::shared_ptr<MappedFileLease>> leases;
    for (const std::shared_ptr<MappedFile>& copy : prepared.copies) {
        // Two parent records sharing one lease become two child records sharing one new lease: the
        // first copy creates it and counts it in the cache, the second adds a piece.
        std::shared_ptr<MappedFileLease>& childLease = leases[copy->lease.get()];
        if (!childLease) {
            childLease = std::make_shared<MappedFileLease>(copy->cache);
            copy->file->retainMappedFileCacheLease(copy->cache);
        } else {
            childLease->addPiece();
        }
        copy->lease = childLease;
        install(child, copy);
    }
    // Reservations are released only after the child's leases are counted, so the cache stays held
    // throughout.
    for (const std::shared_ptr<MappedFileLease>& lease : prepared.reserved) {
        U32 before = lease->cloneReservations.fetch_sub(1);
        if (before == 0) {
            kpanic("mapped file clone reservation underflow");
        }
        // The last reservation gone may be what a queued retirement was waiting for with
        // -K_EAGAIN.
        if (before == 1) {
            retryPendingMappedFileRetirements();
        }
    }
    prepared = PreparedMappedClone();
}

void shutdownPendingMappedFileRetirements() {
    retryPendingMappedFileRetirements();
    std::scoped_lock lock(pendingMutex);
    // The running thread will still pop its head, so the queue must not be emptied under it.
    if (retryInProgress) {
        kwarn("Mapped-file retirement was still in progress during shutdown");
        return;
    }
    U32 count = static_cast<U32>(pending.size());
    pending.clear();
    loggedFailures.clear();
    if (count) {
        kwarn_fmt("Abandoned %u persistent mapped-file retirement(s) during shutdown", count);
    }
}

S32 syscall_mincore(KThread* thread, U32 address, U32 length, U32 vector) {
    KMemory* memory = thread->memory;
    // One result byte per page begun: a length of 0x1001 needs 2 bytes in vector.
    U32 count = static_cast<U32>((static_cast<U64>(length) + K_PAGE_MASK) >> 12);
    if (count && !memory->canWrite(vector, count)) {
        return -K_EFAULT;
    }
    U64 page = address >> 12;
    for (U32 i = 0; i < count; i++, page++) {
        // The range ran past the end of the address space; bytes for the pages before it have
        // already been written.
        if (page >= K_NUMBER_OF_PAGES) {
            return -K_ENOMEM;
        }
        memory->writeb(vector + i, memory->isPageAllocated(static_cast<U32>(page)) ? 1 : 0);
    }
    return 0;
}

S32 syscall_msync(KThread* thread, U32 address, U32 length, U32 flags) {
    // On Linux 1 is MS_ASYNC, 2 MS_INVALIDATE and 4 MS_SYNC. The last test refuses 5 and 7, which
    // ask for both asynchronous and synchronous writing.
    if ((address & K_PAGE_MASK) || flags > 7 || (flags > 3 && (flags & 1))) {
        return -K_EINVAL;
    }
    if (!length) {
        return 0;
    }
    U64 end = static_cast<U64>(address) + length;
    // An end of exactly 4 GiB is allowed, which is why it is held in 64 bits.
    if (end > (U64{1} << 32)) {
        return -K_ENOMEM;
    }
    KMemory* memory = thread->memory;
    std::vector<std::shared_ptr<MappedFile>> snapshot;
    {
        std::scoped_lock memoryLock(*memory);
        for (U64 page = address >> 12; page < (end + K_PAGE_MASK) >> 12; page++) {
            if (!(memory->getPageFlags(static_cast<U32>(page)) & PAGE_ALLOCATED)) {
                return -K_ENOMEM;
            }
        }
        std::scoped_lock lock(tableMutex);
        for (auto& [index, record] : tables[thread->process->id]) {
            if (record->address < end && record->address + record->len > address) {
                // Copies are taken so that flushing can run after both locks are released,
                // unaffected by an unmap that trims the records meanwhile.
                snapshot.push_back(std::make_shared<MappedFile>(*record));
            }
        }
    }
    for (const std::shared_ptr<MappedFile>& record : snapshot) {
        // Private mappings have nothing to write back to the file.
        if (!record->shared || !record->cache) {
            continue;
        }
        U64 from = std::max<U64>(address, record->address);
        U64 to = std::min<U64>(end, record->address + record->len);
        if (from >= to) {
            continue;
        }
        if (!record->offsetValid) {
            return -K_EINVAL;
        }
        // For a record at 0x10000 with offset 0x4000, a sync from 0x12000 gives relative 0x2000
        // and flushes from file offset 0x6000.
        U64 relative = from - record->address;
        if (record->offset > UINT64_MAX - relative) {
            return -K_EINVAL;
        }
        // The first error ends the call, leaving later records unflushed. The flags play no part
        // here: each accepted combination flushes the same way.
        if (S32 result = record->cache->flush(record->offset + relative, to - from)) {
            return result;
        }
    }
    return 0;
}
