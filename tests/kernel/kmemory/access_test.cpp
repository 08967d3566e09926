/*
 * Drives guest memory reads, writes, copies, permission checks and code-cache hooks on a test
 * kernel, with special attention to ranges that cross a 4 KiB page end. Each test maps pages at
 * one base address, acts through the memory object, then compares the bytes, page entries,
 * recorded signals or CPU trap fields that result. Code-cache effects are read from counters and
 * lists in a fake cache, which the fixture must install before its kernel exists. The breakpoint
 * tests set a thread's debug registers directly and then ask the memory to re-evaluate them, a
 * step needed after each arming and disarming.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 BASE = 0x20000000;

// Members initialise in declaration order, and that order matters: the fake cache is installed
// first, the kernel is built next, and only then are the references to its memory and to the
// latest fake cache bound.
class KMemoryTest : public ::testing::Test {
protected:
    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KMemory& memory = *kernel.memory;
    FakeCodeCache& cache = *FakeCodeCache::last;

    // The multiplier is odd, so values differ within any 256 consecutive bytes and then repeat:
    // index 0 gives 5, index 1 gives 18, index 256 gives 5 again.
    void fillPattern(U32 address, U32 length) {
        for (U32 i = 0; i < length; i++) {
            memory.writeb(address + i, static_cast<U8>(i * 13 + 5));
        }
    }
    // Snapshots a guest range into host memory, so a later comparison does not depend on what the
    // guest range holds by then.
    std::vector<U8> bytes(U32 address, U32 length) {
        std::vector<U8> out(length);
        memory.memcpy(out.data(), address, length);
        return out;
    }
};

TEST_F(KMemoryTest, ReadsAcrossAPageEndAssembleLittleEndian) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    fillPattern(BASE + 0xFF0, 0x20);
    std::vector<U8> b = bytes(BASE + 0xFF0, 0x20);
    // Builds the expected value from single bytes, lowest address in the lowest bits. Offsets are
    // page offsets, so 0xFF0 is subtracted to index the snapshot; the furthest byte used, 0xFFF +
    // 7, is index 0x16 of 0x20.
    auto at = [&](U32 offset, U32 n) {
        U64 v = 0;
        for (U32 i = 0; i < n; i++) {
            v |= static_cast<U64>(b[offset - 0xFF0 + i]) << (8 * i);
        }
        return v;
    };
    EXPECT_EQ(memory.readw(BASE + 0xFFF), at(0xFFF, 2));
    // Dwords at 0xFFA to 0xFFC still end inside the first page and those from 0xFFD on cross; the
    // qwords cross at every one of these offsets.
    for (U32 o = 0xFFA; o <= 0xFFF; o++) {
        EXPECT_EQ(memory.readd(BASE + o), at(o, 4)) << std::hex << o;
        EXPECT_EQ(memory.readq(BASE + o), at(o, 8)) << std::hex << o;
    }
    // The last qword that fits: its final byte is at 0xFFF.
    EXPECT_EQ(memory.readq(BASE + 0xFF8), at(0xFF8, 8));
}

TEST_F(KMemoryTest, WritesAcrossAPageEndLandByteByByte) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    // The low byte 0xAA takes the last byte of the first page and 0xBB the first byte of the next.
    memory.writew(BASE + 0xFFF, 0xBBAA);
    EXPECT_EQ(memory.readb(BASE + 0xFFF), 0xAA);
    EXPECT_EQ(memory.readb(BASE + 0x1000), 0xBB);
    memory.writed(BASE + 0xFFE, 0x44332211);
    EXPECT_EQ(memory.readw(BASE + 0xFFE), 0x2211);
    EXPECT_EQ(memory.readw(BASE + 0x1000), 0x4433);
    // Split four and four, so the upper half 0x88776655 must start the second page.
    memory.writeq(BASE + 0xFFC, 0x8877665544332211ull);
    EXPECT_EQ(memory.readq(BASE + 0xFFC), 0x8877665544332211ull);
    EXPECT_EQ(memory.readd(BASE + 0x1000), 0x88776655u);
}

// A write that crosses into a page it may not write faults before any byte is stored.
TEST_F(KMemoryTest, CrossingWriteThatFaultsOnTheSecondPageChangesNothing) {
    // One crossing write and the signal expected from it: code 1 when the second page is unmapped,
    // 2 when it is mapped but forbids writing. A secondPage of 0 still maps the page, just with no
    // access.
    struct Case {
        const char* what;
        U32 secondPage;  // 0x100: unmapped
        U32 offset;
        U32 size;
        U32 code;
    };
    const Case cases[] = {
        {"word into a read-only page", PAGE_READ, 0xFFF, 2, 2},
        {"dword into a read-only page", PAGE_READ, 0xFFE, 4, 2},
        {"dword into a no-access mapped page", 0, 0xFFD, 4, 2},
        {"qword into a read-only page", PAGE_READ, 0xFFC, 8, 2},
        {"dword into an unmapped page", 0x100, 0xFFE, 4, 1},
        {"qword into an unmapped page", 0x100, 0xFF9, 8, 1},
    };
    for (const Case& c : cases) {
        // Each row starts from a clean slate: old signals would spoil the count of one, and a
        // second page left by the previous row would spoil the unmapped cases.
        kernel.signals.clear();
        kernel.unmap(BASE, 0x2000);
        kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
        fillPattern(BASE + 0xFF0, 0x10);
        if (c.secondPage != 0x100) {
            kernel.map(BASE + 0x1000, 0x1000, c.secondPage);
        }
        std::vector<U8> before = bytes(BASE + 0xFF0, 0x10);
        bool faulted = kernel.faults([&] {
            // All-ones data makes a partial store visible, since the sixteen pattern bytes run
            // from 5 to 200 and none is 0xFF.
            switch (c.size) {
                case 2: memory.writew(BASE + c.offset, 0xFFFF); break;
                case 4: memory.writed(BASE + c.offset, 0xFFFFFFFF); break;
                default: memory.writeq(BASE + c.offset, ~0ull); break;
            }
        });
        EXPECT_TRUE(faulted) << c.what;
        EXPECT_EQ(bytes(BASE + 0xFF0, 0x10), before) << c.what;
        ASSERT_EQ(kernel.signals.size(), 1u) << c.what;
        EXPECT_EQ(kernel.signals[0].code, c.code) << c.what;
        // The reported address is the start of the page that refused the write, not the address
        // where the access began.
        EXPECT_EQ(kernel.signals[0].address, BASE + 0x1000) << c.what;
    }
}

TEST_F(KMemoryTest, BulkCopiesCrossPages) {
    kernel.map(BASE, 0x4000, PAGE_READ | PAGE_WRITE);
    // 0x2345 bytes from offset 0x123 end at 0x2468, so the copy touches three pages and neither
    // starts nor ends on a page boundary.
    std::vector<U8> source(0x2345);
    for (size_t i = 0; i < source.size(); i++) {
        source[i] = static_cast<U8>(i * 31);
    }
    memory.memcpy(BASE + 0x123, source.data(), static_cast<U32>(source.size()));
    EXPECT_EQ(bytes(BASE + 0x123, static_cast<U32>(source.size())), source);
    memory.memset(BASE + 0xFF0, 0x5A, 0x20);
    for (U32 i = 0; i < 0x20; i++) {
        EXPECT_EQ(memory.readb(BASE + 0xFF0 + i), 0x5A);
    }
    U32 pieces = 0;
    // The first piece runs from 0x800 to the page end, exactly 0x800 bytes, so the callback
    // returns false at once and the remaining 0x1800 bytes are not visited.
    memory.performOnMemory(BASE + 0x800, 0x2000, true, [&pieces](U8*, U32 n) {
        pieces++;
        return n != 0x800;  // stops after the first piece
    });
    EXPECT_EQ(pieces, 1u);
}

TEST_F(KMemoryTest, GuestToGuestCopyKeepsOverlappingContent) {
    kernel.map(BASE, 0x3000, PAGE_READ | PAGE_WRITE);
    for (int direction = 0; direction < 2; direction++) {
        fillPattern(BASE, 0x3000);
        // The expected bytes are taken before the copy, because source and destination overlap and
        // the copy overwrites part of its own source.
        std::vector<U8> original = bytes(BASE, 0x3000);
        // Direction 0 moves the block 0x100 bytes up, direction 1 the same distance down.
        U32 from = direction ? BASE + 0x1000 : BASE + 0xF00;
        U32 to = direction ? BASE + 0xF00 : BASE + 0x1000;
        memory.memcpy(to, from, 0x1800);
        std::vector<U8> after = bytes(to, 0x1800);
        std::vector<U8> expected(original.begin() + (from - BASE),
                                 original.begin() + (from - BASE) + 0x1800);
        EXPECT_EQ(after, expected) << direction;
    }
}

TEST_F(KMemoryTest, StringHelpers) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    // Nothing is mapped at address 0, yet a null guest string counts as empty; likewise a null
    // host source leaves the destination untouched.
    EXPECT_EQ(memory.strlen(0), 0u);
    EXPECT_EQ(memory.readString(0).length(), 0);
    memory.writeb(BASE, 'x');
    memory.strcpy(BASE, nullptr);
    EXPECT_EQ(memory.readb(BASE), 'x');
    // Four letters fit before the page end; "ss" and the NUL land in the next page.
    memory.strcpy(BASE + 0xFFC, "across");
    EXPECT_EQ(memory.strlen(BASE + 0xFFC), 6u);
    EXPECT_STREQ(memory.readString(BASE + 0xFFC).c_str(), "across");
}

TEST_F(KMemoryTest, HostViewsOfGuestRanges) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    fillPattern(BASE, 0x2000);
    // A range inside one page is handed out as a pointer into the page itself.
    U8* direct = memory.lockReadOnlyMemory(BASE + 0x10, 0x20);
    EXPECT_EQ(direct, memory.getRamPtr(BASE + 0x10, 0x20, false, false));
    memory.unlockMemory(direct);  // a direct page pointer: nothing happens

    // This range spans two pages, so the caller gets a separate buffer. Index 0x18 is BASE +
    // 0x1008, and a change there reaches the guest only on unlock, which also drops the lock's
    // record.
    U8* copy = memory.lockReadWriteMemory(BASE + 0xFF0, 0x20);
    EXPECT_NE(copy, memory.getRamPtr(BASE + 0xFF0, 0x10, false, false));
    EXPECT_EQ(copy[0], memory.readb(BASE + 0xFF0));
    copy[0x18] = 0xEE;
    EXPECT_NE(memory.readb(BASE + 0x1008), 0xEE);
    memory.unlockMemory(copy);
    EXPECT_EQ(memory.readb(BASE + 0x1008), 0xEE);
    EXPECT_TRUE(memory.lockedMemories.empty());

    U8* readOnly = memory.lockReadOnlyMemory(BASE + 0xFF0, 0x20);
    readOnly[0] = 0x11;
    memory.unlockMemory(readOnly);
    EXPECT_NE(memory.readb(BASE + 0xFF0), 0x11);  // a read-only copy is not written back
}

TEST_F(KMemoryTest, ChecksAndFlags) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    kernel.map(BASE + 0x1000, 0x1000, PAGE_READ);
    EXPECT_TRUE(memory.canRead(BASE, 0x2000));
    // One byte more than the two mapped pages reaches an unmapped one, and a single bad page fails
    // the whole range.
    EXPECT_FALSE(memory.canRead(BASE, 0x2001));
    EXPECT_TRUE(memory.canWrite(BASE + 0xFF0, 0x10));
    EXPECT_FALSE(memory.canWrite(BASE + 0xFF0, 0x11));
    // An empty range passes even where nothing is mapped.
    EXPECT_TRUE(memory.canWrite(0, 0));
    EXPECT_FALSE(memory.canRead(0xFFFFF000, 0x2000));  // wraps past the top
    EXPECT_EQ(memory.getPageFlags(BASE >> 12), PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED);
    EXPECT_TRUE(memory.isPageAllocated(BASE >> 12));
    EXPECT_FALSE(memory.isPageAllocated((BASE >> 12) + 2));
    std::vector<U32> pages;
    // Two bytes starting at the last byte of a page visit both pages; the callback receives page
    // numbers, not addresses.
    memory.iteratePages(BASE + 0xFFF, 2, [&pages](U32 page) {
        pages.push_back(page);
        return true;
    });
    EXPECT_EQ(pages, (std::vector<U32>{BASE >> 12, (BASE >> 12) + 1}));
}

TEST_F(KMemoryTest, MarkedHostPointerFlagsThePage) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    // The third argument asks for write access and the fourth marks the page. Marking does not
    // change the pointer returned.
    EXPECT_EQ(memory.getRamPtr(BASE, 4, true, true), memory.getRamPtr(BASE, 4, false, false));
    EXPECT_TRUE(memory.getPageFlags(BASE >> 12) & PAGE_HOST_POINTER);
    EXPECT_EQ(memory.getRamPtr(BASE + 0x2000, 4, false, false), nullptr);  // unmapped
    kernel.protect(BASE, 0x1000, PAGE_READ);
    EXPECT_EQ(memory.getRamPtr(BASE, 4, true, false), nullptr);  // not permitted
}

TEST_F(KMemoryTest, CodeCacheHooksForwardUnderTheLock) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    memory.readb(BASE);
    memory.readb(BASE + 0x1000);
    memory.addCode_nolock(BASE + 0xFFE, 4, nullptr, 2);  // a block across two pages
    EXPECT_EQ(getMemData(&memory)->entry(BASE >> 12).getPageType(), Code);
    EXPECT_EQ(getMemData(&memory)->entry((BASE >> 12) + 1).getPageType(), Code);

    CPU& cpu = *kernel.cpu;
    EXPECT_EQ(cpu.codeEpochSource, &cache.epoch);
    // The first call leaves the epoch at 1 rather than the 5 passed in; only a CPU already
    // registered takes the given value.
    memory.synchronizeDecodedOpCache(&cpu, 5);  // first time: registers
    EXPECT_EQ(cache.registered, 1);
    EXPECT_EQ(cpu.codeEpoch.load(), 1u);
    memory.synchronizeDecodedOpCache(&cpu, 5);  // afterwards: stores the epoch
    EXPECT_EQ(cache.registered, 1);
    EXPECT_EQ(cpu.codeEpoch.load(), 5u);

    // Invalidation has two steps: prepare announces the range, then changing the pages consumes
    // the preparation, removes the code and finishes it, which clears the prepared flag.
    memory.prepareCodeInvalidation(BASE, 0x1000);
    EXPECT_EQ(cache.prepared, 1u);
    getMemData(&memory)->setPagesInvalid(BASE >> 12, 1, true);
    EXPECT_FALSE(memory.codeInvalidationPrepared);
    ASSERT_FALSE(cache.removals.empty());
    EXPECT_EQ(cache.removals[0], (FakeCodeCache::Removal{BASE, 0x1000, false}));
    EXPECT_EQ(cache.finished, 1);
    EXPECT_EQ(cache.clearedPages, std::vector<U32>{BASE >> 12});

    // A prepare that throws must leave no flag and no range behind, and it still counts as
    // finished, so the counter goes from 1 to 2.
    cache.failPrepare = true;
    EXPECT_THROW(memory.prepareCodeInvalidation(BASE, 0x1000), std::bad_alloc);
    EXPECT_FALSE(memory.codeInvalidationPrepared);
    EXPECT_TRUE(memory.preparedCodeRanges.empty());
    EXPECT_EQ(cache.finished, 2);
    cache.failPrepare = false;
    memory.prepareCodeInvalidation(BASE, 0x1000);
    // Discarding finishes a preparation without any page change, taking the counter to 3; the
    // second discard must not raise it.
    memory.discardPreparedCodeInvalidation();
    EXPECT_FALSE(memory.codeInvalidationPrepared);
    memory.discardPreparedCodeInvalidation();  // nothing prepared: nothing happens
    EXPECT_EQ(cache.finished, 3);

    memory.threadCleanup(11);
    EXPECT_EQ(cache.cleanedThreads, std::vector<U32>{11});
}

TEST_F(KMemoryTest, ExecResetLeavesOnlyTheCallbackPage) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    memory.writed(BASE, 1);
    // Held on to so that the use count can still be read once the page entry is gone; the reset
    // must give up exactly one use.
    RamPage ram = getMemData(&memory)->entry(BASE >> 12).getRamPageOrIndex();
    U32 before = ramPageUseCount(ram);
    memory.execvReset(false);
    EXPECT_EQ(getMemData(&memory)->entry(BASE >> 12).load(), 0u);
    EXPECT_EQ(ramPageUseCount(ram), before - 1);
    EXPECT_EQ(cache.clears, 1);
    EXPECT_EQ(memory.readb(0xFFFF0000), 0xFE);
}

// DR7 = 0x00010001 with DR0 = A: a one-byte write breakpoint at A.
TEST_F(KMemoryTest, WriteBreakpointsMarkAPendingTrap) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    KThread& thread = *kernel.thread;
    thread.debugRegisters[0] = BASE + 0x100;
    thread.debugRegisters[7] = 0x00010001;
    memory.updateDebugMemoryWriteTrapActive();
    EXPECT_TRUE(memory.debugWriteTrapActive.load());
    // Covers 0x101 to 0x104 and misses the watched byte, while the dword at 0xFE covers 0xFE to
    // 0x101 and includes it.
    memory.writed(BASE + 0x101, 1);  // starts after the breakpoint
    EXPECT_EQ(kernel.cpu->dataTrapPending, 0);
    memory.writed(BASE + 0xFE, 1);  // covers it
    EXPECT_EQ(kernel.cpu->dataTrapPending, 1);
    EXPECT_EQ(kernel.cpu->dataTrapCode, 4u);
    EXPECT_EQ(kernel.cpu->dataTrapStatus, 1u);
    EXPECT_EQ(kernel.cpu->debugTrapActive, 1);
    // Clearing the control register disarms the breakpoint although its address register keeps its
    // value.
    thread.debugRegisters[7] = 0;
    memory.updateDebugMemoryWriteTrapActive();
    EXPECT_FALSE(memory.debugWriteTrapActive.load());
}

// The interpreter writes straight into a page whose entry allows it, so a page under an armed
// write breakpoint must not allow it, for as long as the breakpoint is armed: also across a
// remapping, and for a breakpoint that reaches into the next page.
TEST_F(KMemoryTest, PagesUnderAWriteBreakpointAreNeverWrittenDirectly) {
    kernel.map(BASE, 0x3000, PAGE_READ | PAGE_WRITE);
    // Each page is written once so that its entry allows direct writes; the assertion below
    // confirms this, so a later refusal can only come from the breakpoint.
    memory.writeb(BASE, 1);
    memory.writeb(BASE + 0x1000, 1);
    memory.writeb(BASE + 0x2000, 1);
    auto direct = [&](U32 address) { return (getMemData(&memory)->entry(address >> 12).load() & MMU::DIRECT_WRITE) != 0; };
    ASSERT_TRUE(direct(BASE) && direct(BASE + 0x1000) && direct(BASE + 0x2000));
    KThread& thread = *kernel.thread;
    thread.debugRegisters[1] = BASE + 0xFFE;  // four bytes over the end of the first page
    // Bit 2 enables breakpoint 1, bits 20-21 select writes and bits 22-23 a length of four, giving
    // 0x00D00004. The watched bytes are 0xFFE to 0x1001, two in each page.
    thread.debugRegisters[7] = 0x4 | (0x1 << 20) | (0x3 << 22);
    memory.updateDebugMemoryWriteTrapActive();
    EXPECT_FALSE(direct(BASE));
    EXPECT_FALSE(direct(BASE + 0x1000));
    EXPECT_TRUE(direct(BASE + 0x2000));
    // Unmapped and mapped again while armed: still watched once written.
    kernel.unmap(BASE + 0x1000, 0x1000);
    kernel.map(BASE + 0x1000, 0x1000, PAGE_READ | PAGE_WRITE);
    memory.writeb(BASE + 0x1002, 2);  // past the breakpoint: no trap
    EXPECT_FALSE(direct(BASE + 0x1000));
    EXPECT_EQ(kernel.cpu->dataTrapPending, 0);
    // The third watched byte, which lies in the remapped page.
    memory.writeb(BASE + 0x1000, 3);
    EXPECT_EQ(kernel.cpu->dataTrapPending, 1);
    thread.debugRegisters[7] = 0;
    memory.updateDebugMemoryWriteTrapActive();
    // Disarming gives direct writing back at once, with no further write to the pages.
    EXPECT_TRUE(direct(BASE));
    EXPECT_TRUE(direct(BASE + 0x1000));
}

}  // namespace

TEST_CPU_ALLOCATOR
