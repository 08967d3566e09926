#ifndef ZEMBREL_KERNEL_MAPPEDFILECACHE_H
#define ZEMBREL_KERNEL_MAPPEDFILECACHE_H

#include <memory>
#include <mutex>
#include <vector>

#include "emulation/softmmu/soft_ram.h"
#include "util/bstring.h"
#include "util/types.h"

class KFile;

// One range a write-back snapshot copied: never more than one page.
struct KWritebackRange {
    U64 offset = 0;
    std::vector<U8> data;
};

// The shared page cache of one file's data (one per FsFileIdentity): every shared mapping of the
// file maps its pages, descriptor reads overlay them and descriptor writes update them.
//
// Lock order: KFile::mutex, FsFileIdentity::mutex, writebackMutex, stateMutex. No mutex is held
// during host I/O: page loads read unlocked and a generation check discards a raced load.
class MappedFileCache {
public:
    MappedFileCache(const BString& name, const std::shared_ptr<KFile>& file, U64 length);
    ~MappedFileCache();
    MappedFileCache(const MappedFileCache&) = delete;
    MappedFileCache& operator=(const MappedFileCache&) = delete;

    RamPage getOrCreatePage(U32 page, bool markDirty);
    void overlayRead(U64 offset, U8* buffer, U32 length);
    void updateWrite(U64 offset, const U8* data, U32 length);
    void setLength(U64 length);
    void setWriteFile(const std::shared_ptr<KFile>& file);
    void retainMapping();
    S32 snapshotWritebackRangesLocked(U64 offset, U64 length, std::vector<KWritebackRange>& ranges, U64& total);
    S32 flush(U64 offset, U64 length);
    S32 retireMapping(bool& retired);

    U64 getLength();
    U32 getLeaseCount();

    const BString name;
    const std::shared_ptr<KFile> file;

    std::recursive_mutex writebackMutex;
    std::recursive_mutex stateMutex;

private:
    struct ResidentRange {
        RamPage page;
        U32 offset;
        U32 count;
    };
    // Records, under stateMutex, the cached bytes of [from, to) to clear, each page retained.
    void collectResident(U64 from, U64 to, std::vector<ResidentRange>& ranges);
    static void clearResident(std::vector<ResidentRange>& ranges);
    // Runs f on each page-bounded piece of [offset, offset + length) whose page is cached.
    template <typename F> void forCachedPieces(U64 offset, U32 length, F&& f);

    std::shared_ptr<KFile> writeFile;  // guarded by stateMutex
    std::vector<RamPage> pages;        // guarded by stateMutex
    std::vector<bool> dirty;           // guarded by stateMutex
    U64 length;                        // guarded by stateMutex
    U64 generation = 0;                // guarded by stateMutex
    U32 leaseCount = 0;                // guarded by stateMutex
};

#endif
