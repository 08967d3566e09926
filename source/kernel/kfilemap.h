#ifndef ZEMBREL_KERNEL_KFILEMAP_H
#define ZEMBREL_KERNEL_KFILEMAP_H

#include <atomic>
#include <memory>
#include <vector>

#include "emulation/softmmu/soft_mmu.h"
#include "util/types.h"

class KFile;
class KMemory;
class KProcess;
class KThread;
class MappedFileCache;

// A process's claim on a file's cache, shared by the pieces one mapping is split into. The cache
// writes its dirty pages back when its last lease is retired.
class MappedFileLease {
public:
    explicit MappedFileLease(const std::shared_ptr<MappedFileCache>& cache) : cache(cache) {}

    void addPiece();
    // True when the last piece went.
    bool removePiece();
    // Gives the lease back: 0, or a negative errno (-11 while a fork copies it).
    S32 retire();

    const std::shared_ptr<MappedFileCache> cache;
    U32 pieces = 1;  // guarded by the owning process's address-space lock
    bool retired = false;
    std::atomic<U32> cloneReservations{0};
};

// One file mapping, or one piece of a split one, in one process. Its fields change only under
// the process's address-space lock, under which the page kinds read them.
class MappedFile final : public KFilePageSource {
public:
    bool isOffsetValid() const override { return offsetValid; }
    U32 getAddress() const override { return address; }
    U64 getOffset() const override { return offset; }
    RamPage obtainPage(U64 fileOffset, bool shared, PageType& kind) override;

    std::shared_ptr<MappedFileCache> cache;
    std::shared_ptr<MappedFileLease> lease;
    std::shared_ptr<KFile> file;
    U32 address = 0;
    U64 len = 0;
    U64 offset = 0;
    bool offsetValid = true;
    bool shared = false;
    bool writable = false;
    U32 index = 0;
};

// The mmap path for files, in two halves around the address-space lock: the record is prepared
// (descriptor checks, cache, lease) before the lock, and entered under it.
// The descriptor's checks come first, then (after a fixed mapping's device has declined to map
// itself) the record.
struct FileMappingSource {
    std::shared_ptr<KFile> file;
    bool writable = false;       // MappedFile::writable of the record
    bool cacheWritable = false;  // the cache writes back to the host file
};
S32 checkFileMapping(KThread* thread, S32 fd, U32 length, U32 prot, U32 flags, U64 offset, FileMappingSource& source);
S32 prepareFileMapping(const FileMappingSource& source, U32 flags, U64 offset, std::shared_ptr<MappedFile>& record);
// Whether any process maps the file shared through a descriptor that may write (F_SEAL_WRITE
// is refused then).
bool hasWritableSharedMapping(const KFile* file);
// Under the address-space lock: whether a record that may not become writable overlaps
// [address, address + length) (mprotect's PROT_WRITE is refused then).
bool deniesWriteLocked(KMemory* memory, U32 address, U64 length);
// Under the address-space lock: places the prepared record and answers its index for the pages.
U32 enterFileMappingLocked(KProcess* process, const std::shared_ptr<MappedFile>& record, U32 address, U32 length);
// A prepared record that was never entered gives its lease back.
void abandonFileMapping(const std::shared_ptr<MappedFile>& record);

// Under the address-space lock: cuts [address, address + length) out of the process's records,
// splitting, shortening or dropping them. Leases whose last piece went are added to retire.
void unmapFileRangeLocked(KMemory* memory, U32 address, U32 length,
                          std::vector<std::shared_ptr<MappedFile>>& retire);
// Under the address-space lock: whether any file-mapping record of the process overlaps
// [address, address + length).
bool overlapsFileMappingLocked(KMemory* memory, U32 address, U32 length);
// After the lock: retires the leases and queues those that failed for a later retry.
void retireMappedFiles(std::vector<std::shared_ptr<MappedFile>>& retire);
// Retries retirements that failed earlier, in order; every munmap runs it first.
void retryPendingMappedFileRetirements();

// Exec and process clean-up: every record leaves, every lease is retired.
void retireAllMappedFiles(KProcess* process);
// Fork, in two halves: under the parent's address-space lock the records are copied and their
// leases reserved; after it the child gets the copies (same indexes, as the page table keeps
// them) with leases of its own, and the reservations are released.
struct PreparedMappedClone {
    std::vector<std::shared_ptr<MappedFile>> copies;
    std::vector<std::shared_ptr<MappedFileLease>> reserved;
};
PreparedMappedClone prepareMappedCloneLocked(KProcess* parent);
void cloneFromPrepared(KProcess* child, PreparedMappedClone& prepared);
// Shutdown: one last retry; what still fails is abandoned, not written back.
void shutdownPendingMappedFileRetirements();

S32 syscall_mincore(KThread* thread, U32 address, U32 length, U32 vector);

S32 syscall_msync(KThread* thread, U32 address, U32 length, U32 flags);

#endif
