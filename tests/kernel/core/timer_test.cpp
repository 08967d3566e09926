// The timer list, alarm and setitimer, driven by a clock the test moves.

#include "kernel/ktimer.h"
#include "platform/nativehost.h"
#include "tests/kernel/core/corekernel.h"

namespace {

class Timers : public CoreKernel {
protected:
    void SetUp() override {
        CoreKernel::SetUp();
        KSystem::monotonicSource = [this] { return nowMillies * 1000; };
        thread->sigMask = signalBit(K_SIGALRM);  // keep SIGALRM pending where the test sees it
    }

    void TearDown() override {
        process->alarmTimer->disarm();
        CoreKernel::TearDown();
    }

    void advance(U64 millies) {
        nowMillies += millies;
        runTimers();
    }

    bool alarmPending() {
        bool pending = (process->pendingSignals | thread->pendingSignals) & signalBit(K_SIGALRM);
        process->pendingSignals = 0;
        thread->pendingSignals = 0;
        return pending;
    }

    void setItimer(U32 valueMicros, U32 intervalMicros, U32 old = 0) {
        memory->writed(DATA, intervalMicros / 1'000'000);
        memory->writed(DATA + 4, intervalMicros % 1'000'000);
        memory->writed(DATA + 8, valueMicros / 1'000'000);
        memory->writed(DATA + 12, valueMicros % 1'000'000);
        ASSERT_EQ(call(104, 0, DATA, old), 0);
    }

    U64 nowMillies = 1000;
};

TEST_F(Timers, NextDeadlineOfTheList) {
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
    setItimer(250'000, 0);
    EXPECT_EQ(getNextTimer(), 250u);
    nowMillies += 300;
    EXPECT_EQ(getNextTimer(), 0u);
}

TEST_F(Timers, AlarmFiresOnceAndReportsWholeSecondsLeft) {
    EXPECT_EQ(call(27, 2), 0);
    advance(500);
    EXPECT_FALSE(alarmPending());
    EXPECT_EQ(call(27, 0), 1);  // 1.5 s were left
    advance(5000);
    EXPECT_FALSE(alarmPending());
    EXPECT_EQ(call(27, 3), 0);
    EXPECT_EQ(call(27, 5), 3);  // replaced: one entry, due 5 s from now
    advance(4999);
    EXPECT_FALSE(alarmPending());
    advance(1);
    EXPECT_TRUE(alarmPending());
    advance(10000);
    EXPECT_FALSE(alarmPending());
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
}

TEST_F(Timers, IntervalTimerRepeatsUntilDisarmed) {
    setItimer(100'000, 50'000);
    advance(99);
    EXPECT_FALSE(alarmPending());
    advance(1);
    EXPECT_TRUE(alarmPending());
    for (int i = 0; i < 3; i++) {
        advance(50);
        EXPECT_TRUE(alarmPending());
    }
    // The same record as old and new value: the old setting comes back, the new one is armed.
    setItimer(0, 0, DATA);
    EXPECT_EQ(memory->readd(DATA + 4), 50'000u);
    EXPECT_EQ(memory->readd(DATA + 12), 50'000u);
    advance(1000);
    EXPECT_FALSE(alarmPending());
    // Below a millisecond: the shortest interval the list keeps, never a disarm.
    setItimer(500, 0);
    EXPECT_EQ(getNextTimer(), 1u);
    advance(1);
    EXPECT_TRUE(alarmPending());
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
    EXPECT_EQ(call(104, 1, DATA, 0), -22);  // the virtual timer is not offered
    EXPECT_EQ(call(105, 0, DATA + 32), 0);
}

TEST_F(Timers, AnEndedProcessGetsNoAlarmAndLeavesTheList) {
    setItimer(1'000'000, 1'000'000);  // repeating
    process->terminated = true;
    advance(1000);
    EXPECT_FALSE(alarmPending());
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
}

// Counts the main loop's wake-ups; the rest of the host is never used by timers.
class WakeCounter final : public NativeHost {
public:
    void exit(const char*, U32) override {}
    void postQuit() override {}
    void wakeMainLoop() override { wakes++; }
    void sleep(U32) override {}
    std::thread::native_handle_type startThread(std::function<void()>) override { return {}; }

    int wakes = 0;
};

// The main loop sleeps until the deadline it last saw: a timer that is added, or brought
// forward, must wake it, or the alarm fires only when something else wakes the loop.
TEST_F(Timers, ArmingOrBringingADeadlineForwardWakesTheMainLoop) {
    WakeCounter host;
    NativeHost::install(&host);
    struct Step {
        const char* what;
        U32 valueMicros;
        bool wakes;
    };
    const Step steps[] = {
        {"armed", 500'000, true},
        {"moved later", 800'000, false},
        {"brought forward", 100'000, true},
        {"disarmed", 0, false},
        {"armed again", 200'000, true},
    };
    for (const Step& step : steps) {
        int before = host.wakes;
        setItimer(step.valueMicros, 0);
        EXPECT_EQ(host.wakes > before, step.wakes) << step.what;
    }
    int before = host.wakes;
    EXPECT_EQ(call(27, 1), 0);  // alarm replaces the armed timer with a later deadline
    EXPECT_EQ(host.wakes, before);
    NativeHost::install(nullptr);
}

}  // namespace
