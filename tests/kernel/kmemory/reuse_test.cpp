// A RAM page freed by munmap is not handed to another mapping while another thread of the
// address space may still hold its host pointer: only after every thread has begun a new pass
// (or sleeps in the kernel, or has left) does the page return to the pool.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 FREED = 0x40000000;
constexpr U32 OTHER = 0x50000000;

class RamReuse : public ::testing::Test {
protected:
    void SetUp() override {
        others.push_back(std::make_unique<KThread>(201, kernel.process));
        others.push_back(std::make_unique<KThread>(202, kernel.process));
        for (KThread* thread : threads()) {
            beginPass(thread);  // the first pass registers the CPU
        }
    }

    std::vector<KThread*> threads() { return {kernel.thread.get(), others[0].get(), others[1].get()}; }
    // What a CPU does at the start of a pass once the code epoch has moved.
    void beginPass(KThread* thread) {
        kernel.memory->synchronizeDecodedOpCache(thread->cpu.get(), cache.epoch.load());
    }
    RamPage ramOf(U32 address) { return getMemData(kernel.memory)->entry(address >> 12).getRamPageOrIndex(); }
    // A page mapped and touched, so that it holds RAM.
    RamPage touched(U32 address) {
        kernel.map(address, 0x1000, PAGE_READ | PAGE_WRITE);
        kernel.memory->writed(address, 0x5EED);
        return ramOf(address);
    }
    // The pool hands out its most recently freed page first: a new page shows whether the freed
    // one is back.
    bool freedPageIsReused(RamPage freed, U32 at) {
        RamPage fresh = touched(at);
        kernel.unmap(at, 0x1000);
        return fresh == freed;
    }

    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    FakeCodeCache& cache = *FakeCodeCache::last;
    std::vector<std::unique_ptr<KThread>> others;
};

TEST_F(RamReuse, FreedPageWaitsUntilEveryThreadBeganAPass) {
    RamPage freed = touched(FREED);
    U8* host = kernel.memory->getRamPtr(FREED, 4, true, false);
    ASSERT_EQ(kernel.memory->unmap(FREED, 0x1000), 0);
    EXPECT_EQ(kernel.memory->getPageFlags(FREED >> 12), 0u);
    // Still ours: the other threads may be writing through the old entry.
    EXPECT_EQ(ramPageUseCount(freed), 1u);
    RamPage other = touched(OTHER);
    EXPECT_NE(other, freed);
    std::memcpy(host, "late", 4);  // a write in flight lands in no other mapping
    EXPECT_EQ(kernel.memory->readd(OTHER), 0x5EEDu);

    beginPass(kernel.thread.get());
    beginPass(others[0].get());
    EXPECT_EQ(ramPageUseCount(freed), 1u);
    beginPass(others[1].get());  // the last one to pass frees it
    EXPECT_EQ(ramPageUseCount(freed), 0u);
    EXPECT_TRUE(freedPageIsReused(freed, OTHER + 0x1000));
}

TEST_F(RamReuse, ThreadsThatLeftOrSleepInTheKernelDoNotHoldItBack) {
    RamPage freed = touched(FREED);
    ASSERT_EQ(kernel.memory->unmap(FREED, 0x1000), 0);
    // One thread ends; another sleeps on a condition, as a blocking call does.
    kernel.memory->threadCleanup(others[0]->id);
    auto condition = std::make_shared<ZembrelCondition>(BString::copy("sleep"));
    {
        std::scoped_lock lock(others[1]->waitingCondSync);
        others[1]->waitingCond = condition;
    }
    EXPECT_EQ(ramPageUseCount(freed), 1u);  // the calling thread itself has not passed yet
    beginPass(kernel.thread.get());
    EXPECT_EQ(ramPageUseCount(freed), 0u);
    {
        std::scoped_lock lock(others[1]->waitingCondSync);
        others[1]->waitingCond = nullptr;
    }
}

// An unmapped page that another holder shares keeps this address space's use until its threads
// have passed too: the other holder may drop its own use in the meantime.
TEST_F(RamReuse, SharedPageKeepsTheUseUntilEveryThreadPassed) {
    RamPage shared = touched(FREED);
    ramPageRetain(shared);  // another holder, as a fork's child or a shared segment
    ASSERT_EQ(kernel.memory->unmap(FREED, 0x1000), 0);
    EXPECT_EQ(ramPageUseCount(shared), 2u);
    ramPageRelease(shared);  // the other holder goes first
    EXPECT_EQ(ramPageUseCount(shared), 1u);
    for (KThread* thread : threads()) {
        beginPass(thread);
    }
    EXPECT_EQ(ramPageUseCount(shared), 0u);
}

// A copy-on-write page that one side unshares drops that side's use at once, so the other side
// takes the page for itself without another copy.
TEST_F(RamReuse, UnsharedCopyOnWritePageLosesTheUseAtOnce) {
    RamPage page = touched(FREED);
    auto child = std::make_shared<KProcess>(30);
    child->memory = KMemory::create(child.get());
    {
        std::scoped_lock lock(*kernel.memory);
        child->memory->cloneLocked(kernel.memory, false);
    }
    EXPECT_EQ(ramPageUseCount(page), 2u);
    kernel.memory->writed(FREED, 1);  // the parent copies
    EXPECT_EQ(ramPageUseCount(page), 1u);
    child->memory->writed(FREED, 2);  // the child takes the page as it is
    EXPECT_EQ(getMemData(child->memory.get())->entry(FREED >> 12).getRamPageOrIndex(), page);
}

// Exec and the end of the address space leave no other thread: everything retired goes back.
TEST_F(RamReuse, ExecReleasesWhatWaits) {
    RamPage freed = touched(FREED);
    ASSERT_EQ(kernel.memory->unmap(FREED, 0x1000), 0);
    EXPECT_EQ(ramPageUseCount(freed), 1u);
    kernel.memory->execvReset(false);
    EXPECT_EQ(ramPageUseCount(freed), 0u);
    EXPECT_FALSE(getMemData(kernel.memory)->hasRetiredRam.load());
}

// Threads map, fill, check and unmap pages of their own while beginning passes between rounds:
// no page is handed to two mappings at once, and every retired page comes back in the end.
// Run under ThreadSanitizer in CI.
TEST_F(RamReuse, ConcurrentUnmapsAndPasses) {
    constexpr U32 ROUNDS = 300;
    std::atomic<U32> clashes{0};
    std::vector<std::thread> workers;
    std::vector<KThread*> guests = threads();
    for (U32 t = 0; t < guests.size(); t++) {
        workers.emplace_back([&, t] {
            KThread* thread = guests[t];
            ChangeThread running(thread);
            U32 base = 0x60000000 + t * 0x100000;
            for (U32 round = 0; round < ROUNDS; round++) {
                U32 address = base + (round % 8) * 0x1000;
                getMemData(kernel.memory)->allocPages(address >> 12, 1, PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE, 0,
                                                      nullptr);
                U8* host = kernel.memory->getRamPtr(address, 4096, true, false);
                std::memset(host, static_cast<int>(t + 1), 4096);
                for (U32 i = 0; i < 4096; i += 512) {
                    if (host[i] != t + 1) {
                        clashes++;
                    }
                }
                ASSERT_EQ(kernel.memory->unmap(address, 0x1000), 0);
                beginPass(thread);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(clashes.load(), 0u);
    for (KThread* thread : guests) {
        beginPass(thread);
    }
    EXPECT_FALSE(getMemData(kernel.memory)->hasRetiredRam.load());
}

// Without CPUs running passes (kernel-only use of an address space) a page is freed at once.
TEST(RamReuseWithoutPasses, FreesAtOnce) {
    TestKernel kernel;
    kernel.map(FREED, 0x1000, PAGE_READ | PAGE_WRITE);
    kernel.memory->writed(FREED, 1);
    RamPage freed = getMemData(kernel.memory)->entry(FREED >> 12).getRamPageOrIndex();
    ASSERT_EQ(kernel.memory->unmap(FREED, 0x1000), 0);
    EXPECT_EQ(ramPageUseCount(freed), 0u);
}

}  // namespace
