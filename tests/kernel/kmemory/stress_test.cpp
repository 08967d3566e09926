// Guest threads of one process touching shared pages at once (each its own bytes, as racing
// guest accesses to one byte are the guest's own business): first touches allocate each page
// once, copy-on-write unsharing copies each page once, and no write is lost. Run under
// ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 BASE = 0x40000000;
constexpr U32 PAGES = 64;
constexpr U32 THREADS = 4;

// Runs body(index) on THREADS host threads, each the running thread of its own guest thread.
template <typename F>
void onGuestThreads(TestKernel& kernel, F body) {
    std::vector<std::thread> threads;
    for (U32 t = 0; t < THREADS; t++) {
        threads.emplace_back([&kernel, &body, t] {
            KThread thread(100 + t, kernel.process);
            ChangeThread running(&thread);
            body(t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(KMemoryStress, ConcurrentFirstTouchesAndCopyOnWrite) {
    TestKernel kernel;
    KMemory& parent = *kernel.memory;
    kernel.map(BASE, PAGES * 0x1000, PAGE_READ | PAGE_WRITE);

    onGuestThreads(kernel, [&parent](U32 t) {
        for (U32 round = 0; round < 4; round++) {
            for (U32 page = 0; page < PAGES; page++) {
                U32 address = BASE + page * 0x1000 + t * 8;
                parent.writed(address, page * 16 + t + round);
                EXPECT_EQ(parent.readd(address), page * 16 + t + round);
            }
        }
    });
    for (U32 page = 0; page < PAGES; page++) {
        MMU& e = getMemData(&parent)->entry((BASE >> 12) + page);
        ASSERT_EQ(ramPageUseCount(e.getRamPageOrIndex()), 1u) << page;
        for (U32 t = 0; t < THREADS; t++) {
            ASSERT_EQ(parent.readd(BASE + page * 0x1000 + t * 8), page * 16 + t + 3);
        }
    }

    auto childProcess = std::make_shared<KProcess>(50);
    childProcess->memory = KMemory::create(childProcess.get());
    KMemory& child = *childProcess->memory;
    {
        std::scoped_lock lock(parent);
        child.cloneLocked(&parent, false);
    }
    // Three threads write the parent's copy-on-write pages while one reads the child's.
    onGuestThreads(kernel, [&parent, &child](U32 t) {
        for (U32 page = 0; page < PAGES; page++) {
            U32 address = BASE + page * 0x1000 + t * 8;
            if (t == 0) {
                EXPECT_EQ(child.readd(BASE + page * 0x1000 + 8), page * 16 + 1 + 3);
            } else {
                parent.writed(address, 0xF0000000 | (page << 8) | t);
            }
        }
    });
    for (U32 page = 0; page < PAGES; page++) {
        MMU& p = getMemData(&parent)->entry((BASE >> 12) + page);
        MMU& c = getMemData(&child)->entry((BASE >> 12) + page);
        ASSERT_EQ(p.getPageType(), RW);
        ASSERT_NE(p.getRamPageOrIndex(), c.getRamPageOrIndex());
        ASSERT_EQ(ramPageUseCount(p.getRamPageOrIndex()), 1u);
        ASSERT_EQ(ramPageUseCount(c.getRamPageOrIndex()), 1u);
        for (U32 t = 1; t < THREADS; t++) {
            ASSERT_EQ(parent.readd(BASE + page * 0x1000 + t * 8), 0xF0000000 | (page << 8) | t);
            ASSERT_EQ(child.readd(BASE + page * 0x1000 + t * 8), page * 16 + t + 3);
        }
    }
}

}  // namespace
