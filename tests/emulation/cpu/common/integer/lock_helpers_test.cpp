// The locked-instruction helpers: the same results as the unlocked instruction on both paths,
// nothing changed by a fault, and exact totals when several host threads hammer one word.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/common/lock_helpers.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

// The tests run each helper on guest memory made of two writable pages with a read-only page right
// behind them, so an address alone picks the case: aligned, misaligned, across a page, or
// faulting. The single-threaded tests load registers, flags and memory, call a helper, then
// compare the two addresses with each other or with fixed values. The SharedWordTest cases give
// each host thread its own CPU on the same memory and check the total after the threads are
// joined. Flags may still be pending in the lazy fields, so a snapshot of those must come before
// the flags are filled in.
constexpr U32 DATA = 0x400000;
constexpr U32 DATA_SIZE = 0x2000;
constexpr U32 READ_ONLY = DATA + DATA_SIZE;  // one page readable, not writable

class LockHelpersTest : public ::testing::Test {
public:
    LockHelpersTest() {
        kernel.map(DATA, DATA_SIZE, PAGE_READ | PAGE_WRITE);
        kernel.map(READ_ONLY, 0x1000, PAGE_READ);
        // First touch allocates the RAM; do it here, not inside the threads.
        kernel.memory->writed(DATA, 0);
        // The second data page needs its own touch, because operands at the end of the first page
        // run into it.
        kernel.memory->writed(DATA + 0x1000, 0);
    }

    // The whole flag state as the helper left it, before anything is worked out from it. Comparing
    // all six fields shows a difference even where the resulting flags happen to be the same.
    struct Lazy {
        U32 src, dst, result, oldCF, index, flags;
        bool operator==(const Lazy&) const = default;
    };
    Lazy lazy() {
        return {cpu->src, cpu->dst, cpu->result, cpu->oldCF, cpu->lazyFlagsIndex, cpu->flags};
    }
    // Changes the CPU: fillFlags() brings cpu->flags up to date from the lazy fields. Call lazy()
    // first if the untouched state matters.
    U32 flagsNow() {
        cpu->fillFlags();
        return cpu->flags & ARITHMETIC_FLAGS;
    }

    // Must stay declared before cpu and memory, whose initialisers read from it.
    TestKernel kernel;
    CPU* cpu = kernel.cpu;
    KMemory* memory = kernel.memory;
};

// One locked operation at an aligned and a misaligned address (the locked path, across a page
// when the offset is near its end) must leave the same memory, registers and flags.
struct PathCase {
    const char* name;
    std::function<void(CPU*, U32)> run;
    U32 width;
    // Cut to its low 16 bits when width is 2.
    U32 memoryBefore;
    U32 carryIn;
};

TEST_F(LockHelpersTest, AlignedAndUnalignedPathsAgree) {
    // Several operands sit on edges. The adc16 row adds 0xFFFF + 1 to 0x1234, which gives 0x1234
    // again with a carry out; the sbb32 row takes 0xFFFFFFFF + 1 from 5 and leaves 5 with a
    // borrow. There only the flags show whether the incoming carry was counted.
    const PathCase cases[] = {
        {"add32", [](CPU* c, U32 a) { common_adde32r32_lock(c, a, 3); }, 4, 0xFFFFFFF0, 0},
        {"adc16 imm", [](CPU* c, U32 a) { common_adc16_mem_lock(c, a, 0xFFFF); }, 2, 0x1234, 1},
        {"sbb32 imm", [](CPU* c, U32 a) { common_sbb32_mem_lock(c, a, 0xFFFFFFFF); }, 4, 5, 1},
        {"sub16", [](CPU* c, U32 a) { common_sube16r16_lock(c, a, 3); }, 2, 0x8000, 0},
        {"xor32 imm", [](CPU* c, U32 a) { common_xor32_mem_lock(c, a, 0x80000001); }, 4, 0x1, 0},
        {"and16 imm", [](CPU* c, U32 a) { common_and16_mem_lock(c, a, 0xFF00); }, 2, 0x00FF, 0},
        {"or32", [](CPU* c, U32 a) { common_ore32r32_lock(c, a, 3); }, 4, 0, 0},
        {"inc32", [](CPU* c, U32 a) { common_inc32_mem32_lock(c, a); }, 4, 0x7FFFFFFF, 1},
        {"dec16", [](CPU* c, U32 a) { common_dec16_mem16_lock(c, a); }, 2, 0, 0},
        {"neg32", [](CPU* c, U32 a) { common_nege32_lock(c, a); }, 4, 0x80000000, 0},
        {"not16", [](CPU* c, U32 a) { common_note16_lock(c, a); }, 2, 0x0F0F, 0},
        {"xchg32", [](CPU* c, U32 a) { common_xchge32r32_lock(c, a, 3); }, 4, 0xCAFEF00D, 0},
        {"xadd16", [](CPU* c, U32 a) { common_xaddr16e16_lock(c, a, 3); }, 2, 0xFFFF, 0},
        {"cmpxchg32 equal", [](CPU* c, U32 a) { common_cmpxchge32r32_lock(c, a, 3); }, 4, 0x11, 0},
        {"cmpxchg16 differs", [](CPU* c, U32 a) { common_cmpxchge16r16_lock(c, a, 3); }, 2, 0x99, 0},
        {"bts32", [](CPU* c, U32 a) { common_btse32_lock(c, a, 0x80000000); }, 4, 0x80000000, 1},
        {"btr16", [](CPU* c, U32 a) { common_btre16r16_lock(c, a, 0x8000); }, 2, 0x8001, 0},
        {"btc32", [](CPU* c, U32 a) { common_btce32r32_lock(c, a, 1); }, 4, 0, 1},
    };
    for (const PathCase& c : cases) {
        struct Outcome {
            U32 memory, eax, ebx, flags;
            Lazy lazy;
        } outcome[2];
        // The second address splits the operand evenly over the page end: a dword at 0x400FFE has
        // two bytes on each page, a word at 0x400FFF has one.
        const U32 addresses[2] = {DATA + 0x100, DATA + 0x1000 - (c.width == 4 ? 2 : 1)};
        for (int i = 0; i < 2; i++) {
            U32 address = addresses[i];
            if (c.width == 4) {
                memory->writed(address, c.memoryBefore);
            } else {
                memory->writew(address, static_cast<U16>(c.memoryBefore));
            }
            // Register 0 is the accumulator for the CMPXCHG rows: 0x11 matches the "equal" row and
            // differs from 0x99 in the other. Register 3 is the source operand, and XCHG and XADD
            // also write it.
            cpu->reg[0] = 0x11;
            cpu->reg[3] = 0xABCD1234;
            cpu->flags = c.carryIn ? CF : 0;
            cpu->lazyFlagsIndex = lazyNone;
            // Neither 0 nor 1, so if one path stored a carry here and the other left the field
            // alone, the snapshots would differ.
            cpu->oldCF = 7;
            c.run(cpu, address);
            // Taken in its own statement because the initialiser below runs left to right and
            // would call flagsNow() before reaching the lazy member.
            Lazy l = lazy();
            outcome[i] = {c.width == 4 ? memory->readd(address) : memory->readw(address), cpu->reg[0],
                          cpu->reg[3], flagsNow(), l};
        }
        EXPECT_EQ(outcome[0].memory, outcome[1].memory) << c.name;
        EXPECT_EQ(outcome[0].eax, outcome[1].eax) << c.name;
        EXPECT_EQ(outcome[0].ebx, outcome[1].ebx) << c.name;
        EXPECT_EQ(outcome[0].flags, outcome[1].flags) << c.name;
        EXPECT_TRUE(outcome[0].lazy == outcome[1].lazy) << c.name;
    }
}

TEST_F(LockHelpersTest, ResultsMatchTheUnlockedInstruction) {
    memory->writed(DATA, 0x7FFFFFFF);
    cpu->reg[3] = 1;
    common_adde32r32_lock(cpu, DATA, 3);
    EXPECT_EQ(memory->readd(DATA), 0x80000000u);
    EXPECT_EQ(cpu->dst, 0x7FFFFFFFu);
    EXPECT_EQ(cpu->lazyFlagsIndex, lazyAdd32);
    // 0x7FFFFFFF + 1 overflows the signed range (OF, SF), carries out of the low nibble (AF) and
    // has a low byte of 0, which is even parity (PF). There is no carry out of bit 31, so CF is
    // clear.
    EXPECT_EQ(flagsNow(), OF | SF | AF | PF);

    // XADD: memory has the sum, the register the old value, dst the old value.
    memory->writew(DATA, 0x00FF);
    cpu->reg[1] = 0xFFFF0001;
    common_xaddr16e16_lock(cpu, DATA, 1);
    EXPECT_EQ(memory->readw(DATA), 0x0100);
    // Only the low half takes the old word 0x00FF; the upper 0xFFFF must survive a 16-bit
    // operation.
    EXPECT_EQ(cpu->reg[1], 0xFFFF00FFu);
    EXPECT_EQ(cpu->dst, 0xFFu);

    // INC keeps CF.
    cpu->flags = CF;
    // With nothing pending, cpu->flags itself is the source of the CF that INC has to carry over.
    cpu->lazyFlagsIndex = lazyNone;
    memory->writeb(DATA, 0xFF);
    common_inc8_mem8_lock(cpu, DATA);
    EXPECT_EQ(memory->readb(DATA), 0);
    EXPECT_EQ(flagsNow(), CF | ZF | AF | PF);

    // CMPXCHG that fails writes nothing and loads the accumulator; one that succeeds keeps it.
    memory->writed(DATA, 5);
    cpu->reg[0] = 4;
    cpu->reg[2] = 9;
    common_cmpxchge32r32_lock(cpu, DATA, 2);
    EXPECT_EQ(memory->readd(DATA), 5u);
    EXPECT_EQ(cpu->reg[0], 5u);
    EXPECT_FALSE(cpu->getZF());
    // The same call now succeeds because the failed one loaded 5 into the accumulator, which
    // matches memory, so 9 is stored.
    common_cmpxchge32r32_lock(cpu, DATA, 2);
    EXPECT_EQ(memory->readd(DATA), 9u);
    EXPECT_EQ(cpu->reg[0], 5u);
    EXPECT_TRUE(cpu->getZF());
}

TEST_F(LockHelpersTest, LockedBitTestKeepsTheOtherFlags) {
    memory->writed(DATA, 0x10);
    // sub 0 - 1 leaves SF, AF, PF and CF set; OF and ZF clear.
    cpu->dst = 0;
    cpu->src = 1;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyFlagsIndex = lazySub32;
    // The third argument is a bit mask. Bit 0x10 is already set, so memory stays the same and CF
    // becomes 1, while the other flags must come from the pending subtraction.
    common_btse32_lock(cpu, DATA, 0x10);
    EXPECT_EQ(memory->readd(DATA), 0x10u);
    EXPECT_EQ(flagsNow(), CF | SF | AF | PF);
    // Bit 0 of 0x10 is clear, so CF drops to 0 and the flags kept by the first bit test must
    // survive a second one.
    common_btre32r32_lock(cpu, DATA, 0x1);
    EXPECT_EQ(flagsNow(), SF | AF | PF);
}

TEST_F(LockHelpersTest, IncrementAcrossAPageWritesBothBytes) {
    // 0x01FF + 1 = 0x0200: the carry moves from the low byte on the first page to the high byte on
    // the second.
    memory->writew(DATA + 0xFFF, 0x01FF);
    common_inc16_mem16_lock(cpu, DATA + 0xFFF);
    EXPECT_EQ(memory->readb(DATA + 0xFFF), 0x00);
    EXPECT_EQ(memory->readb(DATA + 0x1000), 0x02);
}

TEST_F(LockHelpersTest, CompareExchange8BOnBothPaths) {
    // The first address is a multiple of 8; the second is aligned for a dword but not for the
    // quadword.
    for (U32 address : {DATA + 0x200u, DATA + 0x204u}) {
        memory->writed(address, 0x11111111);
        memory->writed(address + 4, 0x22222222);
        cpu->reg[0] = 0x11111111;
        cpu->reg[2] = 0x22222222;
        cpu->reg[3] = 0xAAAAAAAA;
        cpu->reg[1] = 0xBBBBBBBB;
        // CMPXCHG8B may change only ZF, so CF is set beforehand and must still be there after both
        // calls.
        cpu->flags = CF;
        cpu->lazyFlagsIndex = lazyNone;
        common_cmpxchg8b_lock(cpu, address);
        EXPECT_EQ(memory->readq(address), 0xBBBBBBBBAAAAAAAAull);
        EXPECT_EQ(cpu->flags & (ZF | CF), ZF | CF);
        common_cmpxchg8b_lock(cpu, address);  // EDX:EAX no longer match
        EXPECT_EQ(memory->readq(address), 0xBBBBBBBBAAAAAAAAull);
        EXPECT_EQ(cpu->reg[0], 0xAAAAAAAAu);
        EXPECT_EQ(cpu->reg[2], 0xBBBBBBBBu);
        EXPECT_EQ(cpu->flags & (ZF | CF), CF);
    }
}

// A misaligned dword whose second half lies on a read-only page faults on the write: memory,
// registers and the lazy fields stay as they were, on both paths.
TEST_F(LockHelpersTest, AFaultChangesNothing) {
    const std::function<void(U32)> operations[] = {
        [this](U32 a) { common_adce32r32_lock(cpu, a, 3); },
        [this](U32 a) { common_xaddr32e32_lock(cpu, a, 3); },
        [this](U32 a) { common_cmpxchge32r32_lock(cpu, a, 3); },
        [this](U32 a) { common_btse32_lock(cpu, a, 1); },
        [this](U32 a) { common_nege32_lock(cpu, a); },
        [this](U32 a) { common_cmpxchg8b_lock(cpu, a); },
    };
    // The first address has two writable bytes before the read-only page; the second is aligned
    // and wholly on that page.
    for (U32 address : {READ_ONLY - 2, READ_ONLY}) {
        for (const auto& operation : operations) {
            memory->writed(READ_ONLY - 4, 0);
            // EAX and EDX are loaded from the operand itself so that both compare-exchanges match
            // and go on to store the new value.
            cpu->reg[0] = memory->readd(address);
            cpu->reg[2] = memory->readd(address + 4);
            cpu->reg[3] = 0x55;
            cpu->src = 1;
            cpu->dst = 2;
            cpu->result = 3;
            cpu->oldCF = 1;
            cpu->lazyFlagsIndex = lazySub32;
            cpu->flags = 0;
            Lazy before = lazy();
            U32 eax = cpu->reg[0];
            // This dword holds the two writable bytes of the straddling operand, so a store that
            // wrote its first half before faulting would show up here.
            U32 low = memory->readd(READ_ONLY - 4);
            EXPECT_TRUE(kernel.faults([&] { operation(address); }));
            EXPECT_TRUE(lazy() == before);
            EXPECT_EQ(cpu->reg[3], 0x55u);
            EXPECT_EQ(cpu->reg[0], eax);
            EXPECT_EQ(memory->readd(READ_ONLY - 4), low);
        }
    }
    EXPECT_FALSE(kernel.signals.empty());
}

// Several host threads, each with its own CPU, run one locked operation many times on one shared
// word: no update may be lost.
class SharedWordTest : public LockHelpersTest {
public:
    static constexpr int THREADS = 4;
    // 4 * 5000 = 20000 rounds still fit in 16 bits, which the XADD test needs for its values to be
    // distinct.
    static constexpr int ROUNDS = 5000;

    // The operation runs on all threads at once, so whatever it shares outside guest memory must
    // be atomic. Registers and flags are private to each thread's CPU.
    void hammer(const std::function<void(CPU*)>& operation) {
        std::vector<std::unique_ptr<TestCPU>> cpus;
        for (int i = 0; i < THREADS; i++) {
            cpus.push_back(std::make_unique<TestCPU>(memory));
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; i++) {
            // The CPU pointer is captured by value because i moves on while the thread runs. The
            // reference to operation is good until the joins below, which come before hammer()
            // returns.
            threads.emplace_back([&operation, c = cpus[i].get()] {
                for (int round = 0; round < ROUNDS; round++) {
                    operation(c);
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
};

TEST_F(SharedWordTest, LockedAddTotalsAreExact) {
    // Aligned, misaligned within one page, and split over the page end. Each must reach 3 * 4 *
    // 5000 = 60000.
    for (U32 address : {DATA + 0x10u, DATA + 0x23u, DATA + 0xFFEu}) {
        memory->writed(address, 0);
        hammer([address](CPU* c) {
            c->reg[3] = 3;
            common_adde32r32_lock(c, address, 3);
        });
        EXPECT_EQ(memory->readd(address), 3u * THREADS * ROUNDS) << std::hex << address;
    }
}

TEST_F(SharedWordTest, ExchangeAndAddHandsOutEveryValueOnce) {
    for (U32 address : {DATA + 0x40u, DATA + 0x41u}) {
        memory->writew(address, 0);
        std::vector<std::atomic<U8>> seen(THREADS * ROUNDS);
        hammer([address, &seen](CPU* c) {
            // Reloaded every round, since XADD replaces the addend with the old value.
            c->reg[1] = 1;
            common_xaddr16e16_lock(c, address, 1);
            // The old values run from 0 to 19999, one cell each. A lost update would hand the same
            // value out twice and leave another cell at 0.
            seen[c->reg[1] & 0xFFFF].fetch_add(1);
        });
        EXPECT_EQ(memory->readw(address), THREADS * ROUNDS);
        for (auto& s : seen) {
            ASSERT_EQ(s.load(), 1);
        }
    }
}

// Increments by compare-exchange, retried on failure as guest code does.
TEST_F(SharedWordTest, CompareExchangeIncrementsAreExact) {
    for (U32 address : {DATA + 0x80u, DATA + 0x82u}) {
        memory->writed(address, 0);
        hammer([address](CPU* c) {
            // Zero is only a first guess. If it is wrong, the failed exchange loads the current
            // value, and the next pass computes its new value from that.
            c->reg[0] = 0;
            do {
                c->reg[2] = c->reg[0] + 1;
                common_cmpxchge32r32_lock(c, address, 2);
            } while (!c->getZF());
        });
        EXPECT_EQ(memory->readd(address), static_cast<U32>(THREADS * ROUNDS));
    }
}

TEST_F(SharedWordTest, CompareExchange8BIncrementsAreExact) {
    for (U32 address : {DATA + 0xC0u, DATA + 0xC4u}) {
        // Starting just below 2^32 makes the sum carry into the high dword after 4096 increments;
        // the end value is 0x100003E20.
        memory->writeq(address, 0xFFFFF000ull);
        hammer([address](CPU* c) {
            c->reg[0] = 0;
            c->reg[2] = 0;
            do {
                U64 next = ((static_cast<U64>(c->reg[2]) << 32) | c->reg[0]) + 1;
                c->reg[3] = static_cast<U32>(next);
                c->reg[1] = static_cast<U32>(next >> 32);
                common_cmpxchg8b_lock(c, address);
            } while (!(c->flags & ZF));
        });
        EXPECT_EQ(memory->readq(address), 0xFFFFF000ull + THREADS * ROUNDS);
    }
}

// A spin lock taken with XCHG guards a counter changed by plain reads and writes.
TEST_F(SharedWordTest, ExchangeMakesASpinLock) {
    for (U32 lockWord : {DATA + 0x100u, DATA + 0x10Bu}) {
        constexpr U32 counter = DATA + 0x140;
        memory->writed(lockWord, 0);
        memory->writed(counter, 0);
        hammer([lockWord](CPU* c) {
            do {
                // Set again on each try, because the exchange overwrites it with the old lock
                // value. Reading back 0 means this thread took the lock.
                c->reg[2] = 1;
                common_xchge32r32_lock(c, lockWord, 2);
            } while (c->reg[2] != 0);
            // An unlocked read and write: two threads in here at once could both store the same
            // sum, and the total would fall short.
            c->memory->writed(counter, c->memory->readd(counter) + 1);
            c->reg[2] = 0;
            // The release is a locked exchange as well, so while the threads run the lock word is
            // changed only through the helper, even when it is misaligned.
            common_xchge32r32_lock(c, lockWord, 2);
        });
        EXPECT_EQ(memory->readd(counter), static_cast<U32>(THREADS * ROUNDS));
    }
}

}  // namespace

TEST_CPU_ALLOCATOR
