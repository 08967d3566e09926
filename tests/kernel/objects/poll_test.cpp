// The wait engine through poll and select: readiness of pipes and sockets, time limits,
// wake-ups from other threads, signals and any number of waiters on one object.

#include <atomic>
#include <chrono>

#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/kthread.h"
#include "objectkernel.h"

namespace {

using Clock = std::chrono::steady_clock;

class PollTest : public ObjectKernel {};

TEST_F(PollTest, ReadinessOfPipeEndsAndMissingDescriptors) {
    auto [in, out] = pipe();
    U32 at = DATA;
    // fd, events; -1 is inert, 50 is not open.
    const std::vector<std::pair<S32, U32>> entries = {
        {in, K_POLLIN}, {out, K_POLLOUT}, {-1, K_POLLIN}, {50, K_POLLIN}, {in, K_POLLOUT}};
    for (size_t i = 0; i < entries.size(); i++) {
        memory->writed(at + 8 * i, static_cast<U32>(entries[i].first));
        memory->writew(at + 8 * i + 4, static_cast<U16>(entries[i].second));
        memory->writew(at + 8 * i + 6, 0xFFFF);
    }
    // The write end is ready, and the missing descriptor counts with POLLNVAL.
    EXPECT_EQ(syscall_poll(thread, at, 5, 0), 2);
    EXPECT_EQ(memory->readw(at + 6), 0);
    EXPECT_EQ(memory->readw(at + 14), K_POLLOUT);
    EXPECT_EQ(memory->readw(at + 22), 0);
    EXPECT_EQ(memory->readw(at + 30), K_POLLNVAL);
    // A pipe's read end never takes writes.
    EXPECT_EQ(memory->readw(at + 38), 0);

    ASSERT_EQ(write(out, "abc"), 3);
    EXPECT_EQ(syscall_poll(thread, at, 5, 0), 3);
    EXPECT_EQ(memory->readw(at + 6), K_POLLIN);
    EXPECT_EQ(memory->readw(at + 38), 0);
}

TEST_F(PollTest, ClosedPeerReportsHangUpEvenWithoutEvents) {
    auto [in, out] = pipe();
    ASSERT_EQ(close(out), 0);
    // An empty pipe without writers reports POLLHUP alone, as on Linux; a socket's reader sees end
    // of file (POLLIN) with the hang-up.
    EXPECT_EQ(pollOne(in, 0, 0), std::make_pair(1, K_POLLHUP));
    EXPECT_EQ(pollOne(in, K_POLLIN, 0), std::make_pair(1, K_POLLHUP));
    auto [mine, theirs] = socketPair(K_SOCK_STREAM);
    ASSERT_EQ(close(theirs), 0);
    EXPECT_EQ(pollOne(mine, K_POLLIN, 0), std::make_pair(1, K_POLLIN | K_POLLHUP));
}

TEST_F(PollTest, BoundedWaitEndsAfterItsTime) {
    auto [in, out] = pipe();
    auto start = Clock::now();
    EXPECT_EQ(pollOne(in, K_POLLIN, 30), std::make_pair(0, 0u));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_EQ(thread->sleepStartTime, 0u);
    (void)out;
}

TEST_F(PollTest, WriteFromAnotherThreadWakesAnUnboundedWait) {
    auto [in, out] = pipe();
    WhenBlocked other = writeWhenBlocked(out, "x");
    EXPECT_EQ(pollOne(in, K_POLLIN, 0xFFFFFFFF), std::make_pair(1, K_POLLIN));
    other.join();
}

// Linux lets any number of threads wait on one object; a fixed set of parent slots must not
// end the emulator when a third poller comes.
TEST_F(PollTest, ManyThreadsWaitOnOneObject) {
    auto [in, out] = pipe();
    constexpr int POLLERS = 5;
    std::atomic<int> woken{0};
    std::vector<std::thread> pollers;
    std::vector<KThread*> guests;
    for (int i = 0; i < POLLERS; i++) {
        KThread* poller = addThread(kernel->process);
        guests.push_back(poller);
        U32 at = DATA + 0x8000 + 16 * static_cast<U32>(i);
        pollers.push_back(inGuestThread(poller, [&, poller, at, in = in] {
            if (pollOne(in, K_POLLIN, 0xFFFFFFFF, poller, at) == std::make_pair(1, K_POLLIN)) {
                woken++;
            }
        }));
    }
    const std::atomic<bool> never{false};
    for (KThread* poller : guests) {
        ASSERT_TRUE(waitUntilBlocked(poller, never));
    }
    ASSERT_EQ(write(out, "go"), 2);
    for (auto& poller : pollers) {
        poller.join();
    }
    EXPECT_EQ(woken.load(), POLLERS);
}

// As on Linux a handled signal ends the wait with EINTR (the handler runs before the caller sees
// it) and nothing is kept for a later call: a fresh poll waits its whole timeout again.
TEST_F(PollTest, SignalInterruptsWithEintrAndTheNextCallStartsAfresh) {
    auto [in, out] = pipe();
    // A bound the signal comes well within: a poll that kept waiting would answer 0, not EINTR.
    WhenBlocked other = interruptWhenBlocked();
    EXPECT_EQ(pollOne(in, K_POLLIN, 600000).first, -K_EINTR);
    other.join();
    EXPECT_EQ(thread->interrupted, 0);
    EXPECT_EQ(thread->sleepStartTime, 0u);
    thread->pendingSignals = 0;
    auto second = Clock::now();
    EXPECT_EQ(pollOne(in, K_POLLIN, 200).first, 0);
    EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(190));
    (void)out;
}

TEST_F(PollTest, TerminationEndsTheWaitWithEintr) {
    auto [in, out] = pipe();
    KThread* waiter = addThread(kernel->process);
    std::atomic<S32> result{1};
    std::thread other = inGuestThread(waiter, [&, in = in] { result = pollOne(in, K_POLLIN, 0xFFFFFFFF, waiter, DATA + 0x9000).first; });
    const std::atomic<bool> never{false};
    ASSERT_TRUE(waitUntilBlocked(waiter, never));
    waiter->terminating = 1;
    {
        std::shared_ptr<ZembrelCondition> waiting;
        {
            std::scoped_lock lock(waiter->waitingCondSync);
            waiting = waiter->waitingCond;
        }
        ASSERT_TRUE(waiting);
        std::scoped_lock lock(waiting->mutex);
        waiting->signalAll();
    }
    other.join();
    EXPECT_EQ(result.load(), -4);
    (void)out;
}

class SelectTest : public PollTest {
protected:
    static constexpr U32 READ_SET = DATA + 0x100;
    static constexpr U32 WRITE_SET = DATA + 0x200;
    static constexpr U32 EXCEPT_SET = DATA + 0x300;
    static constexpr U32 TIME = DATA + 0x400;

    void setBit(U32 set, S32 fd) { memory->writeb(set + fd / 8, memory->readb(set + fd / 8) | (1 << (fd % 8))); }
    bool hasBit(U32 set, S32 fd) { return memory->readb(set + fd / 8) & (1 << (fd % 8)); }
    void timeval(U32 seconds, U32 micros) {
        memory->writed(TIME, seconds);
        memory->writed(TIME + 4, micros);
    }
};

TEST_F(SelectTest, ReadyDescriptorsLandInTheirSetsAndCountPerSet) {
    auto [in, out] = socketPair(K_SOCK_STREAM);
    ASSERT_EQ(write(out, "z"), 1);
    setBit(READ_SET, in);
    setBit(WRITE_SET, in);
    setBit(READ_SET, out);
    setBit(EXCEPT_SET, out);
    timeval(0, 0);
    // in is readable and writable (counted in each set, as Linux counts); out is neither
    // readable nor exceptional.
    EXPECT_EQ(syscall_newselect(thread, static_cast<U32>(std::max(in, out) + 1), READ_SET, WRITE_SET, EXCEPT_SET,
                                TIME),
              2);
    EXPECT_TRUE(hasBit(READ_SET, in));
    EXPECT_TRUE(hasBit(WRITE_SET, in));
    EXPECT_FALSE(hasBit(READ_SET, out));
    EXPECT_FALSE(hasBit(EXCEPT_SET, out));
}

TEST_F(SelectTest, TimeoutClearsTheSets) {
    auto [in, out] = pipe();
    setBit(READ_SET, in);
    timeval(0, 25000);
    EXPECT_EQ(syscall_newselect(thread, static_cast<U32>(in + 1), READ_SET, 0, 0, TIME), 0);
    EXPECT_FALSE(hasBit(READ_SET, in));
    (void)out;
}

TEST_F(SelectTest, NoDescriptorsAndAShortTimeSleeps) {
    timeval(0, 15000);
    auto start = Clock::now();
    EXPECT_EQ(syscall_newselect(thread, 0, 0, 0, 0, TIME), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(14));
}

TEST_F(SelectTest, Pselect6TimespecAndMaskAreRestored) {
    auto [in, out] = pipe();
    ASSERT_EQ(write(out, "q"), 1);
    setBit(READ_SET, in);
    memory->writed(TIME, 0);
    memory->writed(TIME + 4, 0);
    U32 maskArgument = DATA + 0x500;
    memory->writed(maskArgument, DATA + 0x510);
    memory->writed(maskArgument + 4, 8);
    memory->writed(DATA + 0x510, 0x200);
    thread->sigMask = 0x4;
    EXPECT_EQ(syscall_pselect6(thread, static_cast<U32>(in + 1), READ_SET, 0, 0, TIME, maskArgument, false), 1);
    EXPECT_EQ(thread->sigMask, 0x4u);
}

TEST_F(SelectTest, TooManyDescriptorsAreRefused) {
    EXPECT_EQ(syscall_newselect(thread, 0x80000000u, 0, 0, 0, 0), -22);
}

}  // namespace
