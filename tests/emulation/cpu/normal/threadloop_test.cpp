// The guest thread loop: host threads per guest thread, faults caught in the loop, ending other
// threads, and the one quit event after the last thread.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <system_error>

#include "emulation/cpu/normal/normal_thread.h"
#include "interpreter_fixture.h"
#include "kernel/ksystem.h"
#include "platform/nativehost.h"

namespace {

// The default host services, with quit events counted and waited for.
class QuitRecorder final : public NativeHost {
public:
    explicit QuitRecorder(NativeHost& fallback, bool failStarts = false) : fallback(fallback), failStarts(failStarts) {}
    void exit(const char* message, U32 status) override { fallback.exit(message, status); }
    void postQuit() override {
        std::scoped_lock lock(mutex);
        quits++;
        changed.notify_all();
    }
    void sleep(U32 milliseconds) override { fallback.sleep(milliseconds); }
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        if (failStarts) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return fallback.startThread(std::move(body));
    }
    void waitForQuit() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return quits > 0; });
    }
    U32 quitCount() {
        std::scoped_lock lock(mutex);
        return quits;
    }

private:
    NativeHost& fallback;
    bool failStarts;
    std::mutex mutex;
    std::condition_variable changed;
    U32 quits = 0;  // guarded by mutex
};

// exit (1) ends the calling thread with EBX as its status; nothing here touches shared state but
// the thread's own fields.
class ThreadLoopTest : public InterpreterTest {
public:
    static constexpr U32 EXIT_CODE = CODE + 0x800;

    ThreadLoopTest() : host(NativeHost::current()) {
        NativeHost::install(&host);
        cpuKernel().syscall = [](CPU* cpu, U32 length) {
            if (cpu->reg[0] == 1) {
                cpu->thread->terminating.fetch_or(1);
                return;
            }
            cpu->reg[0] = static_cast<U32>(-38);
            cpu->eip += length;
        };
        cpuKernel().deleteThread = [](KThread* thread) { thread->process->removeThread(thread); };
    }
    ~ThreadLoopTest() override {
        NativeHost::install(nullptr);
        KSystem::shutingDown.store(false);
    }

    // Maps the code, and at EXIT_CODE an exit with status 9 that a fault's handler runs.
    void loadWithExit(std::vector<U8> code) {
        code.resize(0x800, 0x90);
        std::vector<U8> exitCall = {0xB8, 1, 0, 0, 0, 0xBB, 9, 0, 0, 0, 0xCD, 0x80};
        code.insert(code.end(), exitCall.begin(), exitCall.end());
        load(code);
        handler = EXIT_CODE;
    }

    // A second thread of the process over the same code, with a stack of its own.
    std::unique_ptr<KThread> addThread(U32 id) {
        auto extra = std::make_unique<KThread>(id, kernel.process);
        extra->cpu->clone(cpu);
        extra->cpu->reg[4] = cpu->reg[4] - 0x10000;
        kernel.process->addThread(extra.get());
        return extra;
    }

    QuitRecorder host;
};

TEST_F(ThreadLoopTest, ThreadRunsOnItsOwnHostThreadAndTheLastPostsQuitOnce) {
    loadWithExit({0xB9, 100, 0, 0, 0, 0x42, 0xE2, 0xFD, 0xE9, 0xF3, 0x07, 0x00, 0x00});  // loop, then exit
    cpu->reg[2] = 0;
    scheduleThread(kernel.thread.get());
    host.waitForQuit();
    EXPECT_EQ(cpu->reg[2], 100u);
    EXPECT_EQ(host.quitCount(), 1u);
    EXPECT_EQ(platformThreadCount.load(), 0u);
    EXPECT_TRUE(KSystem::shutingDown.load());
    EXPECT_EQ(kernel.process->getThreadById(kernel.thread->id), nullptr);
}

TEST_F(ThreadLoopTest, GuestFaultIsCaughtAndTheThreadContinuesAtItsHandler) {
    loadWithExit({0xA1, 0x00, 0x00, 0x00, 0x70});  // mov 0x70000000, %eax: unmapped
    scheduleThread(kernel.thread.get());
    host.waitForQuit();
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(signalEips[0], CODE);
    EXPECT_EQ(cpu->reg[3], 9u);  // the handler's exit ran
}

TEST_F(ThreadLoopTest, UnmappedFirstInstructionRaisesSigsegvBeforeAnythingRuns) {
    loadWithExit({0x90});
    cpu->eip = 0x70000000;
    scheduleThread(kernel.thread.get());
    host.waitForQuit();
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(kernel.signals[0].address, 0x70000000u);
    EXPECT_EQ(cpu->reg[3], 9u);  // the handler's exit ran
}

TEST_F(ThreadLoopTest, TwoThreadsReachingTheSameUndecodedCodeShareOneBlock) {
    // Both threads first wait in call 200 until both are scheduled: one that ended before the other
    // was counted would post the quit with the other still to run. Released together, they reach
    // the fresh code of the loop at once.
    std::promise<void> bothScheduled;
    std::shared_future<void> gate = bothScheduled.get_future().share();
    cpuKernel().syscall = [gate, exitOrNothing = cpuKernel().syscall](CPU* c, U32 length) {
        if (c->reg[0] != 200) {
            exitOrNothing(c, length);
            return;
        }
        gate.wait();
        c->eip += length;
    };
    // call 200, then 2000 rounds of a loop over fresh code, then exit
    loadWithExit({0xB8, 200, 0, 0, 0, 0xCD, 0x80, 0xB9, 0xD0, 0x07, 0, 0, 0x40, 0x01, 0xC2, 0xE2, 0xFB, 0xE9, 0xEA,
                  0x07, 0x00, 0x00});
    std::unique_ptr<KThread> second = addThread(12);
    scheduleThread(second.get());
    scheduleThread(kernel.thread.get());
    bothScheduled.set_value();
    host.waitForQuit();
    EXPECT_EQ(host.quitCount(), 1u);
    EXPECT_EQ(cpu->reg[1], 0u);
    EXPECT_EQ(second->cpu->reg[1], 0u);
    EXPECT_EQ(memory->getDecodedOp(CODE)->decodedBig, 1);
}

TEST_F(ThreadLoopTest, TerminateOtherThreadReturnsOnceTheThreadHasLeft) {
    loadWithExit({0xEB, 0xFE});  // jmp .
    std::unique_ptr<KThread> second = addThread(12);
    scheduleThread(second.get());
    scheduleThread(kernel.thread.get());
    terminateOtherThread(kernel.process, 12);
    EXPECT_EQ(kernel.process->getThreadById(12), nullptr);
    EXPECT_EQ(host.quitCount(), 0u);
    terminateOtherThread(kernel.process, kernel.thread->id);
    terminateOtherThread(kernel.process, 12345);  // no such thread: returns at once
    host.waitForQuit();
    EXPECT_EQ(host.quitCount(), 1u);
}

// Branches chain straight into their targets, so a thread in a loop never returns to the run
// loop by itself. Whatever needs it there must ask through CPU::yield: a signal for the thread or
// for its process, and code that another thread rewrote. Each guest first makes getpid (20), which
// tells the test that the thread has entered its loop; the loop's only way out is the thread's
// stand-in signal handler or the rewritten code, both of which reach the exit at EXIT_CODE.
class ChainedLoopTest : public ThreadLoopTest {
public:
    ChainedLoopTest() {
        cpuKernel().runSignals = [](KThread* thread) { return thread->runSignals(); };
        cpuKernel().syscall = [this](CPU* cpu, U32 length) {
            if (cpu->reg[0] == 1) {
                cpu->thread->terminating.fetch_or(1);
                return;
            }
            if (cpu->reg[0] == 20) {
                std::scoped_lock lock(mutex);
                looping = true;
                changed.notify_all();
            }
            cpu->eip += length;
        };
    }

    // Starts the thread and waits until it has made its getpid, then a little longer, so that it
    // is almost surely inside its chain of ops when the test acts (either way it must end).
    void startAndWaitForTheLoop() {
        scheduleThread(kernel.thread.get());
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return looping; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool looping = false;  // guarded by mutex
};

struct SignalSender {
    const char* name;
    U32 signal;
    void (*send)(KThread* thread, U32 signal);
};

class ChainedSignalTest : public ChainedLoopTest, public ::testing::WithParamInterface<SignalSender> {};

TEST_P(ChainedSignalTest, ReachesAThreadThatNeverLeavesItsLoop) {
    // mov $20,%eax; int $0x80; loop: inc %edx; jmp loop
    loadWithExit({0xB8, 20, 0, 0, 0, 0xCD, 0x80, 0x42, 0xEB, 0xFD});
    startAndWaitForTheLoop();
    GetParam().send(kernel.thread.get(), GetParam().signal);
    host.waitForQuit();
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, GetParam().signal);
    EXPECT_EQ(cpu->reg[3], 9u);  // the handler's exit ran
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ChainedSignalTest,
    ::testing::Values(SignalSender{"thread", 10, [](KThread* thread, U32 signal) { thread->signal(signal, false); }},
                      SignalSender{"process", 29,
                                   [](KThread* thread, U32 signal) { thread->process->signalProcess(signal); }}),
    [](const ::testing::TestParamInfo<SignalSender>& info) { return std::string(info.param.name); });

// Code of a loop that another thread rewrites: the rewrite points a jump at out, which leaves.
struct LoopRewrite {
    const char* name;
    std::vector<U8> code;
    U32 at;  // the byte rewritten
    U8 value;
};

class RewrittenLoopTest : public ChainedLoopTest, public ::testing::WithParamInterface<LoopRewrite> {};

TEST_P(RewrittenLoopTest, RunsItsNewCode) {
    loadWithExit(GetParam().code);
    kernel.protect(CODE, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
    startAndWaitForTheLoop();
    memory->writeb(CODE + GetParam().at, GetParam().value);
    host.waitForQuit();
    EXPECT_TRUE(kernel.signals.empty());
    EXPECT_EQ(cpu->reg[3], 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, RewrittenLoopTest,
    ::testing::Values(
        // getpid; loop: call f; site: jmp loop; f: ret; out: jmp EXIT_CODE. The returns reach the
        // site through the thread's cache of return targets.
        LoopRewrite{"ReturnSite",
                    {0xB8, 20, 0, 0, 0, 0xCD, 0x80, 0xE8, 0x02, 0, 0, 0, 0xEB, 0xF9, 0xC3, 0xE9, 0xEC, 0x07, 0, 0},
                    0xD,
                    0x01},
        // getpid; jmp b; loop: inc edx; b: jmp loop; out: jmp EXIT_CODE. b is decoded before loop,
        // so loop's block ends in a link to b, and b's jump links back: the thread spins through
        // both links.
        LoopRewrite{"LinkedBlock",
                    {0xB8, 20, 0, 0, 0, 0xCD, 0x80, 0xEB, 0x01, 0x42, 0xEB, 0xFD, 0xE9, 0xEF, 0x07, 0, 0},
                    0xB,
                    0x00}),
    [](const ::testing::TestParamInfo<LoopRewrite>& info) { return std::string(info.param.name); });

using ThreadLoopDeathTest = ThreadLoopTest;

TEST_F(ThreadLoopDeathTest, OtherExceptionsEndTheEmulatorWithTheirMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cpuKernel().syscall = [](CPU*, U32) { throw std::runtime_error("kernel state broken"); };
            loadWithExit({0xCD, 0x80});
            scheduleThread(kernel.thread.get());
            host.waitForQuit();
        },
        "kernel state broken");
}

TEST_F(ThreadLoopDeathTest, HostThreadStartFailureEndsTheEmulatorWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QuitRecorder failing(NativeHost::current(), true);
            NativeHost::install(&failing);
            loadWithExit({0x90});
            scheduleThread(kernel.thread.get());
        },
        "platformStartThread failed");
}

}  // namespace
