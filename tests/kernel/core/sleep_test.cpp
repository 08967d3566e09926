// KThread::sleep: short sleeps on the host, long ones interruptible and measured from the start
// a restarted call keeps.

#include <chrono>

#include "corekernel.h"

namespace {

constexpr S32 K_EINTR = 4;

class Sleep : public CoreKernel {
protected:
    void SetUp() override {
        CoreKernel::SetUp();
        KSystem::monotonicSource = [this] { return nowMillies * 1000; };
    }
    void TearDown() override {
        thread->pendingSignals.store(0);
        thread->terminating = 0;
        CoreKernel::TearDown();
    }
    U64 nowMillies = 5000;
};

// A signal interrupts the sleep and keeps its start; issued again once the time has passed, the
// call answers at once and forgets the start.
TEST_F(Sleep, ASignalInterruptsAndTheRestartSleepsOnlyWhatIsLeft) {
    signalSetAdd(thread->pendingSignals, signalBit(K_SIGUSR1));
    EXPECT_EQ(thread->sleep(100), K_WAIT_INTERRUPTED);
    EXPECT_EQ(thread->sleepStartTime, 5000u);
    thread->pendingSignals.store(0);
    nowMillies += 60;
    signalSetAdd(thread->pendingSignals, signalBit(K_SIGUSR1));
    EXPECT_EQ(thread->sleep(100), K_WAIT_INTERRUPTED);
    EXPECT_EQ(thread->sleepStartTime, 5000u) << "the restart keeps the first start";
    thread->pendingSignals.store(0);
    nowMillies += 40;
    EXPECT_EQ(thread->sleep(100), 0);
    EXPECT_EQ(thread->sleepStartTime, 0u);
}

TEST_F(Sleep, AThreadBeingEndedStopsSleeping) {
    thread->terminating = 1;
    EXPECT_EQ(thread->sleep(100), -K_EINTR);
}

// Below 21 ms the host sleeps: no signal can cut it and no start is recorded.
TEST_F(Sleep, ShortSleepsAreHostSleeps) {
    signalSetAdd(thread->pendingSignals, signalBit(K_SIGUSR1));
    EXPECT_EQ(thread->sleep(20), 0);
    EXPECT_EQ(thread->sleepStartTime, 0u);
}

TEST_F(Sleep, ALongSleepWaitsItsTime) {
    KSystem::monotonicSource = nullptr;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(thread->sleep(25), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(25));
    EXPECT_EQ(thread->sleepStartTime, 0u);
}

}  // namespace
