/*
 * Keeps cached pages of a file in step with descriptor writes, length changes and write-back. A
 * page load notes the generation, reads the file unlocked and installs the page only if no write
 * or resize has bumped that number since. Writers change length and generation under stateMutex,
 * then touch page bytes under writebackMutex alone, using page references taken earlier.
 * Write-back copies dirty pages through callbacks given to the KFile, and giving up a mapping
 * lease runs through the same path. KSystem finds the cache through a weak pointer in the file
 * identity, so it lives as long as someone holds it.
 */
#include "kernel/mappedfilecache.h"

#include <cstring>
#include <new>

#include "io/fsnode.h"
#include "kernel/kfile.h"
#include "kernel/ksystem.h"
#include "util/log.h"

namespace {

constexpr U64 K_CACHE_PAGE = 4096;

}  // namespace

MappedFileCache::MappedFileCache(const BString& name, const std::shared_ptr<KFile>& file, U64 length)
    : name(name), file(file), length(length) {}

MappedFileCache::~MappedFileCache() {
    if (leaseCount) {
        kwarn_fmt("Mapped file cache %s destroyed with %u live mapping leases", name.c_str(), leaseCount);
    }
    // Slot value 0 means "not cached"; each other slot owns one page reference, given back here.
    for (RamPage page : pages) {
        if (page) {
            ramPageRelease(page);
        }
    }
}

U64 MappedFileCache::getLength() {
    std::scoped_lock lock(stateMutex);
    return length;
}

U32 MappedFileCache::getLeaseCount() {
    std::scoped_lock lock(stateMutex);
    return leaseCount;
}

// The returned page carries a reference that the caller must release, whether it was cached or
// freshly loaded.
RamPage MappedFileCache::getOrCreatePage(U32 page, bool markDirty) {
    while (true) {
        U64 noted;
        {
            std::scoped_lock lock(stateMutex);
            if (page < pages.size() && pages[page]) {
                if (markDirty) {
                    dirty[page] = true;
                }
                ramPageRetain(pages[page]);
                return pages[page];
            }
            // Noted under the same lock as the failed lookup, so a write or resize that comes
            // after the miss is noticed before the install.
            noted = generation;
        }
        RamPage loaded = ramPageAlloc();
        file->preadNativeUncached(ramPageToHost(loaded), static_cast<S64>(static_cast<U64>(page) * K_CACHE_PAGE),
                                  static_cast<U32>(K_CACHE_PAGE));
        // Waiting for writebackMutex keeps the install from landing between the generation bump of
        // updateWrite or setLength and the copying or clearing that follows it.
        std::scoped_lock writeback(writebackMutex);
        std::unique_lock<std::recursive_mutex> state(stateMutex);
        // Another thread may have installed this page during the read. Its copy wins, since
        // mappings may already use it and have changed it; ours is dropped.
        if (page < pages.size() && pages[page]) {
            RamPage installed = pages[page];
            if (markDirty) {
                dirty[page] = true;
            }
            ramPageRetain(installed);
            state.unlock();
            ramPageRelease(loaded);
            return installed;
        }
        // The bytes read may predate a write or resize, so they are thrown away and the lookup
        // starts over with a new number.
        if (generation != noted) {
            state.unlock();
            ramPageRelease(loaded);
            continue;
        }
        // Both vectors grow together, so an index valid in one is valid in the other: page 5 in an
        // empty cache makes both 6 long.
        if (pages.size() <= page) {
            pages.resize(static_cast<size_t>(page) + 1, 0);
            dirty.resize(static_cast<size_t>(page) + 1, false);
        }
        // Two references from here on: the one from the allocation goes to the caller, this one
        // belongs to the cache slot.
        ramPageRetain(loaded);
        ramPageMarkSystem(loaded, true);
        pages[page] = loaded;
        if (markDirty) {
            dirty[page] = true;
        }
        return loaded;
    }
}

// For offset 5000 and count 8000 the pieces are 3192 bytes at 904 in page 1, 4096 bytes of page 2
// and 712 bytes of page 3. f gets the cached bytes, the distance from the start of the range and
// the piece size; pages not cached are skipped.
template <typename F> void MappedFileCache::forCachedPieces(U64 offset, U32 count, F&& f) {
    U64 done = 0;
    while (done < count) {
        U64 at = offset + done;
        U64 pageIndex = at / K_CACHE_PAGE;
        U32 inPage = static_cast<U32>(at % K_CACHE_PAGE);
        U32 piece = static_cast<U32>(std::min<U64>(K_CACHE_PAGE - inPage, count - done));
        RamPage page = 0;
        {
            std::scoped_lock lock(stateMutex);
            if (pageIndex < pages.size() && pages[pageIndex]) {
                page = pages[pageIndex];
                // The reference keeps the page alive while f runs without stateMutex.
                ramPageRetain(page);
            }
        }
        if (page) {
            f(ramPageToHost(page) + inPage, static_cast<U32>(done), piece);
            ramPageRelease(page);
        }
        done += piece;
    }
}

// Bytes whose page is not cached stay as the caller left them in the buffer.
void MappedFileCache::overlayRead(U64 offset, U8* buffer, U32 count) {
    forCachedPieces(offset, count, [buffer](U8* cached, U32 at, U32 piece) { memcpy(buffer + at, cached, piece); });
}

void MappedFileCache::collectResident(U64 from, U64 to, std::vector<ResidentRange>& ranges) {
    // The empty test also protects pages.size() - 1 below from wrapping around.
    if (pages.empty() || from >= to) {
        return;
    }
    // to is exclusive, hence to - 1: a range ending at 8192 stops at page 1. For [5000, 9000) the
    // result is page 1 from 904 for 3192 bytes and page 2 from 0 for 808.
    U64 last = std::min<U64>(pages.size() - 1, (to - 1) / K_CACHE_PAGE);
    for (U64 index = from / K_CACHE_PAGE; index <= last; index++) {
        if (!pages[index]) {
            continue;
        }
        U64 pageStart = index * K_CACHE_PAGE;
        U64 begin = std::max(from, pageStart);
        U64 end = std::min(pageStart + K_CACHE_PAGE, to);
        ramPageRetain(pages[index]);
        ranges.push_back({pages[index], static_cast<U32>(begin - pageStart), static_cast<U32>(end - begin)});
    }
}

// Uses up the references collectResident took, so a list may be cleared only once.
void MappedFileCache::clearResident(std::vector<ResidentRange>& ranges) {
    for (const ResidentRange& range : ranges) {
        memset(ramPageToHost(range.page) + range.offset, 0, range.count);
        ramPageRelease(range.page);
    }
}

void MappedFileCache::updateWrite(U64 offset, const U8* data, U32 count) {
    if (!count) {
        return;
    }
    // A range that would wrap is cut so that it ends at UINT64_MAX; at that very offset no byte is
    // left.
    if (offset + count < offset) {
        if (offset == UINT64_MAX) {
            return;
        }
        count = static_cast<U32>(UINT64_MAX - offset);
    }
    std::scoped_lock writeback(writebackMutex);
    std::vector<ResidentRange> holes;
    {
        std::scoped_lock state(stateMutex);
        // Bumped before the copy, so a load already reading the file cannot install bytes from
        // before this write.
        generation++;
        U64 end = offset + count;
        U64 old = length;
        if (end > old) {
            length = end;
            // A write beyond the end leaves a gap that must read as zero, though a mapping may
            // have stored bytes there. With length 100 and a write at 300, cached bytes 100 to 299
            // are cleared.
            if (offset > old) {
                collectResident(old, offset, holes);
            }
        }
    }
    clearResident(holes);
    forCachedPieces(offset, count, [data](U8* cached, U32 at, U32 piece) { memcpy(cached, data + at, piece); });
}

void MappedFileCache::setLength(U64 newLength) {
    std::scoped_lock writeback(writebackMutex);
    std::vector<ResidentRange> cleared;
    {
        std::scoped_lock state(stateMutex);
        U64 old = length;
        length = newLength;
        generation++;
        // Clears in both directions: shrinking from 10000 to 5000 zeroes cached bytes 5000 to
        // 9999, and growing zeroes what a mapping left past the old end.
        if (old != newLength) {
            collectResident(std::min(old, newLength), std::max(old, newLength), cleared);
        }
    }
    clearResident(cleared);
}

void MappedFileCache::setWriteFile(const std::shared_ptr<KFile>& writer) {
    std::scoped_lock lock(stateMutex);
    // The first writer stays for the life of the cache; later ones are ignored.
    if (!writeFile) {
        writeFile = writer;
    }
}

void MappedFileCache::retainMapping() {
    std::scoped_lock lock(stateMutex);
    if (leaseCount == UINT32_MAX) {
        kpanic("mapped file cache lease count overflow");
    }
    leaseCount++;
}

// The caller holds stateMutex. The ranges are copies, so they can be written after the locks are
// gone; on an error they are emptied and total is 0.
S32 MappedFileCache::snapshotWritebackRangesLocked(U64 offset, U64 count, std::vector<KWritebackRange>& ranges,
                                                   U64& total) {
    total = 0;
    if (!count || offset >= length || pages.empty() || dirty.empty()) {
        return 0;
    }
    // Cut at the file length so that write-back never extends the file: with length 5000, a dirty
    // page 1 gives 904 bytes at 4096.
    U64 end = std::min(length, offset + count < offset ? UINT64_MAX : offset + count);
    if (offset >= end) {
        return 0;
    }
    U64 limit = std::min<U64>(dirty.size(), pages.size());
    U64 first = offset / K_CACHE_PAGE;
    if (first >= limit) {
        return 0;
    }
    U64 last = std::min(limit - 1, (end - 1) / K_CACHE_PAGE);
    try {
        for (U64 index = first; index <= last; index++) {
            // The dirty flag stays set after the copy, so a later flush over this page writes it
            // again.
            if (!pages[index] || !dirty[index]) {
                continue;
            }
            U64 pageStart = index * K_CACHE_PAGE;
            U64 begin = std::max(offset, pageStart);
            U64 stop = std::min(pageStart + K_CACHE_PAGE, end);
            if (begin >= stop) {
                continue;
            }
            if (total + (stop - begin) < total) {
                ranges.clear();
                total = 0;
                return -27;
            }
            KWritebackRange range;
            range.offset = begin;
            const U8* bytes = ramPageToHost(pages[index]) + (begin - pageStart);
            range.data.assign(bytes, bytes + (stop - begin));
            ranges.push_back(std::move(range));
            total += stop - begin;
        }
    } catch (const std::bad_alloc&) {
        ranges.clear();
        total = 0;
        return -12;
    }
    return 0;
}

namespace {

// An error from taking the snapshot comes first, then a write error; a short write, say 1000 of
// 4096 bytes, becomes -5 (EIO).
S32 writebackOutcome(const KWritebackResult& result, U64 expected) {
    if (result.snapshotError) {
        return result.snapshotError;
    }
    if (result.writeError) {
        return result.writeError;
    }
    return result.bytesWritten == expected ? 0 : -5;
}

}  // namespace

S32 MappedFileCache::flush(U64 offset, U64 count) {
    if (!count) {
        return 0;
    }
    if (offset + count < offset) {
        return -22;
    }
    std::shared_ptr<KFile> writer;
    {
        std::scoped_lock lock(stateMutex);
        // Copied out so that stateMutex is free when the snapshot callback takes writebackMutex,
        // which comes first in the lock order.
        writer = writeFile;
    }
    if (!writer) {
        return 0;
    }
    U64 total = 0;
    KWritebackResult result = writer->writeback(
        [&](std::vector<KWritebackRange>& ranges) -> S32 {
            std::scoped_lock writeback(writebackMutex);
            std::scoped_lock state(stateMutex);
            return snapshotWritebackRangesLocked(offset, count, ranges, total);
        },
        nullptr);
    return writebackOutcome(result, total);
}

// Gives up one lease taken by retainMapping. retired tells whether the count went down, while the
// return value reports the write-back.
S32 MappedFileCache::retireMapping(bool& retired) {
    retired = false;
    std::shared_ptr<KFile> through;
    {
        std::scoped_lock lock(stateMutex);
        // A cache with no writer goes through the file it loads from, so read-only mappings retire
        // by the same path.
        through = writeFile ? writeFile : file;
    }
    if (!through) {
        return -5;
    }
    U64 total = 0;
    bool done = false;
    KWritebackResult result = through->writeback(
        [&](std::vector<KWritebackRange>& ranges) -> S32 {
            std::scoped_lock writeback(writebackMutex);
            std::scoped_lock state(stateMutex);
            if (leaseCount == 0) {
                return -22;
            }
            // Only the last lease writes the dirty pages back; with two mappings, the first to go
            // copies nothing and the second copies the whole file's dirty pages.
            if (leaseCount == 1 && writeFile) {
                return snapshotWritebackRangesLocked(0, length, ranges, total);
            }
            return 0;
        },
        [&]() {
            std::scoped_lock state(stateMutex);
            // stateMutex was released after the snapshot, so the count is tested again rather than
            // allowed to wrap below zero.
            if (leaseCount == 0) {
                kpanic("mapped file cache lease count underflow");
            }
            leaseCount--;
            done = true;
        });
    retired = done;
    return writebackOutcome(result, total);
}

std::shared_ptr<MappedFileCache> KSystem::getFileCache(const std::shared_ptr<FsFileIdentity>& identity) {
    if (!identity) {
        return nullptr;
    }
    std::scoped_lock lock(fileCacheMutex);
    return identity->fileCache.lock();
}

std::shared_ptr<MappedFileCache> KSystem::getOrCreateFileCache(const std::shared_ptr<FsFileIdentity>& identity,
                                                               const BString& name,
                                                               const std::shared_ptr<KFile>& file, U64 length,
                                                               bool writable) {
    if (!identity) {
        return nullptr;
    }
    std::shared_ptr<MappedFileCache> cache;
    {
        // Lookup and creation share one lock, so two callers mapping the same file at once get the
        // same cache.
        std::scoped_lock lock(fileCacheMutex);
        cache = identity->fileCache.lock();
        if (!cache) {
            cache = std::make_shared<MappedFileCache>(name, file, length);
            identity->fileCache = cache;
        }
    }
    // Applied to a found cache too, whose length may be out of date. Even an equal length bumps
    // the generation and makes running loads retry.
    cache->setLength(length);
    if (writable) {
        cache->setWriteFile(file);
    }
    return cache;
}
