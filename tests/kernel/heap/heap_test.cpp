// The guest heap on a real address space: size classes, carving, reuse, large blocks, emptying,
// strings, a fork's child and failures.

#include <algorithm>
#include <thread>

#include "kernel/bheap.h"
#include "kernel/loader/kprogram.h"
#include "tests/kernel/core/corekernel.h"

namespace {

constexpr U32 HIGH_PLACEMENT = 0xC0000000;

class GuestHeap : public CoreKernel {
protected:
    U32 alloc(U32 length) { return process->alloc(thread.get(), length); }
    U32 header(U32 address) { return memory->readd(address - 4); }
    bool mapped(U32 address) { return memory->getPageFlags(address >> 12) != 0; }
    size_t freeCount(U32 sizeClass) { return process->heap.freeLists[sizeClass].size(); }
    bool allZero(U32 address, U32 length) {
        for (U32 i = 0; i < length; i++) {
            if (memory->readb(address + i)) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(GuestHeap, LengthChoosesTheBlock) {
    struct Case {
        U32 length;
        U32 blockSize;
        U32 header;  // the class of a small block, the mapping's length of a large one
    };
    const Case cases[] = {
        {0, 16, 0},        {1, 16, 0},        {12, 16, 0},       {13, 32, 1},         {28, 32, 1},
        {29, 64, 2},       {100, 128, 3},     {2044, 2048, 7},   {2045, 4096, 8},     {4092, 4096, 8},
        {4093, 8192, 8192}, {8188, 8192, 8192}, {8189, 12288, 12288}, {100000, 102400, 102400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        U32 address = alloc(c.length);
        ASSERT_NE(address, 0u);
        U32 block = address - 4;
        EXPECT_EQ(header(address), c.header);
        // Small blocks tile their page; a large one starts its own mapping.
        EXPECT_EQ(block % std::min<U32>(c.blockSize, 4096), 0u);
        EXPECT_GE(block, HIGH_PLACEMENT);
        // Every usable byte is there, writable, and reads as zero before it is written.
        EXPECT_TRUE(memory->canWrite(address, c.blockSize - 4));
        EXPECT_TRUE(allZero(address, c.blockSize - 4));
        if (c.header >= BHeap::CLASS_COUNT) {
            EXPECT_FALSE(mapped(block + c.blockSize));  // the mapping is exactly the block
        }
    }
}

TEST_F(GuestHeap, FirstBlockOfAClassIsTheTopOfAFreshPage) {
    U32 first = alloc(100);
    ASSERT_EQ(process->heap.pages.size(), 1u);
    U32 page = process->heap.pages[0];
    EXPECT_EQ(page & 0xFFF, 0u);
    EXPECT_GE(page, HIGH_PLACEMENT);
    EXPECT_EQ(first, page + 3968 + 4);
    EXPECT_EQ(alloc(100), page + 3840 + 4);
    EXPECT_EQ(freeCount(3), 30u);
    for (U32 block = page; block < page + 4096; block += 128) {
        EXPECT_EQ(memory->readd(block), 3u) << std::hex << block;
    }
    // Another class gets a page of its own; the first class maps nothing more until it runs dry.
    alloc(20);
    EXPECT_EQ(process->heap.pages.size(), 2u);
    for (U32 i = 0; i < 30; i++) {
        alloc(120);
    }
    EXPECT_EQ(process->heap.pages.size(), 2u);
    alloc(120);
    EXPECT_EQ(process->heap.pages.size(), 3u);
}

TEST_F(GuestHeap, FreedSmallBlockComesBackCleared) {
    U32 neighbour = alloc(60);
    U32 block = alloc(60);
    memory->memset(neighbour, 0xAA, 60);
    memory->memset(block, 0x55, 60);
    size_t before = freeCount(2);
    process->free(0);
    EXPECT_EQ(freeCount(2), before);
    process->free(block);
    EXPECT_EQ(freeCount(2), before + 1);
    EXPECT_TRUE(allZero(block, 60));
    EXPECT_EQ(header(block), 2u);  // the header stays for the next owner
    EXPECT_EQ(alloc(33), block);   // same class, last in first out
    EXPECT_EQ(memory->readb(neighbour + 59), 0xAA);  // the clearing stays inside the block
}

TEST_F(GuestHeap, FreeingALargeBlockUnmapsItsWholeMapping) {
    U32 address = alloc(5000);
    U32 block = address - 4;
    ASSERT_TRUE(mapped(block) && mapped(block + 0x1000));
    memory->writeb(address + 5000 - 1, 1);
    process->free(address);
    EXPECT_FALSE(mapped(block));
    EXPECT_FALSE(mapped(block + 0x1000));
    // Large blocks are not listed; the next one maps afresh at the same place.
    EXPECT_EQ(alloc(5000), address);
    EXPECT_TRUE(allZero(address, 5000));
}

TEST_F(GuestHeap, FreeAllUnmapsOnlyThePagesItStillLists) {
    alloc(10);
    alloc(1000);
    U32 large = alloc(9000);
    std::vector<U32> firstPages = process->heap.pages;
    ASSERT_EQ(firstPages.size(), 2u);
    {
        std::scoped_lock lock(process->heapMutex);
        process->heap.freeAll(memory);
    }
    for (U32 page : firstPages) {
        EXPECT_FALSE(mapped(page)) << std::hex << page;
    }
    for (const std::vector<U32>& list : process->heap.freeLists) {
        EXPECT_TRUE(list.empty());
    }
    EXPECT_TRUE(process->heap.pages.empty());
    EXPECT_TRUE(mapped(large));  // large blocks go with the address space only
    // The guest takes the second old page for itself; the heap maps a new page for its next block.
    ASSERT_EQ(call(192, firstPages[1], 0x1000, 3, 0x32, ~0u, 0), static_cast<S32>(firstPages[1]));
    memory->writed(firstPages[1], 0x600D);
    U32 again = alloc(10);
    ASSERT_EQ(process->heap.pages.size(), 1u);
    U32 newPage = process->heap.pages[0];
    EXPECT_EQ(again, newPage + 4096 - 16 + 4);
    {
        std::scoped_lock lock(process->heapMutex);
        process->heap.freeAll(memory);
    }
    EXPECT_FALSE(mapped(newPage));
    EXPECT_EQ(memory->readd(firstPages[1]), 0x600Du);  // not the heap's any more
}

TEST_F(GuestHeap, CreateStringCopiesTheTextWithItsNul) {
    struct Case {
        const char* text;
        U32 sizeClass;
    };
    const Case cases[] = {{"", 0}, {"hello", 0}, {"twelve bytes", 1}, {"a string of thirty-one bytes...", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BString text = BString::copy(c.text);
        U32 address = process->createString(thread.get(), text);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(header(address), c.sizeClass);
        EXPECT_EQ(memory->readString(address), text);
        EXPECT_EQ(memory->strlen(address), static_cast<U32>(text.length()));
    }
    // A text with a NUL inside is copied whole, up to its own NUL.
    BString inner;
    inner.append("ab\0cd", 5);
    U32 address = process->createString(thread.get(), inner);
    EXPECT_EQ(memory->readb(address + 3), 'c');
    EXPECT_EQ(memory->readb(address + 5), 0);
}

TEST_F(GuestHeap, ForkChildStartsEmptyAndCanFreeTheParentsBlocks) {
    U32 small = alloc(50);
    U32 large = alloc(6000);
    memory->writed(small, 0x12345678);
    std::shared_ptr<KProcess> child = makeProcess(process->id);
    child->cloneMemoryAndProcess(process, false);
    EXPECT_TRUE(child->heap.pages.empty());
    for (const std::vector<U32>& list : child->heap.freeLists) {
        EXPECT_TRUE(list.empty());
    }
    KMemory* childMemory = child->memory.get();
    EXPECT_EQ(childMemory->readd(small), 0x12345678u);
    // The header tells the child the class; the block joins the child's list, not the parent's.
    size_t parentFree = freeCount(2);
    child->free(small);
    EXPECT_EQ(child->heap.freeLists[2], std::vector<U32>{small});
    EXPECT_EQ(freeCount(2), parentFree);
    EXPECT_EQ(childMemory->readd(small), 0u);
    EXPECT_EQ(memory->readd(small), 0x12345678u);  // the parent's copy is its own
    child->free(large);
    EXPECT_FALSE(childMemory->getPageFlags((large - 4) >> 12));
    EXPECT_TRUE(mapped(large - 4));
    KSystem::eraseProcess(child->id);
    KProgram::forget(child->id);
}

// Requests that cannot be met answer 0 instead of a block smaller than asked for.
TEST_F(GuestHeap, RequestsThatCannotBeMetAnswerZero) {
    const U32 impossible[] = {0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFF000, 0xFFFFEFFD};
    for (U32 length : impossible) {
        EXPECT_EQ(alloc(length), 0u) << std::hex << length;
    }
    EXPECT_TRUE(process->heap.pages.empty());
    // The largest request that fits the arithmetic is refused by the address space instead.
    EXPECT_EQ(alloc(0xFFFFEFFC), 0u);
    // With no room from 3 GiB up, neither a page nor a large mapping can be placed.
    map(process.get(), HIGH_PLACEMENT, 0xFFFF0000 - HIGH_PLACEMENT);
    map(process.get(), 0xFFFF1000, 0xF000);
    EXPECT_EQ(alloc(16), 0u);
    EXPECT_EQ(alloc(5000), 0u);
    EXPECT_TRUE(process->heap.pages.empty());
    for (const std::vector<U32>& list : process->heap.freeLists) {
        EXPECT_TRUE(list.empty());
    }
}

// Guest threads of one process allocate and free at once; the heap lock keeps every block
// handed to exactly one of them.
TEST_F(GuestHeap, ThreadsOfAProcessShareTheHeapSafely) {
    constexpr U32 THREADS = 4;
    constexpr U32 ROUNDS = 200;
    std::vector<KThread*> guests;
    for (U32 i = 0; i < THREADS; i++) {
        guests.push_back(addThread(process));
    }
    std::vector<std::thread> workers;
    std::atomic<U32> clashes{0};
    for (U32 t = 0; t < THREADS; t++) {
        workers.emplace_back([&, t] {
            ChangeThread running(guests[t]);
            std::vector<U32> held;
            for (U32 round = 0; round < ROUNDS; round++) {
                U32 length = 8 + (round * 37 + t * 11) % 600;
                U32 address = process->alloc(guests[t], length);
                if (memory->readd(address) != 0) {
                    clashes++;
                }
                memory->writed(address, 0xA0000000 | (t << 16) | round);
                held.push_back(address);
                if (round % 3 == 2) {
                    U32 oldest = held.front();
                    held.erase(held.begin());
                    if ((memory->readd(oldest) >> 16) != (0xA000 | t)) {
                        clashes++;
                    }
                    process->free(oldest);
                }
            }
            for (U32 address : held) {
                if ((memory->readd(address) >> 16) != (0xA000 | t)) {
                    clashes++;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(clashes.load(), 0u);
}

}  // namespace
