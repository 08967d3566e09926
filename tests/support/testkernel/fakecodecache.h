#ifndef ZEMBREL_TESTS_FAKECODECACHE_H
#define ZEMBREL_TESTS_FAKECODECACHE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/softmmu/codecache.h"
#include "emulation/softmmu/soft_mmu.h"

// Records what guest memory asks of the decoded-op cache, so memory tests can see the hooks
// without the real cache. Install with FakeCodeCache::Install for the life of a test.
class FakeCodeCache final : public KCodeCache {
public:
    struct Removal {
        U32 address;
        U32 length;
        bool fromWrite;
        bool operator==(const Removal&) const = default;
    };

    std::atomic<U32>* getCodeEpoch() override { return &epoch; }
    DecodedOp* getOp(U32) override { return nullptr; }
    void add(DecodedOp*, U32 address, U32 count) override {
        std::scoped_lock lock(mutex);
        added.push_back({address, count, false});
    }
    void remove(U32 address, U32 length, bool fromWrite) override {
        std::scoped_lock lock(mutex);
        removals.push_back({address, length, fromWrite});
    }
    void prepareRemoveRanges(const std::vector<KCodeRange>& ranges) override {
        if (failPrepare) {
            throw std::bad_alloc();
        }
        prepared = ranges.size();
    }
    void finishPreparedRemove() override { finished++; }
    void registerThread(CPU* cpu) override {
        registered++;
        cpu->codeEpoch.store(epoch.load());
    }
    void threadCleanup(U32 threadId) override { cleanedThreads.push_back(threadId); }
    bool isAddressDynamic(U32, U32) override { return false; }
    void clearPageWriteCounts(U32 page) override {
        std::scoped_lock lock(mutex);
        clearedPages.push_back(page);
    }
    void clear() override { clears++; }

    // The cache made for the most recent address space while installed.
    static inline FakeCodeCache* last = nullptr;

    // Installs the fake as the cache of every address space created in its lifetime.
    struct Install {
        Install() {
            KMemoryData::codeCacheFactory = [] () -> std::unique_ptr<KCodeCache> {
                auto cache = std::make_unique<FakeCodeCache>();
                last = cache.get();
                return cache;
            };
        }
        ~Install() {
            KMemoryData::codeCacheFactory = nullptr;
            last = nullptr;
        }
    };

    std::mutex mutex;
    std::atomic<U32> epoch{1};
    std::vector<Removal> added;  // address, op count
    std::vector<Removal> removals;
    std::vector<U32> clearedPages;
    std::vector<U32> cleanedThreads;
    size_t prepared = 0;
    int finished = 0;
    int registered = 0;
    int clears = 0;
    bool failPrepare = false;
};

#endif
