/*
 * Puts a host thread in the role of a guest by pointing KThread::runningThread at a local KThread,
 * then checks how it sleeps and wakes on a ZembrelCondition. While it sleeps, its waitingCond
 * names the condition, guarded by waitingCondSync, so another thread can find what to signal.
 * Termination sets a flag and reads that record in one locked step, then signals under the
 * condition's own mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

// ZembrelCondition with guest threads: the waiter record in KThread and the termination protocol.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<ZembrelCondition> makeCondition(const char* name) {
    return std::make_shared<ZembrelCondition>(BString::copy(name));
}

void signalEvery(const std::shared_ptr<ZembrelCondition>& c) {
    std::scoped_lock lock(c->mutex);
    c->signalAll();
}

TEST(ZembrelConditionGuest, TerminatingGuestThreadNeverSleeps) {
    auto condition = makeCondition("KThread::sleepCond");
    KThread thread(1, nullptr);
    // Nobody signals this condition, so the waits can return only because the flag is already set.
    // An untimed wait that ignored it would hang the test.
    thread.terminating = 1;
    KThread::runningThread = &thread;
    {
        std::unique_lock<std::mutex> lock(condition->mutex);
        condition->wait(lock);
        condition->waitWithTimeout(lock, 60000);
        EXPECT_TRUE(lock.owns_lock());
    }
    KThread::runningThread = nullptr;
    EXPECT_EQ(nullptr, thread.waitingCond);
}

TEST(ZembrelConditionGuest, GuestWaiterIsRecordedWhileAsleep) {
    auto condition = makeCondition("futex");
    KThread thread(1, nullptr);
    std::atomic<bool> woke{false};
    std::thread guest([&] {
        KThread::runningThread = &thread;
        std::unique_lock<std::mutex> lock(condition->mutex);
        // Rechecking after each wake-up sends a spurious one back to sleep. Since woke changes
        // under the same mutex, the signal cannot fall between this check and the sleep.
        while (!woke) {
            condition->wait(lock);
        }
        EXPECT_EQ(nullptr, thread.waitingCond);
    });
    std::shared_ptr<ZembrelCondition> seen;
    while (!seen) {
        std::scoped_lock lock(thread.waitingCondSync);
        seen = thread.waitingCond;
    }
    EXPECT_EQ(condition, seen);
    {
        std::scoped_lock lock(condition->mutex);
        woke = true;
        condition->signal();
    }
    guest.join();
    EXPECT_EQ(nullptr, thread.waitingCond);
}

// The termination protocol against a guest thread that is about to sleep, over many rounds with
// varied timing: the terminator sets the flag and wakes the recorded condition; the waiter must
// never sleep through it.
TEST(ZembrelConditionGuest, TerminationNeverLosesTheWakeUp) {
    const int rounds = 100000;
    auto condition = makeCondition("KProcess::threadRemovedCondition");
    KThread first(1, nullptr), second(2, nullptr);
    KThread* threads[2] = {&first, &second};
    std::atomic<int> started{-1}, finished{-1};
    std::thread guest([&] {
        for (int round = 0; round < rounds; round++) {
            while (started.load() < round) {
                std::this_thread::yield();
            }
            KThread& self = *threads[round & 1];
            KThread::runningThread = &self;
            {
                std::unique_lock<std::mutex> lock(condition->mutex);
                while (!(self.terminating.load() & 1)) {
                    condition->wait(lock);
                }
            }
            KThread::runningThread = nullptr;
            finished.store(round);
        }
    });
    std::mt19937 rng(1);
    bool lost = false;
    for (int round = 0; round < rounds && !lost; round++) {
        KThread& target = *threads[round & 1];
        // Cleared before started is published, or the guest could see the flag left from two
        // rounds earlier and leave without waiting.
        target.terminating = 0;
        started.store(round);
        // Delays the termination by 0 to 255 empty turns, so it can land before, during or after
        // the guest's move to sleep. The fence keeps the loop from being optimized away.
        for (unsigned spin = rng() % 256; spin > 0; spin--) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        std::shared_ptr<ZembrelCondition> waitingOn;
        {
            // With flag and record handled under one lock, a waiter that records itself under that
            // lock is either seen here or can see the flag. The shared_ptr copy keeps the
            // condition alive after the lock is released.
            std::scoped_lock lock(target.waitingCondSync);
            target.terminating |= 1;
            waitingOn = target.waitingCond;
        }
        if (waitingOn) {
            waitingOn->lock();
            waitingOn->signalAll();
            waitingOn->unlock();
        }
        auto deadline = Clock::now() + 60s;  // only a lost wake-up waits that long, whatever the load
        while (finished.load() < round) {
            if (Clock::now() > deadline) {
                lost = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    if (lost) {
        // Free the sleeper so the test can end and report.
        signalEvery(condition);
        // rounds is above every round index, so the guest no longer waits for a start in the
        // rounds that are left.
        started.store(rounds);
    }
    guest.join();
    EXPECT_FALSE(lost) << "a wake-up was lost; the guest thread slept through its termination";
}

} // namespace
