/*
 * Exercises the emulator's page table one page kind at a time: anonymous, execute-only, code,
 * copy-on-write and file-backed. A test usually maps pages through the kernel, touches them
 * through memory, then reads the page's entry to see which kind, RAM page and fast-path rights it
 * ended with. Side effects land in shared records: faults in kernel.signals and dropped code in
 * cache.removals, which grow until cleared, so the tests compare their sizes as well as their
 * contents. Calls that change an entry directly are made with the memory lock held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

// Declared so that its address can be compared with the registered callback; no test here calls
// it.
void onExitSignal(CPU* cpu, DecodedOp* op);

namespace {

constexpr U32 BASE = 0x10000000;

// Member order matters. The fake cache is installed before the kernel is built, and the references
// below bind once, after the kernel exists. Destruction runs in reverse, so the kernel goes while
// the fake is still installed.
class PageKindTest : public ::testing::Test {
protected:
    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KMemory& memory = *kernel.memory;
    KMemoryData& data = *getMemData(kernel.memory);
    FakeCodeCache& cache = *FakeCodeCache::last;

    // Takes a byte address and drops the 12 offset bits, so BASE + 0x1000 gives page 0x10001.
    MMU& entry(U32 address) { return data.entry(address >> 12); }
    PageType type(U32 address) { return entry(address).getPageType(); }
};

TEST_F(PageKindTest, NewAddressSpaceHoldsOnlyTheCallbackPage) {
    U32 mapped = 0;
    for (U32 page = 0; page < K_NUMBER_OF_PAGES; page++) {
        // A raw entry of zero means nothing is mapped there, neither flags nor RAM.
        if (data.entry(page).load()) {
            mapped++;
            EXPECT_EQ(page, CALLBACK_PAGE);
        }
    }
    EXPECT_EQ(mapped, 1u);
    MMU& callback = data.entry(CALLBACK_PAGE);
    // The kind says how a page is backed, while the flags say what the guest may do. This page is
    // RW by kind, yet has no write flag, so the fast write path stays closed.
    EXPECT_EQ(callback.getPageType(), RW);
    EXPECT_EQ(callback.getFlags(), PAGE_READ | PAGE_EXEC);
    EXPECT_EQ(callback.getRamPageOrIndex(), KMemoryData::callbackRam);
    EXPECT_TRUE(callback.canReadRam());
    EXPECT_FALSE(callback.canWriteRam());

    EXPECT_EQ(memory.readb(0xFFFF0000), 0xFE);
    EXPECT_EQ(memory.readb(0xFFFF0001), 0x38);
    // The 8-byte identity follows the two opcode bytes directly, hence the unaligned offset 2.
    U64 identity = memory.readq(0xFFFF0002);
    EXPECT_EQ(KMemoryData::getCallback(identity), &onExitSignal);
    // The record names a registered identity, never a host address the guest could forge.
    EXPECT_NE(identity, reinterpret_cast<U64>(&onExitSignal));
    EXPECT_EQ(KMemoryData::getCallback(identity + 1), nullptr);
    EXPECT_EQ(KMemoryData::getCallback(reinterpret_cast<U64>(&onExitSignal)), nullptr);
}

TEST_F(PageKindTest, UntouchedAnonymousPageReadsZeroAndGetsRam) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    EXPECT_EQ(type(BASE), RW);
    // Zero in this field means no RAM has been assigned yet. The first read below takes the slow
    // path, which supplies a page, and from then on both fast paths are open.
    EXPECT_EQ(entry(BASE).getRamPageOrIndex(), 0u);
    EXPECT_FALSE(entry(BASE).canReadRam());
    EXPECT_EQ(memory.readd(BASE + 0x10), 0u);
    EXPECT_NE(entry(BASE).getRamPageOrIndex(), 0u);
    EXPECT_TRUE(entry(BASE).canReadRam());
    EXPECT_TRUE(entry(BASE).canWriteRam());
    EXPECT_EQ(ramPageUseCount(entry(BASE).getRamPageOrIndex()), 1u);
}

TEST_F(PageKindTest, ExecuteOnlyPageIsReadThroughTheSlowPath) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    memory.writed(BASE, 0x12345678);
    kernel.protect(BASE, 0x1000, PAGE_EXEC);
    // Without PAGE_READ the fast path is closed, but the slow path still lets the read through.
    // The second check shows that a successful read does not open the fast path, so each later
    // read is decided the slow way too.
    EXPECT_FALSE(entry(BASE).canReadRam());
    EXPECT_EQ(memory.readd(BASE), 0x12345678u);
    EXPECT_FALSE(entry(BASE).canReadRam());
    EXPECT_TRUE(kernel.signals.empty());
}

TEST_F(PageKindTest, AccessFaultsCarryTheirCodes) {
    struct Case {
        const char* what;
        U32 permissions;  // 0x100: leave unmapped
        bool write;
        U32 code;
        // Bit 0 is set when the page was mapped and bit 1 when the access was a write, so a write
        // to a read-only page gives 1 + 2 = 3. The code above is 1 for a missing mapping and 2 for
        // a forbidden access.
        U32 errorCode;
    };
    const Case cases[] = {
        {"read unmapped", 0x100, false, 1, 0},
        {"write unmapped", 0x100, true, 1, 2},
        {"read no-access page", 0, false, 2, 1},
        {"write read-only page", PAGE_READ, true, 2, 3},
    };
    for (const Case& c : cases) {
        // Each case starts clean: an old signal would break the count of one, and the mapping of
        // the previous case would hide an unmapped access.
        kernel.signals.clear();
        kernel.unmap(BASE, 0x1000);
        if (c.permissions != 0x100) {
            kernel.map(BASE, 0x1000, c.permissions);
        }
        bool faulted = kernel.faults([&] {
            if (c.write) {
                memory.writed(BASE + 8, 1);
            } else {
                memory.readd(BASE + 8);
            }
        });
        EXPECT_TRUE(faulted) << c.what;
        ASSERT_EQ(kernel.signals.size(), 1u) << c.what;
        EXPECT_EQ(kernel.signals[0].code, c.code) << c.what;
        EXPECT_EQ(kernel.signals[0].errorCode, c.errorCode) << c.what;
        EXPECT_EQ(kernel.signals[0].address, BASE + 8) << c.what;
    }
}

TEST_F(PageKindTest, CodePageWritesDropOnlyTheChangedBytes) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.writed(BASE + 0x100, 0x44332211);
    memory.addCode_nolock(BASE + 0x100, 4, nullptr, 1);
    EXPECT_EQ(type(BASE), Code);
    // Writes must miss the fast path here, since the slow path is where old and new bytes are
    // compared and stale code is dropped. Reads cannot change code and stay fast.
    EXPECT_FALSE(entry(BASE).canWriteRam());
    EXPECT_TRUE(entry(BASE).canReadRam());
    ASSERT_EQ(cache.added.size(), 1u);

    memory.writed(BASE + 0x100, 0x44332211);  // same value: the code stays
    EXPECT_TRUE(cache.removals.empty());
    // Little-endian, the word is stored as 11 99 over 11 22. The first byte is equal, so the
    // removal starts at BASE + 0x101 and is one byte long.
    memory.writew(BASE + 0x100, 0x9911);  // only the high byte changes
    ASSERT_EQ(cache.removals.size(), 1u);
    EXPECT_EQ(cache.removals[0], (FakeCodeCache::Removal{BASE + 0x101, 1, true}));
    EXPECT_EQ(memory.readd(BASE + 0x100), 0x44339911u);
    EXPECT_EQ(type(BASE), Code);
}

TEST_F(PageKindTest, CodePageWriteWithoutPermissionFaults) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.addCode_nolock(BASE, 1, nullptr, 1);
    // Execution stays granted and only writing is withdrawn, so the fault comes from the missing
    // write permission and carries code 2.
    kernel.protect(BASE, 0x1000, PAGE_READ | PAGE_EXEC);
    EXPECT_TRUE(kernel.faults([&] { memory.writeb(BASE, 1); }));
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].code, 2u);
}

TEST_F(PageKindTest, WritablePointerIntoCodeDropsTheRange) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.readb(BASE);  // code is decoded from RAM that exists
    memory.addCode_nolock(BASE, 16, nullptr, 4);
    // The third argument asks for write access. Writes through a raw pointer cannot be compared
    // byte by byte later, so the whole requested range is dropped at once: 4 bytes from BASE + 8,
    // not all 16 bytes of code.
    U8* p = memory.getRamPtr(BASE + 8, 4, true, false);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(cache.removals.size(), 1u);
    EXPECT_EQ(cache.removals[0], (FakeCodeCache::Removal{BASE + 8, 4, true}));
    EXPECT_NE(memory.getRamPtr(BASE, 4, false, false), nullptr);
    EXPECT_EQ(cache.removals.size(), 1u);  // reading removes nothing
}

TEST_F(PageKindTest, LeavingCodeRemovesThePageAndClearsItsCounts) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.addCode_nolock(BASE, 1, nullptr, 1);
    // setPageType changes the entry and the code records, so the lock is taken first and kept
    // until the test ends.
    std::scoped_lock lock(memory);
    entry(BASE).setPageType(&memory, BASE >> 12, RW);
    ASSERT_EQ(cache.removals.size(), 1u);
    // The whole page is dropped although just one byte of code was added. The last field is false
    // here, unlike the removals caused by writes and by protect.
    EXPECT_EQ(cache.removals[0], (FakeCodeCache::Removal{BASE, 4096, false}));
    ASSERT_EQ(cache.clearedPages.size(), 1u);
    EXPECT_EQ(cache.clearedPages[0], BASE >> 12);
}

TEST_F(PageKindTest, ProtectRemovesCodeWhenExecutionIsWithdrawnOrGrantedToWritableMemory) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.addCode_nolock(BASE, 1, nullptr, 1);
    kernel.protect(BASE, 0x1000, PAGE_READ);
    ASSERT_EQ(cache.removals.size(), 1u);
    EXPECT_EQ(cache.removals[0], (FakeCodeCache::Removal{BASE, 4096, true}));
    // No code was ever added to this second page. The two calls on it still record one removal
    // between them.
    kernel.protect(BASE + 0x1000, 0x1000, PAGE_READ | PAGE_WRITE);
    kernel.protect(BASE + 0x1000, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    ASSERT_EQ(cache.removals.size(), 2u);
    EXPECT_EQ(cache.removals[1].address, BASE + 0x1000);
}

TEST_F(PageKindTest, SoleHolderCopyOnWriteBecomesRwWithoutCopying) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    memory.writed(BASE, 7);
    RamPage ram = entry(BASE).getRamPageOrIndex();
    {
        // The inner scope gives the lock back before the guest write below, which goes through the
        // ordinary access path.
        std::scoped_lock lock(memory);
        entry(BASE).setPageType(&memory, BASE >> 12, CopyOnWrite);
    }
    EXPECT_FALSE(entry(BASE).canWriteRam());
    // The use count is 1, so there is nobody to protect from the write: the page keeps its RAM and
    // just changes kind. Reading 7 back confirms that the earlier contents survived.
    memory.writed(BASE + 4, 8);
    EXPECT_EQ(type(BASE), RW);
    EXPECT_EQ(entry(BASE).getRamPageOrIndex(), ram);
    EXPECT_EQ(memory.readd(BASE), 7u);
}

TEST_F(PageKindTest, CopyOnWriteWithoutWritePermissionCopiesThenFaults) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    memory.writed(BASE, 7);
    RamPage ram = entry(BASE).getRamPageOrIndex();
    // With a count of 2 the page can no longer be taken over in place, so a write has to copy it.
    ramPageRetain(ram);  // another holder
    {
        std::scoped_lock lock(memory);
        entry(BASE).setPageType(&memory, BASE >> 12, CopyOnWrite);
    }
    kernel.protect(BASE, 0x1000, PAGE_READ);
    // The copy comes before the permission check. The write faults, yet the entry has already
    // moved to its own RW page holding the old 7, and the shared page has dropped from 2 holders
    // to 1.
    EXPECT_TRUE(kernel.faults([&] { memory.writeb(BASE, 1); }));
    EXPECT_EQ(type(BASE), RW);
    EXPECT_NE(entry(BASE).getRamPageOrIndex(), ram);
    EXPECT_EQ(memory.readd(BASE), 7u);
    EXPECT_EQ(ramPageUseCount(ram), 1u);
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].code, 2u);
    ramPageRelease(ram);
}

TEST_F(PageKindTest, UnmappingReleasesTheRam) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    memory.writeb(BASE, 1);
    RamPage ram = entry(BASE).getRamPageOrIndex();
    // The extra reference keeps the page alive past the unmap, so its count can still be read; it
    // is given back at the end.
    ramPageRetain(ram);
    EXPECT_EQ(ramPageUseCount(ram), 2u);
    kernel.unmap(BASE, 0x1000);
    EXPECT_EQ(entry(BASE).load(), 0u);
    EXPECT_EQ(ramPageUseCount(ram), 1u);
    ramPageRelease(ram);
}

TEST_F(PageKindTest, SetPageKeepsCountsRight) {
    RamPage a = ramPageAlloc();
    RamPage b = ramPageAlloc();
    std::scoped_lock lock(memory);
    MMU& e = entry(BASE);
    e.setFlags(PAGE_READ | PAGE_WRITE);
    // ramPageAlloc left one reference with the test, and the entry adds its own, which makes 2.
    // Replacing the page later gives back just the entry's share.
    e.setPage(&memory, BASE >> 12, RW, a);
    EXPECT_EQ(ramPageUseCount(a), 2u);
    e.setPage(&memory, BASE >> 12, RW, a);  // same page again: no count changes
    EXPECT_EQ(ramPageUseCount(a), 2u);
    e.setPage(&memory, BASE >> 12, RW, b);
    EXPECT_EQ(ramPageUseCount(a), 1u);
    EXPECT_EQ(ramPageUseCount(b), 2u);
    e.setPage(&memory, BASE >> 12, File, 5);  // an index, not a page
    EXPECT_EQ(ramPageUseCount(b), 1u);
    EXPECT_EQ(e.getRamPageOrIndex(), 5u);
    EXPECT_FALSE(e.canReadRam());
    // Invalid clears the flags set earlier as well as the index, so the raw entry is zero. The 5
    // was no RAM page, so no count moves.
    e.setPage(&memory, BASE >> 12, Invalid, 0);
    EXPECT_EQ(e.load(), 0u);
    EXPECT_EQ(ramPageUseCount(b), 1u);
    ramPageRelease(a);
    ramPageRelease(b);
}

TEST_F(PageKindTest, ReserveAddressFindsFreeRunsAndStaysBelowThreeGigabytes) {
    U32 found = 0;
    kernel.map(0x10000000, 0x3000, PAGE_READ);
    // Pages 0x10000 to 0x10002 are mapped, so the first run of 4 free pages begins at 0x10003.
    ASSERT_TRUE(data.reserveAddress(0x10000, 4, true, &found));
    EXPECT_EQ(found, 0x10003u);
    EXPECT_EQ(data.entry(found).getFlags(), PAGE_ALLOCATED);
    // Occupy everything from 0xB0000 to 0xBFFFE: a run of 4 can only begin at 0xBFFFF.
    for (U32 page = 0xB0000; page < 0xBFFFF; page++) {
        data.entry(page).setFlags(PAGE_ALLOCATED);
    }
    ASSERT_TRUE(data.reserveAddress(0xB0000, 4, false, &found));
    EXPECT_EQ(found, 0xBFFFFu);  // begins below 0xC0000, ends above it
    data.entry(0xBFFFF).setFlags(PAGE_ALLOCATED);
    // No start below 0xC0000 is left, and a search that begins under that limit does not go on
    // past it. The next call succeeds because it begins at the limit itself.
    EXPECT_FALSE(data.reserveAddress(0xB0000, 4, false, &found));
    EXPECT_TRUE(data.reserveAddress(0xC0000, 4, false, &found));
    EXPECT_EQ(found, 0xC0003u);  // 0xC0000 to 0xC0002 were taken above
    // A 32-bit space ends at page 0xFFFFF, so a run of 4 from 0xFFFFE would pass its end.
    EXPECT_FALSE(data.reserveAddress(0xFFFFE, 4, false, &found));
}

// A file mapping whose pages come from a fixed buffer, as the mapped-file layer would give them.
class FixedFile final : public KFilePageSource {
public:
    FixedFile(U32 address, U64 offset) : address(address), offset(offset) {}
    bool isOffsetValid() const override { return valid; }
    U32 getAddress() const override { return address; }
    U64 getOffset() const override { return offset; }
    RamPage obtainPage(U64 fileOffset, bool, PageType& kind) override {
        RamPage page = ramPageAlloc();
        // The page's first 8 bytes hold its own file offset, so a test can tell from the contents
        // which page was loaded.
        std::memcpy(ramPageToHost(page), &fileOffset, sizeof(fileOffset));
        kind = shareCache ? CopyOnWrite : RW;
        if (shareCache) {
            // Remembers the latest page only. The reference taken here is separate from the one
            // returned to the caller, and the test must release it.
            cachePage = page;
            ramPageRetain(page);  // the cache's own reference
        }
        loads++;
        return page;
    }

    U32 address;
    U64 offset;
    bool valid = true;
    bool shareCache = false;
    RamPage cachePage = 0;
    int loads = 0;
};

TEST_F(PageKindTest, FilePagesLoadOnFirstTouch) {
    auto file = std::make_shared<FixedFile>(BASE, 0x3000);
    kernel.process->setMappedFile(7, file);
    // The entries hold the mapped-file index 7 in place of a RAM page until they are touched.
    data.allocPages(BASE >> 12, 2, PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED, 7, nullptr);
    EXPECT_EQ(type(BASE), File);
    EXPECT_EQ(entry(BASE).getRamPageOrIndex(), 7u);
    EXPECT_EQ(memory.readq(BASE + 0x1000), 0x4000u);  // file offset of the second page
    EXPECT_EQ(type(BASE + 0x1000), RW);
    EXPECT_EQ(type(BASE), File);
    EXPECT_EQ(file->loads, 1);

    file->shareCache = true;
    // This one write loads the page as CopyOnWrite and then copies it, as the cache holds a second
    // reference. Byte 9 lies behind the 8-byte offset, so the offset still reads 0x3000 while the
    // cache's own page keeps a zero there.
    memory.writeb(BASE + 9, 0x55);  // a private page of the cache: copied at the first write
    EXPECT_EQ(type(BASE), RW);
    EXPECT_NE(entry(BASE).getRamPageOrIndex(), file->cachePage);
    EXPECT_EQ(memory.readq(BASE), 0x3000u);
    EXPECT_EQ(ramPageToHost(file->cachePage)[9], 0);
    ramPageRelease(file->cachePage);
}

TEST_F(PageKindTest, FilePageWithoutItsRecordBecomesInvalidAndFaults) {
    auto file = std::make_shared<FixedFile>(BASE, 0);
    file->valid = false;
    kernel.process->setMappedFile(3, file);
    data.allocPages(BASE >> 12, 1, PAGE_READ | PAGE_ALLOCATED, 3, nullptr);
    // An invalid record is noticed before obtainPage is called, so loads stays 0. The entry is
    // cleared and the fault has code 1, the same as for an address that was never mapped.
    EXPECT_TRUE(kernel.faults([&] { memory.readb(BASE); }));
    EXPECT_EQ(entry(BASE).load(), 0u);
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].code, 1u);
    EXPECT_EQ(file->loads, 0);
}

}  // namespace

TEST_CPU_ALLOCATOR
