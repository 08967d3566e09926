// Futex waits and wakes, bitsets, requeue, timeouts against both clocks, robust lists.

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/kerrno.h"
#include "support/testkernel/whenblocked.h"
#include "tests/kernel/core/corekernel.h"

namespace {

constexpr U32 WAIT = 0;
constexpr U32 WAKE = 1;
constexpr U32 CMP_REQUEUE = 4;
constexpr U32 WAIT_BITSET = 9;
constexpr U32 WAKE_BITSET = 10;
constexpr U32 PRIVATE = 128;
constexpr U32 CLOCK_REALTIME_FLAG = 256;
constexpr U32 WORD = CoreKernel::DATA + 0x100;
constexpr U32 WORD2 = CoreKernel::DATA + 0x200;
constexpr U32 TIMEOUT = CoreKernel::DATA + 0x300;

class Futexes : public CoreKernel {
protected:
    // A second guest thread of the process that waits on its own host thread.
    struct Waiter {
        KThread* thread;
        std::thread host;
        std::atomic<S32> result{1};
        std::atomic<bool> returned{false};
        ~Waiter() {
            if (host.joinable()) {
                host.join();
            }
        }
    };

    void startWait(Waiter& waiter, U32 address, U32 op, U32 value, U32 bitset = 0xFFFFFFFF) {
        waiter.thread = addThread(process);
        waiter.host = std::thread([&waiter, address, op, value, bitset] {
            ChangeThread running(waiter.thread);
            waiter.result = callOn(waiter.thread, 240, address, op, value, 0, 0, bitset);
            waiter.returned = true;
        });
    }

    // True once the waiter sleeps in its wait (it is queued by then); false when its call
    // returned without sleeping.
    static bool queued(Waiter& waiter) { return waitUntilBlocked(waiter.thread, waiter.returned); }

    void setTimeout(U64 micros) {
        memory->writed(TIMEOUT, static_cast<U32>(micros / 1'000'000));
        memory->writed(TIMEOUT + 4, static_cast<U32>(micros % 1'000'000) * 1000);
    }
};

TEST_F(Futexes, WaitReturnsAtOnceWhenTheWordDiffers) {
    memory->writed(WORD, 5);
    EXPECT_EQ(call(240, WORD, WAIT | PRIVATE, 4, 0), -K_EAGAIN);
    EXPECT_EQ(call(240, WORD + 1, WAIT, 5, 0), -22);
    EXPECT_EQ(call(240, 0x1000, WAIT, 5, 0), -14);
    EXPECT_EQ(call(240, WORD, WAIT_BITSET, 5, 0, 0, 0), -22);  // an empty bitset
    EXPECT_EQ(call(240, WORD, WAKE, 1), 0);
    EXPECT_EQ(call(240, WORD, 99, 1), -38);
}

TEST_F(Futexes, APendingSignalKeepsTheWaitFromStarting) {
    // A signal queued just before the wait, whose sender saw no waited condition yet.
    memory->writed(WORD, 0);
    setHandler(10, HANDLER);
    thread->sigMask = signalBit(10);
    thread->queuePendingSignal(10);
    thread->sigMask = 0;  // unblocked, as a handler's return or sigprocmask would leave it
    EXPECT_EQ(syscall_futex(thread.get(), WORD, WAIT, 0, 0, 0, 0, false), -4);
    memory->writed(TIMEOUT, 5);
    memory->writed(TIMEOUT + 4, 0);
    EXPECT_EQ(syscall_nanosleep(thread.get(), TIMEOUT, 0), K_WAIT_INTERRUPTED);
}

TEST_F(Futexes, WakeReleasesAWaiter) {
    memory->writed(WORD, 0);
    Waiter waiter;
    startWait(waiter, WORD, WAIT | PRIVATE, 0);
    ASSERT_TRUE(queued(waiter));
    EXPECT_EQ(call(240, WORD, WAKE, 1), 1);
    waiter.host.join();
    EXPECT_EQ(waiter.result, 0);
}

TEST_F(Futexes, BitsetsChooseWhomToWake) {
    memory->writed(WORD, 0);
    Waiter waiter;
    startWait(waiter, WORD, WAIT_BITSET, 0, 0x2);
    ASSERT_TRUE(queued(waiter));
    EXPECT_EQ(call(240, WORD, WAKE_BITSET, 1, 0, 0, 0x1), 0);
    EXPECT_EQ(call(240, WORD, WAKE_BITSET, 1, 0, 0, 0x2), 1);
    waiter.host.join();
    EXPECT_EQ(waiter.result, 0);
}

TEST_F(Futexes, CmpRequeueMovesWaitersToTheSecondWord) {
    memory->writed(WORD, 7);
    Waiter first, second;
    startWait(first, WORD, WAIT, 7);
    startWait(second, WORD, WAIT, 7);
    ASSERT_TRUE(queued(first));
    ASSERT_TRUE(queued(second));
    EXPECT_EQ(call(240, WORD, CMP_REQUEUE, 0, 10, WORD2, 7), 2);
    EXPECT_EQ(call(240, WORD, CMP_REQUEUE, 0, 10, WORD2, 8), -K_EAGAIN);
    EXPECT_EQ(call(240, WORD2, WAKE, 2), 2);
    first.host.join();
    second.host.join();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(second.result, 0);
}

TEST_F(Futexes, TimedWaitsOnBothClocksTimeOut) {
    memory->writed(WORD, 1);
    struct Case {
        U32 op;
        bool absolute;
        bool realtime;
    };
    const Case cases[] = {{WAIT, false, false}, {WAIT_BITSET, true, false}, {WAIT_BITSET | CLOCK_REALTIME_FLAG, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Taken first: however long the set-up stalls, the wait ends no earlier than 20 ms after it.
        auto before = std::chrono::steady_clock::now();
        U64 base = !c.absolute ? 0 : c.realtime ? KSystem::getSystemTimeAsMicroSeconds() : KSystem::getMicroCounter();
        setTimeout(base + 20'000);
        EXPECT_EQ(call(240, WORD, c.op, 1, TIMEOUT, 0, 0xFFFFFFFF), -K_ETIMEDOUT);
        auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_GE(waited, std::chrono::milliseconds(15));
        // Far beyond any load: a timeout misread (an absolute time taken as relative) waits years.
        EXPECT_LT(waited, std::chrono::seconds(60));
    }
    // An absolute time already past times out at once, in 64-bit arithmetic on either clock.
    setTimeout(1'000'000);
    EXPECT_EQ(call(240, WORD, WAIT_BITSET | CLOCK_REALTIME_FLAG, 1, TIMEOUT, 0, 0xFFFFFFFF), -K_ETIMEDOUT);
    EXPECT_EQ(call(240, WORD, WAKE | CLOCK_REALTIME_FLAG, 1), -38);
    memory->writed(TIMEOUT + 4, 1'000'000'000);
    EXPECT_EQ(call(240, WORD, WAIT, 1, TIMEOUT), -22);
}

TEST_F(Futexes, RobustListRecoversALockHeldByADeadThread) {
    // A robust mutex: its list entry at DATA + 0x400, the lock word 8 bytes after it.
    U32 head = DATA + 0x500;
    U32 entry = DATA + 0x400;
    U32 lockWord = entry + 8;
    memory->writed(head, entry);
    memory->writed(head + 4, 8);
    memory->writed(head + 8, 0);
    memory->writed(entry, head);
    KThread* owner = addThread(process);
    memory->writed(lockWord, owner->id | 0x80000000);  // held, with waiters
    {
        ChangeThread running(owner);
        ASSERT_EQ(syscall_set_robust_list(owner, head, 12), 0);
    }
    EXPECT_EQ(call(311, head, 24), -22);
    Waiter waiter;
    startWait(waiter, lockWord, WAIT, owner->id | 0x80000000);
    ASSERT_TRUE(queued(waiter));
    {
        ChangeThread running(owner);
        owner->cleanupOnExit();
    }
    waiter.host.join();
    EXPECT_EQ(memory->readd(lockWord), 0x80000000u | 0x40000000u);  // waiters kept, owner died
    EXPECT_EQ(waiter.result, 0);
    call(312, 0, DATA, DATA + 4);
    EXPECT_EQ(memory->readd(DATA + 4), 12u);
}

TEST_F(Futexes, ExitClearsTheChildTidWordAndWakesItsWaiter) {
    KThread* exiting = addThread(process);
    memory->writed(WORD, exiting->id);
    exiting->clearChildTid = WORD;
    Waiter joiner;
    startWait(joiner, WORD, WAIT, exiting->id);
    ASSERT_TRUE(queued(joiner));
    {
        ChangeThread running(exiting);
        exiting->cleanupOnExit();
    }
    joiner.host.join();
    EXPECT_EQ(memory->readd(WORD), 0u);
    EXPECT_EQ(joiner.result, 0);
}

}  // namespace
