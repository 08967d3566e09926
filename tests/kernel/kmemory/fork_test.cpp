// Copy-on-write after fork, and a model test that drives map, protect, unmap, fork, reads and
// writes at random against a plain model of each address space.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

// Clones address spaces with cloneLocked and compares page entries, RAM page use counts and the
// values read on each side. The ForkTest cases each fix one situation by hand and look at page
// types directly. ModelTest instead applies every random operation both to the real memory and to
// a map of ModelPage, so a difference shows as an unexpected fault, a wrong value read, or a wrong
// entry at the end of a round. Both sides must therefore change together in each operation.
constexpr U32 BASE = 0x30000000;

// The process owns the address space, so memory stays valid only while process is held.
struct Forked {
    std::shared_ptr<KProcess> process;
    KMemory* memory;
};

// The parent is locked across the clone; the child needs no lock because no other thread knows it
// yet. Passing false gives the child a table of its own, unlike the true in
// SharingCloneUsesTheParentsTable.
Forked fork(KMemory& parent, U32 id) {
    Forked child;
    child.process = std::make_shared<KProcess>(id);
    child.process->memory = KMemory::create(child.process.get());
    child.memory = child.process->memory.get();
    std::scoped_lock lock(parent);
    child.memory->cloneLocked(&parent, false);
    return child;
}

class ForkTest : public ::testing::Test {
protected:
    TestKernel kernel;
    KMemory& parent = *kernel.memory;

    // Returns a reference into the live table, so each call sees the entry's present state. The
    // shift turns an address into a page index: 0x30001000 becomes 0x30001.
    static MMU& entry(KMemory* memory, U32 address) { return getMemData(memory)->entry(address >> 12); }
};

TEST_F(ForkTest, PrivatePagesAreCopiedAtTheFirstWrite) {
    kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
    parent.writed(BASE, 0x11111111);
    Forked child = fork(parent, 20);
    EXPECT_EQ(entry(&parent, BASE).getPageType(), CopyOnWrite);
    EXPECT_EQ(entry(child.memory, BASE).getPageType(), CopyOnWrite);
    // Kept by value, because the parent's write below replaces the page in its entry and the old
    // one is still needed for comparison.
    RamPage shared = entry(&parent, BASE).getRamPageOrIndex();
    EXPECT_EQ(entry(child.memory, BASE).getRamPageOrIndex(), shared);
    EXPECT_EQ(ramPageUseCount(shared), 2u);

    // The writer is the side that moves to a new page; the child keeps the old one, whose use
    // count drops from 2 to 1.
    parent.writed(BASE, 0x22222222);
    EXPECT_EQ(child.memory->readd(BASE), 0x11111111u);
    EXPECT_EQ(parent.readd(BASE), 0x22222222u);
    EXPECT_EQ(entry(&parent, BASE).getPageType(), RW);
    EXPECT_NE(entry(&parent, BASE).getRamPageOrIndex(), shared);
    EXPECT_EQ(ramPageUseCount(shared), 1u);
    // The child is now the sole holder: its first write takes the page without copying.
    child.memory->writed(BASE + 4, 3);
    EXPECT_EQ(entry(child.memory, BASE).getPageType(), RW);
    EXPECT_EQ(entry(child.memory, BASE).getRamPageOrIndex(), shared);
    // A page neither side had touched stays untouched and reads zero on both sides.
    EXPECT_EQ(entry(child.memory, BASE + 0x1000).getRamPageOrIndex(), 0u);
    EXPECT_EQ(child.memory->readd(BASE + 0x1000), 0u);
}

// Writes through a host pointer never consult the page entry, so copy-on-write could not catch
// them. The parent must keep its very page, writable, and the child gets a copy during the clone.
TEST_F(ForkTest, HostPointerPagesAreCopiedForTheChildAtOnce) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    U8* host = parent.getRamPtr(BASE, 4, true, true);
    host[0] = 0x42;
    RamPage ram = entry(&parent, BASE).getRamPageOrIndex();
    Forked child = fork(parent, 20);
    EXPECT_EQ(entry(&parent, BASE).getPageType(), RW);
    EXPECT_EQ(entry(&parent, BASE).getRamPageOrIndex(), ram);
    EXPECT_EQ(entry(child.memory, BASE).getPageType(), RW);
    EXPECT_NE(entry(child.memory, BASE).getRamPageOrIndex(), ram);
    host[0] = 0x43;  // the parent keeps using its pointer
    EXPECT_EQ(child.memory->readb(BASE), 0x42);
    EXPECT_EQ(ramPageUseCount(ram), 1u);
}

// The second page has no write before the fork. The child's first write to it must still reach the
// parent, so the two sides cannot each allocate their own page on first touch.
TEST_F(ForkTest, SharedAnonymousPagesStaySharedEvenWhenUntouched) {
    getMemData(&parent)->allocPages(BASE >> 12, 2, PAGE_READ | PAGE_WRITE | PAGE_SHARED | PAGE_ALLOCATED, 0,
                                    nullptr);
    parent.writed(BASE, 1);
    Forked child = fork(parent, 20);
    child.memory->writed(BASE, 2);
    child.memory->writed(BASE + 0x1000, 3);
    EXPECT_EQ(parent.readd(BASE), 2u);
    EXPECT_EQ(parent.readd(BASE + 0x1000), 3u);
    // The same page in the other direction: a parent write after the fork is seen by the child.
    parent.writed(BASE + 0x1004, 4);
    EXPECT_EQ(child.memory->readd(BASE + 0x1004), 4u);
}

TEST_F(ForkTest, CodePagesStayCodeAndCopyAtTheFirstChangingWrite) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    parent.writed(BASE, 0x90909090);
    // Registers four bytes of code at BASE, which is what turns the entry's type into Code before
    // the fork.
    parent.addCode_nolock(BASE, 4, nullptr, 4);
    Forked child = fork(parent, 20);
    EXPECT_EQ(entry(&parent, BASE).getPageType(), Code);
    EXPECT_EQ(entry(child.memory, BASE).getPageType(), Code);
    parent.writeb(BASE, 0x90);  // unchanged value: nothing is copied
    EXPECT_EQ(entry(&parent, BASE).getRamPageOrIndex(), entry(child.memory, BASE).getRamPageOrIndex());
    // 0xCC differs from the stored 0x90, so this write has to give the parent its own page while
    // the child still reads 0x90.
    parent.writeb(BASE, 0xCC);
    EXPECT_NE(entry(&parent, BASE).getRamPageOrIndex(), entry(child.memory, BASE).getRamPageOrIndex());
    EXPECT_EQ(child.memory->readb(BASE), 0x90);
    EXPECT_EQ(entry(&parent, BASE).getPageType(), Code);
}

TEST_F(ForkTest, SharingCloneUsesTheParentsTable) {
    kernel.map(BASE, 0x1000, PAGE_READ | PAGE_WRITE);
    auto process = std::make_shared<KProcess>(21);
    process->memory = KMemory::create(process.get());
    KMemory* borrower = process->memory.get();
    {
        std::scoped_lock lock(parent);
        borrower->cloneLocked(&parent, true);
    }
    // With one table in use by both, a write through the borrower is at once visible to the
    // parent.
    borrower->writed(BASE, 9);
    EXPECT_EQ(parent.readd(BASE), 9u);
    borrower->execvReset(true);  // exec: the borrower gets its own table, the parent keeps its own
    EXPECT_EQ(getMemData(borrower)->entry(BASE >> 12).load(), 0u);
    EXPECT_EQ(parent.readd(BASE), 9u);
}

// The model: per address space, each mapped page's permissions and bytes; shared pages hold
// the same byte array in every space that inherited them.
struct ModelPage {
    // Only read and write bits are kept here, as checkAllBytes compares this with the entry's
    // flags masked by PAGE_PERMISSIONS.
    U32 permissions;
    bool shared;
    std::shared_ptr<std::array<U8, 4096>> bytes;
};

struct Space {
    std::shared_ptr<KProcess> process;  // null for the test kernel's own
    KMemory* memory;
    // A missing key means the page is unmapped; key 0 is the page at BASE.
    std::map<U32, ModelPage> pages;  // by page index within the window
};

// Kept small so that random operations often hit the same pages, in this space and in its forks.
constexpr U32 WINDOW_PAGES = 6;

class ModelTest : public ForkTest {
protected:
    std::vector<Space> spaces;
    // The fixed seed repeats the same draws on each run, so a failing step can be reached again.
    // The rounds continue one sequence and so differ from each other.
    std::mt19937 random{12345};

    U32 pick(U32 n) { return static_cast<U32>(random() % n); }

    // Checks byte by byte, so an access that crosses a page end needs permission on both pages: 4
    // bytes at BASE + 0xFFE touch pages 0 and 1.
    bool modelAccessible(Space& s, U32 address, U32 size, bool write) {
        for (U32 i = 0; i < size; i++) {
            U32 page = (address + i - BASE) >> 12;
            auto found = s.pages.find(page);
            if (found == s.pages.end() || page >= WINDOW_PAGES) {
                return false;
            }
            if (!(found->second.permissions & (write ? PAGE_WRITE : PAGE_READ))) {
                return false;
            }
        }
        return true;
    }

    // The page must be mapped, since the map's operator[] would otherwise insert an entry with
    // null bytes. Offset 0x1004 gives byte 4 of page 1.
    U8& modelByte(Space& s, U32 address) {
        U32 offset = address - BASE;
        return (*s.pages[offset >> 12].bytes)[offset & 0xFFF];
    }

    void mapPage(Space& s, U32 page, U32 permissions, bool shared) {
        KMemoryData* data = getMemData(s.memory);
        data->setPagesInvalid((BASE >> 12) + page, 1, false);
        data->allocPages((BASE >> 12) + page, 1,
                         permissions | PAGE_ALLOCATED | (shared ? PAGE_SHARED : 0), 0, nullptr);
        // A new array replaces the pointer instead of clearing the old bytes, because other spaces
        // may still share the old array.
        s.pages[page] = {permissions, shared, std::make_shared<std::array<U8, 4096>>()};
        s.pages[page].bytes->fill(0);
    }

    // Four of ten draws map, protect, unmap or fork; the other six access memory. A failed ASSERT
    // returns only from this function, so the caller has to check for it.
    void step(int n) {
        Space& s = spaces[pick(static_cast<U32>(spaces.size()))];
        U32 page = pick(WINDOW_PAGES);
        static const U32 permissionChoices[] = {0, PAGE_READ, PAGE_READ | PAGE_WRITE, PAGE_READ | PAGE_WRITE};
        switch (pick(10)) {
            case 0:
                mapPage(s, page, permissionChoices[pick(4)], pick(4) == 0);
                break;
            case 1:
                // An unmapped page is left alone; indexing the model here would make it look
                // mapped.
                if (s.pages.count(page)) {
                    U32 permissions = permissionChoices[pick(4)];
                    getMemData(s.memory)->protectPage(kernel.thread.get(), (BASE >> 12) + page, permissions);
                    s.pages[page].permissions = permissions;
                }
                break;
            case 2:
                getMemData(s.memory)->setPagesInvalid((BASE >> 12) + page, 1, false);
                // Only this space forgets the page. Spaces that inherited it as shared keep the
                // bytes alive through their own pointers.
                s.pages.erase(page);
                break;
            case 3:
                if (spaces.size() < 4) {
                    Space& from = s;
                    Forked child = fork(*from.memory, 30 + n);
                    Space copy{child.process, child.memory, {}};
                    for (auto& [index, p] : from.pages) {
                        ModelPage q = p;
                        // The model copies private bytes at once, the result that copy-on-write
                        // must be indistinguishable from. Shared pages keep pointing to the same
                        // array.
                        if (!p.shared) {
                            q.bytes = std::make_shared<std::array<U8, 4096>>(*p.bytes);
                        }
                        copy.pages[index] = q;
                    }
                    // Must come last: growing the vector may move its elements, which leaves s and
                    // from dangling.
                    spaces.push_back(std::move(copy));
                }
                break;
            default: {
                static const U32 sizes[] = {1, 2, 4, 8};
                U32 size = sizes[pick(4)];
                // Offsets near the page ends cross into the next page half of the time.
                U32 offset = pick(2) ? 0x1000 - pick(8) : pick(0x1000);
                U32 address = BASE + page * 0x1000 + offset;
                // Skips accesses that would run past the window: page 5 at offset 0xFFE with size
                // 4 would end at 0x6002, beyond 0x6000.
                if (address + size > BASE + WINDOW_PAGES * 0x1000) {
                    break;
                }
                bool write = pick(2);
                U64 value = (static_cast<U64>(random()) << 32) | random();
                bool expectFault = !modelAccessible(s, address, size, write);
                U64 read = 0;
                bool faulted = kernel.faults([&] {
                    if (write) {
                        switch (size) {
                            case 1: s.memory->writeb(address, static_cast<U8>(value)); break;
                            case 2: s.memory->writew(address, static_cast<U16>(value)); break;
                            case 4: s.memory->writed(address, static_cast<U32>(value)); break;
                            default: s.memory->writeq(address, value); break;
                        }
                    } else {
                        switch (size) {
                            case 1: read = s.memory->readb(address); break;
                            case 2: read = s.memory->readw(address); break;
                            case 4: read = s.memory->readd(address); break;
                            default: read = s.memory->readq(address); break;
                        }
                    }
                });
                ASSERT_EQ(faulted, expectFault) << "step " << n << (write ? " write " : " read ")
                                                << size << " at " << std::hex << address;
                // A faulting write leaves the model untouched, so if part of a page-crossing write
                // had been stored, a later comparison could reveal it.
                if (faulted) {
                    break;
                }
                if (write) {
                    for (U32 i = 0; i < size; i++) {
                        // Lowest byte first, as the guest stores it: 0x11223344 puts 0x44 at
                        // address and 0x11 at address + 3.
                        modelByte(s, address + i) = static_cast<U8>(value >> (8 * i));
                    }
                } else {
                    U64 expected = 0;
                    for (U32 i = 0; i < size; i++) {
                        expected |= static_cast<U64>(modelByte(s, address + i)) << (8 * i);
                    }
                    ASSERT_EQ(read, expected) << "step " << n << " read " << size << " at " << std::hex
                                              << address;
                }
            }
        }
    }

    void checkAllBytes() {
        for (Space& s : spaces) {
            for (U32 page = 0; page < WINDOW_PAGES; page++) {
                MMU& e = getMemData(s.memory)->entry((BASE >> 12) + page);
                auto found = s.pages.find(page);
                if (found == s.pages.end()) {
                    // An unmapped page must have an entry of exactly zero, with no flags or RAM
                    // page left behind.
                    ASSERT_EQ(e.load(), 0u);
                    continue;
                }
                ASSERT_EQ(e.getFlags() & PAGE_PERMISSIONS, found->second.permissions);
                ASSERT_NE(e.getPageType(), Invalid);
                // Reading such a page would fault, so only its flags and type are checked.
                if (!(found->second.permissions & PAGE_READ)) {
                    continue;
                }
                for (U32 i = 0; i < 4096; i += 4) {
                    U32 expected;
                    std::memcpy(&expected, found->second.bytes->data() + i, 4);
                    ASSERT_EQ(s.memory->readd(BASE + page * 0x1000 + i), expected);
                }
            }
        }
    }
};

TEST_F(ModelTest, RandomMapProtectForkAndAccessSequencesMatchTheModel) {
    for (int round = 0; round < 3; round++) {
        spaces.clear();
        spaces.push_back({nullptr, kernel.memory, {}});
        // The kernel's address space outlives the round while its model starts empty, so pages
        // left from the previous round have to go first.
        getMemData(kernel.memory)->setPagesInvalid(BASE >> 12, WINDOW_PAGES, false);
        for (int n = 0; n < 1500; n++) {
            step(n);
            if (HasFatalFailure()) {
                return;
            }
        }
        checkAllBytes();
        // Guards against a run in which no access ever faulted; clearing the list afterwards makes
        // each round prove this for itself.
        EXPECT_TRUE(kernel.signals.size() > 0);
        kernel.signals.clear();
    }
}

}  // namespace
