// eventfd, signalfd and timerfd through their system calls.

#include <chrono>

#include "kernel/kthread.h"
#include "kernel/ktimer.h"
#include "objectkernel.h"

namespace {


// Each test drives a descriptor through guest memory: the helpers put a value or timer setting
// there, make the system call and read the result back. Timers advance only when runTimers is
// called, so a test that waits for an expiration has to call it itself or start a host thread that
// does.
class DescriptorTest : public ObjectKernel {
protected:
    static constexpr U32 VALUE = DATA + 0x100;
    static constexpr U32 RECORDS = DATA + 0x1000;

    S32 write64(S32 fd, U64 value) {
        memory->writeq(VALUE, value);
        return static_cast<S32>(syscall_write(thread, fd, VALUE, 8));
    }
    // The value read, or the negative result.
    S64 read64(S32 fd, U32 length = 8) {
        // A successful read returns the 64-bit value as signed, so a value of 2^63 or more would
        // look like an error. A length other than 8 serves to provoke the size error.
        S32 r = static_cast<S32>(syscall_read(thread, fd, VALUE, length));
        return r < 0 ? r : static_cast<S64>(memory->readq(VALUE));
    }
    // Runs the kernel timer list as the main loop would, until the predicate holds.
    template <typename Done>
    void runTimersUntil(Done&& done) {
        // There is no time limit: a predicate that never holds hangs the test. It runs on the same
        // thread as the timers, so it must not block.
        while (!done()) {
            runTimers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Writes four 32-bit words, the interval before the first expiration, each as seconds and
    // nanoseconds. 1500 ms becomes 1 and 500000000.
    void itimerspec(U32 at, U32 intervalMs, U32 valueMs) {
        memory->writed(at, intervalMs / 1000);
        memory->writed(at + 4, (intervalMs % 1000) * 1000000);
        memory->writed(at + 8, valueMs / 1000);
        memory->writed(at + 12, (valueMs % 1000) * 1000000);
    }
};

TEST_F(DescriptorTest, EventCounterAddsAndDrains) {
    S32 fd = syscall_eventfd2(thread, 5, K_SOCK_NONBLOCK | K_SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(process->getFileDescriptor(fd)->descriptorFlags.load(), 1u);
    EXPECT_EQ(read64(fd), 5);
    EXPECT_EQ(read64(fd), -11);
    EXPECT_EQ(write64(fd, 3), 8);
    EXPECT_EQ(write64(fd, 4), 8);
    // Polling leaves the counter alone, so the next read still gets 3 + 4 = 7.
    EXPECT_EQ(pollOne(fd, K_POLLIN | K_POLLOUT, 0), std::make_pair(1, K_POLLIN | K_POLLOUT));
    EXPECT_EQ(read64(fd), 7);
    // The counter is empty here, yet the answer is -22 and not -11: the length is checked before
    // the value.
    EXPECT_EQ(read64(fd, 4), -22);
    EXPECT_EQ(write64(fd, 1), 8);
    EXPECT_EQ(write64(fd, ~U64{0}), -11);
}

TEST_F(DescriptorTest, BlockedEventReadWakesOnWriteAndOnSignal) {
    S32 fd = syscall_eventfd2(thread, 0, 0);
    KThread* writer = addThread(kernel->process);
    // Set up before the read, because the read blocks this thread. The writer keeps its 9 at DATA
    // + 0x4000, away from VALUE, so a 9 at VALUE comes from the read.
    WhenBlocked other(thread, [&] {
        ChangeThread running(writer);
        writer->memory->writeq(DATA + 0x4000, 9);
        syscall_write(writer, fd, DATA + 0x4000, 8);
    });
    EXPECT_EQ(read64(fd), 9);
    other.join();

    WhenBlocked signaller = interruptWhenBlocked();
    EXPECT_EQ(read64(fd), K_WAIT_INTERRUPTED);
    signaller.join();
    thread->pendingSignals = 0;
}

TEST_F(DescriptorTest, SignalDescriptorReadsPendingSignalsOfItsMask) {
    memory->writeq(VALUE, signalBit(K_SIGUSR1) | signalBit(K_SIGALRM) | signalBit(K_SIGKILL));
    S32 fd = syscall_signalfd4(thread, -1, VALUE, 8, K_SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<S32>(syscall_read(thread, fd, RECORDS, 128)), -11);
    thread->sigMask = signalBit(K_SIGUSR1) | signalBit(K_SIGALRM);
    // Sent by another process: the record names the sender.
    U32 sent[10] = {K_SIGUSR1, 0, 0 /* SI_USER */, 321 /* sender's pid */, 1000 /* sender's uid */};
    process->recordSigInfo(K_SIGUSR1, sent);
    // One wanted signal is pending on the thread and one on the process; a single read must
    // collect both. K_SIGCHLD is outside the descriptor's mask and has to stay pending.
    thread->pendingSignals = signalBit(K_SIGUSR1) | signalBit(K_SIGCHLD);
    process->pendingSignals = signalBit(K_SIGALRM);
    EXPECT_EQ(pollOne(fd, K_POLLIN, 0), std::make_pair(1, K_POLLIN));
    // Records are 128 bytes, so 256 bytes hold two. The sender's pid and uid appear at offsets 12
    // and 16 of the first.
    ASSERT_EQ(static_cast<S32>(syscall_read(thread, fd, RECORDS, 256)), 256);
    EXPECT_EQ(memory->readd(RECORDS), K_SIGUSR1);
    EXPECT_EQ(memory->readd(RECORDS + 12), 321u);
    EXPECT_EQ(memory->readd(RECORDS + 16), 1000u);
    EXPECT_EQ(memory->readd(RECORDS + 128), K_SIGALRM);
    EXPECT_EQ(thread->pendingSignals, signalBit(K_SIGCHLD));
    EXPECT_EQ(process->pendingSignals, 0u);
    // 100 bytes cannot hold one record.
    EXPECT_EQ(static_cast<S32>(syscall_read(thread, fd, RECORDS, 100)), -22);
    // Another mask on the same descriptor; a descriptor of another kind is refused.
    memory->writed(VALUE, signalBit(K_SIGCHLD));
    // Passing an existing descriptor replaces its mask and returns the same number. The K_SIGCHLD
    // left over from the first read now becomes readable. Mask sizes 4 and 8 are accepted, 16 is
    // not.
    EXPECT_EQ(syscall_signalfd4(thread, fd, VALUE, 4, 0), fd);
    EXPECT_EQ(static_cast<S32>(syscall_read(thread, fd, RECORDS, 128)), 128);
    EXPECT_EQ(syscall_signalfd4(thread, 40, VALUE, 8, 0), -9);
    EXPECT_EQ(syscall_signalfd4(thread, syscall_eventfd2(thread, 0, 0), VALUE, 8, 0), -22);
    EXPECT_EQ(syscall_signalfd4(thread, fd, VALUE, 16, 0), -22);
    thread->sigMask = 0;
}

TEST_F(DescriptorTest, OneShotTimerCountsOnce) {
    S32 fd = syscall_timerfd_create(thread, 1, K_SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read64(fd), -11);
    itimerspec(DATA, 0, 30);
    ASSERT_EQ(syscall_timerfd_settime(thread, fd, 0, DATA, 0), 0);
    ASSERT_EQ(syscall_timerfd_gettime(thread, fd, DATA + 0x20), 0);
    EXPECT_GT(memory->readd(DATA + 0x20 + 12), 0u);
    // Polling does not consume the expiration, so the read that follows still gets 1.
    runTimersUntil([&] { return pollOne(fd, K_POLLIN, 0).first == 1; });
    EXPECT_EQ(read64(fd), 1);
    EXPECT_EQ(read64(fd), -11);
    EXPECT_EQ(read64(fd, 4), -22);
}

TEST_F(DescriptorTest, PeriodicTimerWakesABlockedReader) {
    S32 fd = syscall_timerfd_create(thread, 1, 0);
    itimerspec(DATA, 10, 10);
    ASSERT_EQ(syscall_timerfd_settime(thread, fd, 0, DATA, 0), 0);
    // The reader blocks this thread, so another one has to run the timers.
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        while (!stop) {
            runTimers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Several 10 ms periods may pass before the reader runs, so the count is at least 1. A failing
    // ASSERT here would return with mainLoop still joinable, which terminates the process.
    EXPECT_GE(read64(fd), 1);
    EXPECT_GE(read64(fd), 1);
    stop = true;
    mainLoop.join();
    // A zero value disarms it.
    itimerspec(DATA, 0, 0);
    ASSERT_EQ(syscall_timerfd_settime(thread, fd, 0, DATA, 0), 0);
    ASSERT_EQ(syscall_timerfd_gettime(thread, fd, DATA + 0x20), 0);
    EXPECT_EQ(memory->readq(DATA + 0x28), 0u);
}

TEST_F(DescriptorTest, AbsoluteTimeOnTheMonotonicClock) {
    S32 fd = syscall_timerfd_create(thread, 1, K_SOCK_NONBLOCK);
    // An hour ahead on the monotonic clock: not yet expired, whatever the wall clock reads.
    U64 now;
    ASSERT_TRUE(KSystem::readClock(thread, 1, now));
    // The clock counts microseconds, so the target is split into seconds and nanoseconds: 12345678
    // becomes 12 and 345678000.
    U64 target = now + U64{3600} * 1000000;
    memory->writed(DATA, 0);
    memory->writed(DATA + 4, 0);
    memory->writed(DATA + 8, static_cast<U32>(target / 1000000));
    memory->writed(DATA + 12, static_cast<U32>(target % 1000000) * 1000);
    ASSERT_EQ(syscall_timerfd_settime(thread, fd, 1, DATA, 0), 0);
    EXPECT_EQ(read64(fd), -11);
    // A time already past counts one expiration at once.
    memory->writed(DATA + 8, 0);
    // 1000 ns is the first microsecond of the clock. It must not be zero, since a zero value
    // disarms the timer.
    memory->writed(DATA + 12, 1000);
    // No runTimers call follows, so the expiration has to be visible to the read without one.
    ASSERT_EQ(syscall_timerfd_settime(thread, fd, 1, DATA, 0), 0);
    EXPECT_EQ(read64(fd), 1);
}

}  // namespace
