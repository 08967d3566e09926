/*
 * Checks the RAM page pool beneath the page table: how it grows in chunks, reuses released pages,
 * counts holders and treats host memory it did not allocate. Pages are named by RamPage values and
 * reached through ramPageToHost. The expected counters and reuse order depend on an empty pool,
 * which the fixture provides before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulation/softmmu/soft_mmu.h"
#include "emulation/softmmu/soft_ram.h"

namespace {

// Every test starts from an empty pool; no address space is alive in this file.
class RamPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // KMemoryData keeps a callback RAM page of its own, so it is shut down before the pool is
        // emptied.
        KMemoryData::shutdown();
        shutdownRam();
    }
    void TearDown() override { shutdownRam(); }
};

TEST_F(RamPoolTest, FirstChunkHandsOutPageZeroThenTheRestFromTheTop) {
    RamPage first = ramPageAlloc();
    EXPECT_EQ(ramPoolHostBytes(), 256u * 1024);
    EXPECT_EQ(allocatedRamPages.load(), 64u);
    for (U32 i = 63; i >= 1; i--) {
        EXPECT_EQ(ramPageAlloc(), first + i) << i;
    }
    // The first allocation counted its whole chunk of 64 pages (64 * 4096 bytes = 256 KB), and the
    // 63 after it added one each.
    EXPECT_EQ(allocatedRamPages.load(), 64u + 63u);
    RamPage next = ramPageAlloc();  // a new chunk
    EXPECT_EQ(ramPoolHostBytes(), 512u * 1024);
    EXPECT_TRUE(next < first || next >= first + 64);
}

TEST_F(RamPoolTest, PagesAreZeroedAndReusedLastInFirstOut) {
    RamPage a = ramPageAlloc();
    RamPage b = ramPageAlloc();
    std::memset(ramPageToHost(a), 0xAB, 4096);
    std::memset(ramPageToHost(b), 0xCD, 4096);
    U32 before = allocatedRamPages.load();
    ramPageRelease(a);
    ramPageRelease(b);
    EXPECT_EQ(allocatedRamPages.load(), before - 2);
    // b was released last, so it lies on top of the free stack and comes back before a.
    EXPECT_EQ(ramPageAlloc(), b);
    RamPage again = ramPageAlloc();
    EXPECT_EQ(again, a);
    std::vector<U8> zero(4096, 0);
    EXPECT_EQ(std::memcmp(ramPageToHost(again), zero.data(), 4096), 0);
}

TEST_F(RamPoolTest, UseCountsRetainAndRelease) {
    RamPage a = ramPageAlloc();
    EXPECT_EQ(ramPageUseCount(a), 1u);
    ramPageRetain(a);
    ramPageRetain(a);
    EXPECT_EQ(ramPageUseCount(a), 3u);
    ramPageRelease(a);
    ramPageRelease(a);
    EXPECT_EQ(ramPageUseCount(a), 1u);
    ramPageMarkSystem(a, true);
    ramPageRelease(a);
    EXPECT_EQ(ramPageUseCount(a), 0u);
    ramPageRelease(0);  // ignored
    EXPECT_EQ(ramPageAlloc(), a);  // back on the free stack, marks notwithstanding
}

TEST_F(RamPoolTest, NativePagesAreForgottenNotPooled) {
    void* host = std::aligned_alloc(4096, 4096);
    RamPage native = ramPageAllocNative(host);
    EXPECT_EQ(ramPageToHost(native), host);
    EXPECT_EQ(ramPageUseCount(native), 1u);
    U32 before = allocatedRamPages.load();
    ramPageRelease(native);
    EXPECT_EQ(ramPageUseCount(native), 0u);
    EXPECT_EQ(allocatedRamPages.load(), before);
    // As many allocations as a chunk has pages, so a native page that had slipped into the pool
    // would turn up.
    for (int i = 0; i < 64; i++) {
        EXPECT_NE(ramPageAlloc(), native);
    }
    // Releasing the page left the host memory allocated; it still belongs to the test.
    std::free(host);
}

TEST_F(RamPoolTest, LinearMemoryModeChangesNothing) {
    EXPECT_TRUE(ramPageConfigureLinearMemory(true));
    EXPECT_FALSE(ramPageConfigureLinearMemory(false));
}

}  // namespace
