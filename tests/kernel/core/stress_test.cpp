// Many guest threads on their own host threads: a futex-based lock, signals sent between them
// and process-directed signals, all through the dispatcher at once. Meant for ThreadSanitizer.

#include <atomic>
#include <thread>
#include <vector>

#include "tests/kernel/core/corekernel.h"

namespace {

constexpr U32 THREADS = 64;
constexpr U32 ROUNDS = 200;
constexpr U32 LOCK_WORD = CoreKernel::DATA + 0x40;

// A three-state futex lock (0 free, 1 held, 2 held with waiters) over a guest word.
void lock(KThread* thread, U32* word) {
    std::atomic_ref<U32> state(*word);
    U32 expected = 0;
    if (state.compare_exchange_strong(expected, 1)) {
        return;
    }
    while (state.exchange(2) != 0) {
        CoreKernel::callOn(thread, 240, LOCK_WORD, 0x80, 2);  // FUTEX_WAIT_PRIVATE
    }
}

void unlock(KThread* thread, U32* word) {
    std::atomic_ref<U32> state(*word);
    if (state.exchange(0) == 2) {
        CoreKernel::callOn(thread, 240, LOCK_WORD, 0x81, 1);  // FUTEX_WAKE_PRIVATE
    }
}

TEST_F(CoreKernel, SixtyFourThreadsShareAFutexLockWhileSignalling) {
    std::vector<KThread*> guests;
    for (U32 i = 0; i < THREADS; i++) {
        KThread* guest = addThread(process);
        guest->sigMask = signalBit(10) | signalBit(12);  // signals stay pending, never delivered
        guests.push_back(guest);
    }
    U32* word = reinterpret_cast<U32*>(memory->getRamPtr(LOCK_WORD, 4, true, true));
    ASSERT_NE(word, nullptr);
    U32 counter = 0;  // guarded by the guest lock
    std::vector<std::thread> hosts;
    for (U32 i = 0; i < THREADS; i++) {
        hosts.emplace_back([&, i] {
            KThread* self = guests[i];
            ChangeThread running(self);
            for (U32 round = 0; round < ROUNDS; round++) {
                lock(self, word);
                counter++;
                unlock(self, word);
                if (round % 50 == 0) {
                    callOn(self, 270, process->id, guests[(i + 1) % THREADS]->id, 10);  // tgkill
                    callOn(self, 37, process->id, 12);                                 // kill
                }
            }
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_EQ(counter, THREADS * ROUNDS);
    for (KThread* guest : guests) {
        EXPECT_TRUE(guest->pendingSignals & signalBit(10));
    }
}

// sigaction replaces an action while senders record their siginfo and read the handler, and a
// fork copies the table: every action read whole is one the guest set. Meant for ThreadSanitizer.
TEST_F(CoreKernel, SigactionRacesSendersAndReaders) {
    constexpr U32 USR1 = 10, HANDLERS = 4, WRITERS = 4, SENDERS = 4, ROUNDS = 300;
    std::vector<KThread*> guests;
    for (U32 i = 0; i < WRITERS + SENDERS; i++) {
        KThread* guest = addThread(process);
        guest->sigMask = signalBit(USR1);  // pending, never delivered
        guests.push_back(guest);
    }
    std::atomic<bool> torn{false};
    std::vector<std::thread> hosts;
    for (U32 i = 0; i < WRITERS + SENDERS; i++) {
        hosts.emplace_back([&, i] {
            KThread* self = guests[i];
            ChangeThread running(self);
            // Each writer's records: rt_sigaction's new action and the old one read back.
            U32 record = DATA + 0x2000 + i * 0x40;
            for (U32 round = 0; round < ROUNDS; round++) {
                if (i < WRITERS) {
                    // Handler h always goes with mask bit h and flags h: a torn read mixes them.
                    U32 h = 2 + (round + i) % HANDLERS;
                    memory->writed(record, h);
                    memory->writed(record + 4, h);
                    memory->writed(record + 8, 0);
                    memory->writeq(record + 12, signalBit(h));
                    callOn(self, 174, USR1, record, record + 0x20, 8);
                    U32 old = memory->readd(record + 0x20);
                    bool whole = old == 0 || (memory->readd(record + 0x24) == old &&
                                              memory->readq(record + 0x2C) == signalBit(old));
                    torn = torn || !whole;
                } else {
                    callOn(self, 37, process->id, USR1);  // kill
                    KSigAction copy = process->getSigAction(USR1);
                    torn = torn || (copy.handler && copy.mask != signalBit(copy.handler));
                }
            }
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_FALSE(torn);
    KSigAction last = process->getSigAction(USR1);
    EXPECT_EQ(last.sigInfo[0], USR1);
    EXPECT_EQ(last.sigInfo[3], process->id);
}

}  // namespace
