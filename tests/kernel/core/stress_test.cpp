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

}  // namespace
