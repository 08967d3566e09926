#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "emulation/cpu/common/decodedopcache.h"
#include "kernel/kthread.h"

// Counts the allocations of the calling thread while counting is switched on. Sanitizer runtimes
// own operator new, so there the count comes from their allocation hook.
namespace {
thread_local bool countAllocations = false;
thread_local U32 allocations = 0;
}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEMBREL_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef ZEMBREL_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
namespace {
void onAllocation(const volatile void*, size_t) {
    if (countAllocations) {
        allocations++;
    }
}
void onFree(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
}  // namespace
#else
void* operator new(size_t size) {
    if (countAllocations) {
        allocations++;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#endif

namespace {

constexpr U32 MAGIC = 0x5EC0DE;

// Stand-ins for the interpreter's link and removed-op handlers, which the cache only stores.
void linkStandIn(CPU*, DecodedOp*) {}
void removedStandIn(CPU*, DecodedOp*) {}
void nopStandIn(CPU*, DecodedOp*) {}

// A block as the decoder would leave it at the address: one array of ops of the given lengths
// and its link op, marked so that a recycled op is recognisable.
DecodedOp* makeBlock(const std::vector<U8>& lengths, U32 address, U32 mark = MAGIC) {
    DecodedOp::setExitHandlers(linkStandIn, removedStandIn);
    U32 count = static_cast<U32>(lengths.size());
    DecodedOp* block = DecodedOp::allocBlock(count);
    for (U32 i = 0; i < count; i++) {
        DecodedOp& op = block[i];
        op.inst = Instruction::nop;
        op.setHandler(nopStandIn);
        op.len = lengths[i];
        op.imm = mark;
        op.address = address;
        op.decodedBig = 1;
        address += lengths[i];
    }
    block[count].address = address;
    block[count].decodedBig = 1;
    return block;
}

// A guest thread identity for the parking lists; the cache never looks inside it.
struct RunningThread {
    explicit RunningThread(const void* identity) {
        KThread::runningThread = reinterpret_cast<KThread*>(const_cast<void*>(identity));
    }
    ~RunningThread() { KThread::runningThread = nullptr; }
};

TEST(DecodedOpCache, AddStoresEveryOpAndLooksUpWithoutCreating) {
    DecodedOpCache cache;
    EXPECT_EQ(cache.get(0x1000), nullptr);
    DecodedOp* later = makeBlock({2}, 0x1005);
    cache.add(later, 0x1005, 1);
    DecodedOp* block = makeBlock({3, 2}, 0x1000);
    cache.add(block, 0x1000, 2);
    EXPECT_EQ(cache.get(0x1000), &block[0]);
    EXPECT_EQ(cache.get(0x1003), &block[1]);
    EXPECT_EQ(cache.get(0x1002), nullptr);
    // The link op after the last op continues at the block's end, where the interpreter looks
    // it up when it first runs.
    EXPECT_EQ(block[2].inst, Instruction::done);
    EXPECT_EQ(block[2].link(), DecodedOp::NO_LINK);
    EXPECT_EQ(cache.get(block[2].address), later);

    // A block crossing a page end stores its ops on both pages; nothing is cached after it yet.
    DecodedOp* crossing = makeBlock({4, 4, 4}, 0x1FFA);
    cache.add(crossing, 0x1FFA, 3);
    EXPECT_EQ(cache.get(0x1FFE), &crossing[1]);
    EXPECT_EQ(cache.get(0x2002), &crossing[2]);
    EXPECT_EQ(cache.get(crossing[3].address), nullptr);
    cache.clear();
    EXPECT_EQ(cache.get(0x1000), nullptr);
    EXPECT_EQ(cache.get(0x2002), nullptr);
}

TEST(DecodedOpCache, WriteIntoAnInstructionRemovesItAndTheOneBeforeLeavesThere) {
    RunningThread thread(&thread);
    DecodedOpCache cache;
    DecodedOp* block = makeBlock({2, 5, 1}, 0x3000);
    cache.add(block, 0x3000, 3);
    cache.remove(0x3004, 1, true);
    EXPECT_EQ(cache.get(0x3002), nullptr);
    EXPECT_EQ(cache.get(0x3000), &block[0]);
    EXPECT_EQ(cache.get(0x3007), &block[2]);
    // The removed op stays in its array, where the op before it runs into it, and leaves there.
    EXPECT_EQ(block[1].handler(), removedStandIn);
    EXPECT_EQ(block[0].handler(), nopStandIn);
    EXPECT_EQ(block[2].handler(), nopStandIn);
    EXPECT_EQ(cache.codeEpoch.load(), 2u);
}

TEST(DecodedOpCache, CountsWritesAcrossPagesAndSaturates) {
    RunningThread thread(&thread);
    DecodedOpCache cache;
    cache.add(makeBlock({3, 3}, 0x4FFD), 0x4FFD, 2);
    cache.remove(0x4FFE, 4, true);
    EXPECT_EQ(cache.get(0x4FFD), nullptr);
    EXPECT_EQ(cache.get(0x5000), nullptr);
    for (int i = 0; i < 253; i++) {
        cache.remove(0x5001, 1, true);
    }
    EXPECT_FALSE(cache.isAddressDynamic(0x4000, 0x2000));
    cache.remove(0x5001, 1, true);
    EXPECT_TRUE(cache.isAddressDynamic(0x5001, 1));
    EXPECT_TRUE(cache.isAddressDynamic(0x4F00, 0x200));
    EXPECT_FALSE(cache.isAddressDynamic(0x5002, 0x10));
    cache.remove(0x5001, 1, true);  // the 256th write
    EXPECT_TRUE(cache.isAddressDynamic(0x5001, 1));
    cache.remove(0x5002, 1, false);  // not a write: not counted
    EXPECT_FALSE(cache.isAddressDynamic(0x5002, 1));
    cache.clearPageWriteCounts(5);
    EXPECT_FALSE(cache.isAddressDynamic(0x5001, 1));
}

TEST(DecodedOpCache, RangesMayEndAtTheTopOfTheAddressSpace) {
    RunningThread thread(&thread);
    DecodedOpCache cache;
    cache.add(makeBlock({4, 4}, 0xFFFFFFF0), 0xFFFFFFF0, 2);
    cache.prepareRemoveRanges({{0xFFFFF000, 0x1000}, {0x00000000, 0x40000000}});
    cache.remove(0xFFFFF000, 0x1000, false);
    cache.finishPreparedRemove();
    EXPECT_EQ(cache.get(0xFFFFFFF0), nullptr);
    EXPECT_EQ(cache.get(0xFFFFFFF4), nullptr);
    for (int i = 0; i < 255; i++) {
        cache.remove(0xFFFFFFFF, 1, true);
    }
    EXPECT_TRUE(cache.isAddressDynamic(0xFFFFF000, 0x1000));
    EXPECT_FALSE(cache.isAddressDynamic(0x00000000, 0x1000));
}

TEST(DecodedOpCache, KeepsRemovedOpsUntilEveryCpuHasPassed) {
    RunningThread thread(&thread);
    std::atomic<U32> runner{0}, other{0};  // outlive the cache, which resets them when it goes
    DecodedOpCache cache;
    cache.registerThread(1, &runner);
    cache.registerThread(2, &other);
    EXPECT_EQ(runner.load(), 1u);
    DecodedOp* block = makeBlock({1, 1, 1}, 0x6000);
    cache.add(block, 0x6000, 3);
    U32 free = DecodedOp::freeBlockCount();
    cache.remove(0x6000, 3, false);
    EXPECT_EQ(cache.codeEpoch.load(), 2u);
    // Both CPUs may still be inside the block: nothing is freed.
    EXPECT_EQ(DecodedOp::freeBlockCount(), free);
    runner.store(2);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(DecodedOp::freeBlockCount(), free);
    // The lagging thread ends: the block goes back to the pool.
    cache.threadCleanup(2);
    EXPECT_EQ(other.load(), 0u);
    EXPECT_EQ(DecodedOp::freeBlockCount(), free + 1);

    // A block goes back only with its last op: the ops left in it may still run into the
    // removed one.
    DecodedOp* again = makeBlock({1, 1}, 0x6000);
    cache.add(again, 0x6000, 2);
    free = DecodedOp::freeBlockCount();
    cache.remove(0x6001, 1, false);
    runner.store(cache.codeEpoch.load());
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(DecodedOp::freeBlockCount(), free);
    EXPECT_EQ(cache.get(0x6000), &again[0]);
    cache.remove(0x6000, 1, false);
    runner.store(cache.codeEpoch.load());
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(DecodedOp::freeBlockCount(), free + 1);
    cache.clear();
    EXPECT_EQ(runner.load(), 0u);
}

TEST(DecodedOpCache, PreparedRemovalAllocatesNothing) {
    RunningThread thread(&thread);
    std::atomic<U32> lagging{0};
    DecodedOpCache cache;
    cache.registerThread(7, &lagging);
    std::vector<KCodeRange> ranges;
    for (U32 page = 0; page < 8; page++) {
        U32 address = 0x10000 + page * 0x1000 + 0x7F0;
        cache.add(makeBlock(std::vector<U8>(40, 3), address), address, 40);
        ranges.push_back({address + 10, 0x30});
    }
    ranges.push_back({0x20000, 0});
    cache.prepareRemoveRanges(ranges);
    countAllocations = true;
    allocations = 0;
    for (const KCodeRange& range : ranges) {
        cache.remove(range.address, range.length, false);
    }
    lagging.store(cache.codeEpoch.load());
    cache.reclaimPendingDeallocs();
    countAllocations = false;
    cache.finishPreparedRemove();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(cache.get(0x107F0 + 12), nullptr);
    EXPECT_NE(cache.get(0x107F0), nullptr);

    KThread::runningThread = nullptr;
    EXPECT_THROW(cache.prepareRemoveRanges(ranges), std::bad_alloc);
}

// Random adds and removals against a model of which ops start where.
TEST(DecodedOpCache, MatchesAModel) {
    RunningThread thread(&thread);
    DecodedOpCache cache;
    std::map<U32, std::pair<DecodedOp*, U32>> model;  // op and its length by address
    std::map<U32, U32> writes;
    std::mt19937 random(1234);
    constexpr U32 BASE = 0x7000F00;  // three pages around a page end
    constexpr U32 SPAN = 0x300;
    for (int step = 0; step < 3000; step++) {
        if (random() % 2) {
            U32 address = BASE + random() % SPAN;
            std::vector<U8> lengths;
            U32 at = address;
            for (U32 n = 1 + random() % 6; n > 0; n--) {
                U8 len = 1 + random() % 15;
                if (model.count(at)) break;
                lengths.push_back(len);
                at += len;
            }
            if (lengths.empty()) continue;
            DecodedOp* block = makeBlock(lengths, address);
            cache.add(block, address, static_cast<U32>(lengths.size()));
            at = address;
            for (size_t k = 0; k < lengths.size(); k++) {
                model[at] = {&block[k], static_cast<U32>(block[k].len)};
                at += block[k].len;
            }
        } else {
            U32 address = BASE + random() % SPAN;
            U32 length = 1 + random() % 40;
            bool fromWrite = random() % 2;
            cache.remove(address, length, fromWrite);
            for (auto it = model.begin(); it != model.end();) {
                bool starts = it->first >= address && it->first < address + length;
                bool overlaps = it->first < address && it->first + it->second.second > address;
                it = starts || overlaps ? model.erase(it) : std::next(it);
            }
            if (fromWrite) {
                for (U32 a = address; a < address + length; a++) {
                    writes[a] = std::min<U32>(writes[a] + 1, 255);
                }
            }
        }
        for (U32 a = BASE - 16; a < BASE + SPAN + 100; a++) {
            auto it = model.find(a);
            ASSERT_EQ(cache.get(a), it == model.end() ? nullptr : it->second.first) << step << " " << std::hex << a;
        }
    }
    for (U32 a = BASE; a < BASE + SPAN + 40; a++) {
        ASSERT_EQ(cache.isAddressDynamic(a, 1), writes[a] == 255) << std::hex << a;
    }
}

// Runner threads follow blocks without a lock, as the interpreter does, while a writer removes
// code and decodes it again (new blocks end where cached code begins, as the decoder's do). A
// runner never reaches an op of a block that went back to the pool: not by running on into the
// next element, and not through a link op's link, which a runner follows without a look-up while
// it was resolved in the runner's epoch and else resolves through the cache and stores itself.
TEST(DecodedOpCache, RunnersReachOnlyCompleteLiveOps) {
    constexpr U32 CODE = 0x9000FF0;  // straddles a page end
    constexpr U32 SPAN = 32;
    constexpr int RUNNERS = 3;
    constexpr U32 LONGEST_CHAIN = SPAN / 2 + 2;
    std::recursive_mutex memoryMutex;  // the address space's lock
    std::atomic<U32> epochs[RUNNERS];
    DecodedOpCache cache;
    std::atomic<bool> stop{false};
    std::atomic<U32> freed{0};
    for (auto& epoch : epochs) {
        epoch.store(0);
    }
    {
        std::scoped_lock lock(memoryMutex);
        // Nothing is cached after the code past the span, so every chain ends there.
        cache.add(makeBlock({2}, CODE + SPAN), CODE + SPAN, 1);
        cache.add(makeBlock(std::vector<U8>(SPAN / 2, 2), CODE), CODE, SPAN / 2);
    }
    std::vector<std::thread> runners;
    for (int r = 0; r < RUNNERS; r++) {
        runners.emplace_back([&, r] {
            U64 walked = 0;
            while (!stop.load(std::memory_order_relaxed) || walked < 1000) {
                U32 epoch = cache.codeEpoch.load(std::memory_order_acquire);
                if (epoch != epochs[r].load(std::memory_order_relaxed)) {
                    if (epochs[r].load() == 0) {
                        std::scoped_lock lock(memoryMutex);
                        cache.registerThread(100 + r, &epochs[r]);
                    } else {
                        epochs[r].store(epoch, std::memory_order_seq_cst);
                    }
                }
                for (U32 start = CODE; start < CODE + SPAN; start += 2) {
                    U32 at = start;
                    DecodedOp* op = cache.get(start);
                    for (U32 steps = 0; op;) {
                        if (op->handler() == removedStandIn) {
                            break;  // the interpreter leaves for its run loop here
                        }
                        if (op->inst == Instruction::done) {
                            if (op->address != at) {
                                freed++;
                                break;
                            }
                            U64 link = op->link();
                            U32 runnerEpoch = epochs[r].load(std::memory_order_relaxed);
                            if (DecodedOp::linkEpoch(link) == runnerEpoch) {
                                op = DecodedOp::linkedOp(link);
                                continue;
                            }
                            DecodedOp* target = cache.get(op->address);
                            if (target && runnerEpoch) {
                                op->setLink(runnerEpoch, target);
                            }
                            op = target;
                            continue;
                        }
                        if (op->imm != MAGIC || op->len != 2 || op->address != at || steps > LONGEST_CHAIN) {
                            freed++;
                            break;
                        }
                        at += 2;
                        op++;
                        steps++;
                        walked++;
                    }
                }
            }
        });
    }
    std::thread writer([&] {
        RunningThread thread(&writer);
        std::mt19937 random(99);
        for (int i = 0; i < 20000; i++) {
            std::scoped_lock lock(memoryMutex);
            U32 address = CODE + 2 * (random() % (SPAN / 2));
            U32 length = std::min<U32>(1 + random() % 9, CODE + SPAN - address);
            cache.remove(address, length, random() % 2);
            U32 refill = address & ~1u;
            U32 count = 0;
            while (count < 6 && refill + 2 * count < CODE + SPAN && !cache.get(refill + 2 * count)) count++;
            if (count) {
                cache.add(makeBlock(std::vector<U8>(count, 2), refill), refill, count);
            }
        }
        stop.store(true);
    });
    writer.join();
    for (auto& runner : runners) {
        runner.join();
    }
    EXPECT_EQ(freed.load(), 0u) << "a runner reached a recycled op";
    std::scoped_lock lock(memoryMutex);
    for (int r = 0; r < RUNNERS; r++) {
        cache.threadCleanup(100 + r);
    }
    cache.clear();
}

}  // namespace
