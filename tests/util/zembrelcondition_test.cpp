/*
 * Checks how a wake-up travels from a condition to its parents, how parent slots are taken and
 * given back, and how time-outs scale with the emulated clock. Waiter threads sleep on real
 * conditions while the test thread signals them with the condition's mutex held, and an atomic
 * counter tells the test thread who woke. Positive checks wait up to a generous bound and return
 * at the first wake-up; the one negative check waits a short fixed time. A last test covers
 * starting a background thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kernel/ksystem.h"
#include "util/zembrelcondition.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<ZembrelCondition> makeCondition(const char* name) {
    return std::make_shared<ZembrelCondition>(BString::copy(name));
}

// A host thread that waits on a condition until told to stop, counting how often wait returned.
class Waiter {
public:
    // The thread starts in the body, not in the initializer list, because waiting and stop are
    // declared after it and must be initialized before it reads them. Inside the lambda, this->
    // picks the member, since the parameter of the same name has been moved from.
    explicit Waiter(std::shared_ptr<ZembrelCondition> condition) : condition(std::move(condition)) {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(this->condition->mutex);
            // Set with the mutex held, which is given up only inside wait; this is what lets the
            // constructor's loop conclude that the thread is asleep.
            waiting = true;
            while (!stop) {
                this->condition->wait(lock);
                wakeups++;
            }
        });
        // Once we can take the mutex after the flag is set, the waiter is asleep in wait().
        while (true) {
            std::scoped_lock lock(this->condition->mutex);
            if (waiting) {
                break;
            }
        }
    }
    ~Waiter() {
        {
            // The inner block gives the mutex back before join: the thread must take it again to
            // return from wait and see stop, so joining with it held would deadlock.
            std::scoped_lock lock(condition->mutex);
            stop = true;
            condition->signalAll();
        }
        thread.join();
    }
    // Whether wait returned within the time (only ever true after a wake-up).
    bool wokeWithin(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (wakeups.load()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        // One last look, for a wake-up that came during the final sleep.
        return wakeups.load() != 0;
    }

    // Atomic because wokeWithin reads it without taking the mutex.
    std::atomic<int> wakeups{0};

private:
    std::shared_ptr<ZembrelCondition> condition;
    std::thread thread;
    bool waiting = false; // guarded by condition->mutex
    bool stop = false;    // guarded by condition->mutex
};

// The bound of a wait for a wake-up that comes at once: only a lost one reaches it, however
// loaded the machine.
constexpr auto kAtOnce = 60s;

void signalOne(const std::shared_ptr<ZembrelCondition>& c) {
    std::scoped_lock lock(c->mutex);
    c->signal();
}

void signalEvery(const std::shared_ptr<ZembrelCondition>& c) {
    std::scoped_lock lock(c->mutex);
    c->signalAll();
}

// Nobody waits on the child itself. By the time the second parent is checked the first has already
// woken, so 50 ms is only a grace period for a wrong extra wake-up, and every passing run spends
// it in full.
TEST(ZembrelCondition, SignalReachesTheFirstLiveParentOnly) {
    auto child = makeCondition("child"), first = makeCondition("first"), second = makeCondition("second");
    child->addParentCondition(first);
    child->addParentCondition(second);
    Waiter onFirst(first), onSecond(second);
    signalOne(child);
    EXPECT_TRUE(onFirst.wokeWithin(kAtOnce));
    EXPECT_FALSE(onSecond.wokeWithin(50ms));
}

TEST(ZembrelCondition, SignalAllReachesEveryLiveParent) {
    auto child = makeCondition("child"), first = makeCondition("first"), second = makeCondition("second");
    child->addParentCondition(first);
    child->addParentCondition(second);
    {
        // The block ends these waiters before first is reset. Each Waiter shares ownership of its
        // condition, so one still alive would keep the parent alive too.
        Waiter onFirst(first), onSecond(second), onChild(child);
        signalEvery(child);
        EXPECT_TRUE(onFirst.wokeWithin(kAtOnce));
        EXPECT_TRUE(onSecond.wokeWithin(kAtOnce));
        EXPECT_TRUE(onChild.wokeWithin(kAtOnce));
    }
    first.reset();
    {
        Waiter onSecond(second);
        signalEvery(child);
        EXPECT_TRUE(onSecond.wokeWithin(kAtOnce)) << "the slot-1 parent still hears it";
    }
    // A new Waiter starts counting from 0, so the wake-up of the previous step cannot satisfy this
    // check.
    Waiter again(second);
    signalOne(child);
    EXPECT_TRUE(again.wokeWithin(kAtOnce)) << "signal skips the dead slot-0 parent";
}

TEST(ZembrelCondition, WakingWaiterPassesTheWakeUpToParents) {
    auto child = makeCondition("child"), parent = makeCondition("parent");
    child->addParentCondition(parent);
    Waiter onParent(parent);
    // A time-out, not a signal, ends this wait, so only the post-wake forwarding reaches the parent.
    std::unique_lock<std::mutex> lock(child->mutex);
    // Here the test thread is the waiter on the child, and 5 ms pass with nobody signalling.
    child->waitWithTimeout(lock, 5);
    lock.unlock();
    EXPECT_TRUE(onParent.wokeWithin(kAtOnce));
}

TEST(ZembrelCondition, ParentSlots) {
    auto child = makeCondition("child");
    auto a = makeCondition("a"), b = makeCondition("b"), c = makeCondition("c");
    child->addParentCondition(a);
    child->addParentCondition(a);
    child->addParentCondition(nullptr);
    EXPECT_EQ(1u, child->parentsCount()) << "a parent is added once";
    // Drops the last owner: the child's slot does not keep a parent alive.
    a.reset();
    child->addParentCondition(b);
    EXPECT_EQ(1u, child->parentsCount()) << "b takes the dead parent's slot and count";
    child->addParentCondition(c);
    EXPECT_EQ(2u, child->parentsCount());
    child->removeParentCondition(b);
    EXPECT_EQ(1u, child->parentsCount());
    // Removing a parent that is no longer there changes nothing, so the count stays at 1 instead
    // of dropping again.
    child->removeParentCondition(b);
    EXPECT_EQ(1u, child->parentsCount());
    auto d = makeCondition("d");
    child->addParentCondition(d);
    EXPECT_EQ(2u, child->parentsCount());
    d.reset();
    // d is dead but still counted, so the count goes from 2 to 1, not to 0.
    child->removeParentCondition(c);
    EXPECT_EQ(1u, child->parentsCount()) << "a dead parent's slot is not touched by removal";
}

TEST(ZembrelConditionDeathTest, AThirdLiveParentIsFatal) {
    auto child = makeCondition("child");
    auto a = makeCondition("a"), b = makeCondition("b"), c = makeCondition("c");
    child->addParentCondition(a);
    child->addParentCondition(b);
    // The statement runs in a child process, so the exit does not end the test program, and the
    // text is matched against what that process writes to stderr. All three parents are locals
    // still in scope, so neither slot can be reused.
    EXPECT_EXIT(child->addParentCondition(c), testing::ExitedWithCode(1),
                "ZembrelCondition::addParentCondition ran out of parent slots");
}

// Each bound tells a converted time-out from the unconverted one, many seconds longer, and lies
// far beyond what any load adds.
TEST(ZembrelCondition, TimeoutsUseHostMilliseconds) {
    auto condition = makeCondition("timer");
    std::unique_lock<std::mutex> lock(condition->mutex);
    auto start = Clock::now();
    condition->waitWithTimeout(lock, 0);
    EXPECT_LT(Clock::now() - start, 10s) << "0 does not sleep";
    KSystem::adjustClock = true;
    // The normal factor is 100, so 20000 ms become 20000 * 100 / 100000 = 20 ms. Unconverted, the
    // wait would last 20 s and break the 10 s bound.
    KSystem::adjustClockFactor = 100000;  // emulated time runs a thousand times faster
    start = Clock::now();
    condition->waitWithTimeout(lock, 20000);
    auto slept = Clock::now() - start;
    KSystem::adjustClockFactor = 0;
    start = Clock::now();
    condition->waitWithTimeout(lock, 60000);
    auto sleptAtZero = Clock::now() - start;
    // These settings are global to the process, so they are put back before the checks for the
    // tests that follow.
    KSystem::adjustClock = false;
    KSystem::adjustClockFactor = 100;
    EXPECT_GE(slept, 15ms);
    EXPECT_LT(slept, 10s) << "20 s of emulated time are 20 ms of the host's";
    EXPECT_LT(sleptAtZero, 30s) << "a factor of 0 converts every time-out to 0";
}

TEST(ZembrelCondition, BackgroundThreadRunsDetached) {
    std::promise<void> release, finished;
    std::future<void> done = finished.get_future();
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> ran{false};
    // The function blocks on the gate until release is set, which makes the check that it has not
    // run yet free of timing. It sets ran before finished, so once the future is ready the final
    // check must see true.
    runInBackgroundThread([gate, &ran, &finished] {
        gate.wait();
        ran = true;
        finished.set_value();
    });
    EXPECT_FALSE(ran) << "returns before the function has run";
    release.set_value();
    EXPECT_EQ(std::future_status::ready, done.wait_for(kAtOnce));
    EXPECT_TRUE(ran);
}

} // namespace
