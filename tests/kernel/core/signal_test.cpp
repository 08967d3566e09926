// Signal actions, sending and choosing, the i386 frame and its return, and the waits.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/kerrno.h"
#include "support/testkernel/whenblocked.h"
#include "tests/kernel/core/corekernel.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 USR1 = 10;
constexpr U32 USR2 = 12;
constexpr U32 CONTEXT_SIZE = 768;
constexpr U32 ALT_STACK = CoreKernel::DATA + 0x8000;
constexpr U32 ALT_SIZE = 0x4000;

class Signals : public CoreKernel {
protected:
    U32 context() { return memory->readd(cpu->reg[4] + 12); }

    // Sends from a host thread that is no guest thread, once the target sleeps in its call.
    void sendWhenBlocked(KThread* target, U32 signal) {
        sender = WhenBlocked(target, [target, signal] { target->signal(signal, false); });
    }

    void TearDown() override {
        if (sender.joinable()) {
            sender.join();
        }
        CoreKernel::TearDown();
    }

    WhenBlocked sender;
};

TEST_F(Signals, KillOfSelfRunsTheHandlerAfterCompletingTheCall) {
    setHandler(USR1, HANDLER);
    U32 esp = cpu->reg[4];
    EXPECT_EQ(call(37, process->id, USR1, 0, 0x7006, 0x8007, 0x6005), 0);  // kill ignores the last three
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);  // completed once, as any call
    ASSERT_TRUE(interpreterPass());
    EXPECT_EQ(cpu->eip, HANDLER);
    EXPECT_EQ(cpu->reg[0], USR1);
    EXPECT_EQ(cpu->reg[1], 0u);
    EXPECT_EQ(cpu->reg[2], 0u);
    U32 sp = cpu->reg[4];
    EXPECT_EQ(sp & 0xF, 0xCu);  // as after a call from 16-byte aligned code
    EXPECT_EQ(memory->readd(sp), 0xFFFF0000u);
    EXPECT_EQ(memory->readd(sp + 4), USR1);
    EXPECT_EQ(memory->readd(sp + 8), 0u);
    U32 ctx = context();
    EXPECT_EQ(ctx, esp - CONTEXT_SIZE);
    struct Field {
        U32 offset;
        U32 value;
    };
    const Field fields[] = {
        {12, 2},                   // no alternate stack
        {28, 0x13},                // ES as the guest sees it
        {36, 0x8007},              // EDI
        {40, 0x7006},              // ESI
        {44, 0x6005},              // EBP
        {48, esp},                 // ESP
        {52, process->id},         // EBX
        {64, 0},                   // EAX: the kill call's own result
        {68, 0xFFFFFFFF},          // trap number of a sent signal
        {76, SYSCALL_EIP + 2},     // EIP after the INT 0x80
        {80, 0x0b},                // CS
        {88, esp},
        {92, 0x13},                // SS
        {96, ctx + 112},           // the x87 state
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(memory->readd(ctx + f.offset), f.value);
    }
    EXPECT_EQ(memory->readw(ctx + 222), 1u);
    EXPECT_EQ(thread->inSignal, 1u);
    cpu->reg[3] = 0xDEAD;  // the handler clobbers registers
    returnFromHandler();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    EXPECT_EQ(cpu->reg[0], 0u);
    EXPECT_EQ(cpu->reg[3], process->id);
    EXPECT_EQ(cpu->reg[7], 0x8007u);
    EXPECT_EQ(cpu->reg[4], esp);
    EXPECT_EQ(thread->inSignal, 0u);
}

TEST_F(Signals, SiginfoNamesTheSendingProcess) {
    setHandler(USR1, HANDLER, K_SA_SIGINFO);
    auto other = makeProcess(process->id);
    other->uid = 1234;
    KThread* otherThread = addThread(other);
    {
        ChangeThread asOther(otherThread);
        EXPECT_EQ(KSystem::kill(static_cast<S32>(process->id), USR1), 0);
    }
    ASSERT_TRUE(thread->runSignals());
    U32 info = cpu->reg[1];
    EXPECT_EQ(memory->readd(cpu->reg[4] + 8), info);
    EXPECT_EQ(cpu->reg[2], context());
    EXPECT_EQ(memory->readd(info), USR1);
    EXPECT_EQ(memory->readd(info + 8), 0u);              // code: sent by a process
    EXPECT_EQ(memory->readd(info + 12), other->id);      // si_pid
    EXPECT_EQ(memory->readd(info + 16), 1234u);          // si_uid
}

// Killing a child ends it inside the kill call, and its end sends SIGCHLD to the caller: the call
// still completes exactly once (EIP 2 past the INT 0x80, EAX 0) whether SIGCHLD is dropped or
// handled, and a handler's frame returns to the instruction after the call.
TEST_F(Signals, KillOfOwnChildCompletesTheCallOnceThenDeliversSigchld) {
    for (bool handled : {false, true}) {
        SCOPED_TRACE(handled ? "SIGCHLD handled" : "SIGCHLD default");
        if (handled) {
            setHandler(K_SIGCHLD, HANDLER);
        }
        auto child = makeProcess(process->id);
        addThread(child);
        EXPECT_EQ(call(37, child->id, K_SIGKILL), 0);
        EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
        EXPECT_TRUE(child->terminated);
        interpreterPass();
        EXPECT_EQ(cpu->eip, handled ? HANDLER : SYSCALL_EIP + 2);
        if (handled) {
            EXPECT_EQ(memory->readd(context() + 76), SYSCALL_EIP + 2);
            EXPECT_EQ(memory->readd(context() + 64), 0u);
            returnFromHandler();
            EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
        }
    }
}

// A wait that ends without sleeping (its deadline already passed) must not stay recorded as the
// thread's wait: a signal sent later would mark the next quick call as interrupted, and the
// dispatcher would issue that completed call a second time.
TEST_F(Signals, ASignalAfterAWaitEndedDoesNotRepeatTheNextCall) {
    setHandler(USR1, HANDLER);
    KThread* other = addThread(process);
    struct Case {
        const char* what;
        U32 number, a1, a2, a3;
        S32 result;
    };
    memory->writeq(DATA, 0);          // a zero timespec
    memory->writeq(DATA + 8, ~U64{0});  // a mask of every signal, for sigtimedwait
    const Case cases[] = {
        {"nanosleep of zero", 162, DATA, 0, 0, 0},
        {"clock_nanosleep of zero", 267, 1, 0, DATA, 0},
        {"sigtimedwait with a zero timeout", 177, DATA + 8, 0, DATA, -K_EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.number == 177) {
            EXPECT_EQ(call(c.number, c.a1, c.a2, c.a3, 8), c.result);
        } else {
            EXPECT_EQ(call(c.number, c.a1, c.a2, c.a3), c.result);
        }
        {
            ChangeThread asOther(other);
            thread->signal(USR1, false);
        }
        EXPECT_EQ(thread->interrupted, 0);
        ASSERT_TRUE(interpreterPass());
        returnFromHandler();
        EXPECT_EQ(call(20), static_cast<S32>(process->id));  // getpid
        EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    }
}

TEST_F(Signals, SigactionValidatesNumbersAndSignal64Works) {
    U32 record = DATA + 0x800;
    memory->writed(record, HANDLER);
    for (U32 bad : {0u, 9u, 19u, 65u, 1000u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call(174, bad, record, 0, 8), -K_EINVAL);
        EXPECT_EQ(call(37, process->id, bad == 9 || bad == 19 ? 65 : bad), bad == 0 ? 0 : -K_EINVAL);
    }
    EXPECT_EQ(call(174, 10, record, 0, 4), -K_EINVAL);  // rt_sigaction wants 8 bytes
    setHandler(64, HANDLER);
    call(37, process->id, 64);
    ASSERT_TRUE(interpreterPass());
    EXPECT_EQ(cpu->eip, HANDLER);
    EXPECT_EQ(cpu->reg[0], 64u);
    // The old action comes back.
    ASSERT_EQ(call(174, 64, 0, DATA + 0x900, 8), 0);
    EXPECT_EQ(memory->readd(DATA + 0x900), HANDLER);
}

TEST_F(Signals, HandlerMaskResetHandAndNoDefer) {
    struct Case {
        U32 flags;
        bool signalBlocked;
        U32 handlerAfter;
    };
    const Case cases[] = {{0, true, HANDLER}, {K_SA_NODEFER, false, HANDLER}, {K_SA_RESETHAND, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        setHandler(USR1, HANDLER, c.flags, signalBit(USR2));
        call(37, process->id, USR1);
        ASSERT_TRUE(interpreterPass());
        EXPECT_EQ(cpu->eip, HANDLER);
        EXPECT_TRUE(thread->inSigMask & signalBit(USR2));
        EXPECT_EQ((thread->inSigMask & signalBit(USR1)) != 0, c.signalBlocked);
        EXPECT_EQ(process->getSigHandler(USR1), c.handlerAfter);
        returnFromHandler();
        EXPECT_EQ(thread->currentSignalMask(), 0u);
    }
}

TEST_F(Signals, NestedHandlersReturnInOrder) {
    setHandler(USR1, HANDLER);
    setHandler(USR2, HANDLER + 0x100);
    call(37, process->id, USR1);
    ASSERT_TRUE(interpreterPass());
    U32 firstContext = context();
    U32 firstEsp = cpu->reg[4];
    cpu->eip = HANDLER + 0x20;  // somewhere inside the first handler
    call(37, process->id, USR2);
    ASSERT_TRUE(interpreterPass());
    EXPECT_EQ(cpu->eip, HANDLER + 0x100);
    EXPECT_EQ(thread->inSignal, 2u);
    EXPECT_LT(context(), firstContext);
    returnFromHandler();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);  // the second kill's INT 0x80, inside the first handler
    EXPECT_EQ(cpu->reg[4], firstEsp);
    returnFromHandler();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    EXPECT_EQ(thread->inSignal, 0u);
}

TEST_F(Signals, AlternateStackCarriesOnStackHandlers) {
    EXPECT_EQ(call(186, 0, DATA + 0x100), 0);
    EXPECT_EQ(memory->readd(DATA + 0x104), 2u);  // SS_DISABLE: none set
    memory->writed(DATA, ALT_STACK);
    memory->writed(DATA + 4, 0);
    memory->writed(DATA + 8, 1024);
    EXPECT_EQ(call(186, DATA, 0), -12);  // below the minimum size
    memory->writed(DATA + 8, ALT_SIZE);
    ASSERT_EQ(call(186, DATA, 0), 0);
    setHandler(USR1, HANDLER, K_SA_ONSTACK);
    call(37, process->id, USR1);
    ASSERT_TRUE(interpreterPass());
    U32 ctx = context();
    EXPECT_EQ(ctx, ALT_STACK + ALT_SIZE - CONTEXT_SIZE);
    EXPECT_EQ(memory->readd(ctx + 8), ALT_STACK);
    EXPECT_EQ(memory->readd(ctx + 12), 0u);  // the interrupted code was not on it
    EXPECT_EQ(memory->readd(ctx + 16), ALT_SIZE);
    // Inside the handler the stack is in use: it reports so and cannot be changed.
    EXPECT_EQ(call(186, 0, DATA + 0x100), 0);
    EXPECT_EQ(memory->readd(DATA + 0x104), 1u);
    EXPECT_EQ(call(186, DATA, 0), -1);
    returnFromHandler();
    EXPECT_EQ(cpu->reg[4], STACK_TOP - 0x100);
}

TEST_F(Signals, RtSigprocmaskDeliversWhatItUnblocksAfterTheCall) {
    setHandler(USR1, HANDLER);
    thread->sigMask = signalBit(USR1);
    thread->queuePendingSignal(USR1);
    memory->writeq(DATA, signalBit(USR1));
    call(175, 1, DATA, DATA + 8, 8);  // SIG_UNBLOCK
    EXPECT_EQ(cpu->eip, HANDLER);
    EXPECT_EQ(memory->readq(DATA + 8), signalBit(USR1));  // the old mask
    returnFromHandler();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    EXPECT_EQ(cpu->reg[0], 0u);
    EXPECT_EQ(call(175, 7, DATA, 0, 8), -K_EINVAL);
}

TEST_F(Signals, ProcessPendingGoesBeforeThreadPendingOfTheSameNumber) {
    setHandler(USR1, HANDLER);
    process->pendingSignals = signalBit(USR1);
    thread->queuePendingSignal(USR1);
    ASSERT_TRUE(thread->runSignals());
    EXPECT_EQ(process->pendingSignals, 0u);
    EXPECT_EQ(thread->pendingSignals, signalBit(USR1));
}

TEST_F(Signals, DefaultActionEndsTheProcessAndTellsTheParent) {
    auto child = makeProcess(process->id);
    KThread* childThread = addThread(child);
    thread->sigMask = ~U64{0};  // keep our SIGCHLD pending where the test sees it
    EXPECT_EQ(call(37, child->id, K_SIGCHLD), 0);  // dropped by default
    {
        ChangeThread asChild(childThread);
        ASSERT_TRUE(childThread->runSignals());
    }
    EXPECT_FALSE(child->terminated);
    EXPECT_EQ(call(37, child->id, USR1), 0);
    {
        ChangeThread asChild(childThread);
        ASSERT_TRUE(childThread->runSignals());
    }
    EXPECT_TRUE(child->terminated);
    EXPECT_EQ(child->exitStatus, USR1);  // a wait status that names the signal
    EXPECT_TRUE(childThread->terminating & 1);
    EXPECT_TRUE((process->pendingSignals | thread->pendingSignals) & signalBit(K_SIGCHLD));
}

TEST_F(Signals, SigtimedwaitReturnsTheSignalAndFillsSiginfo) {
    memory->writeq(DATA, signalBit(USR2));
    memory->writed(DATA + 16, 0);
    memory->writed(DATA + 20, 0);
    EXPECT_EQ(call(177, DATA, DATA + 0x100, DATA + 16, 8), -K_EAGAIN);  // zero timeout
    thread->sigMask = signalBit(USR2);
    call(270, process->id, thread->id, USR2);
    EXPECT_EQ(thread->pendingSignals, signalBit(USR2));
    EXPECT_EQ(call(177, DATA, DATA + 0x100, DATA + 16, 8), static_cast<S32>(USR2));
    EXPECT_EQ(memory->readd(DATA + 0x100), USR2);
    EXPECT_EQ(memory->readd(DATA + 0x108), static_cast<U32>(-6));  // SI_TKILL, as cancellation expects
    EXPECT_EQ(memory->readd(DATA + 0x10C), process->id);
    EXPECT_EQ(thread->pendingSignals, 0u);
    // One sent to the process while every thread blocks it waits on the process.
    call(37, process->id, USR2);
    EXPECT_EQ(process->pendingSignals, signalBit(USR2));
    EXPECT_EQ(call(177, DATA, 0, 0, 8), static_cast<S32>(USR2));
    EXPECT_EQ(process->pendingSignals, 0u);
}

TEST_F(Signals, SigtimedwaitWakesForASignalAndTimesOut) {
    memory->writeq(DATA, signalBit(USR2));
    memory->writed(DATA + 16, 600);  // a bound, never reached
    memory->writed(DATA + 20, 0);
    thread->sigMask = signalBit(USR2);
    sendWhenBlocked(thread.get(), USR2);
    EXPECT_EQ(call(177, DATA, DATA + 0x100, DATA + 16, 8), static_cast<S32>(USR2));
    EXPECT_EQ(memory->readd(DATA + 0x100), USR2);
    EXPECT_EQ(thread->sigWaitMask, 0u);
    memory->writed(DATA + 16, 0);
    memory->writed(DATA + 20, 30'000'000);  // 30 ms
    EXPECT_EQ(call(177, DATA, 0, DATA + 16, 8), -K_EAGAIN);
    // Seconds are signed in the 32-bit form: a negative timeout is refused, not a wait of a century.
    memory->writed(DATA + 16, 0xFFFFFFFF);
    memory->writed(DATA + 20, 0);
    EXPECT_EQ(call(177, DATA, 0, DATA + 16, 8), -K_EINVAL);
}

TEST_F(Signals, SigsuspendRestoresThePreviousMaskEvenWhenEmpty) {
    setHandler(USR1, HANDLER);
    for (U64 previous : {U64{0}, signalBit(USR2) | signalBit(63)}) {
        SCOPED_TRACE(previous);
        thread->sigMask = previous;
        memory->writeq(DATA, signalBit(USR2) | signalBit(5));  // the temporary mask
        sendWhenBlocked(thread.get(), USR1);
        call(179, DATA, 8);
        sender.join();
        EXPECT_EQ(cpu->eip, SYSCALL_EIP);  // interrupted: nothing stored
        EXPECT_EQ(cpu->reg[0], 179u);
        ASSERT_TRUE(thread->runSignals());  // the run loop's delivery
        EXPECT_EQ(cpu->eip, HANDLER);
        returnFromHandler();
        EXPECT_EQ(thread->sigMask, previous);
        EXPECT_EQ(callHere(179, DATA, 8), -K_EINTR);
        EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
        EXPECT_EQ(thread->sigMask, previous);
    }
}

// The call stays at its INT 0x80 for the handler; issued again after the handler it answers
// EINTR with what was left, as Linux does for the sleeps whatever SA_RESTART says.
TEST_F(Signals, SleepIsInterruptedBySignalAndAnswersEintrAfterTheHandler) {
    setHandler(USR1, HANDLER, 0x10000000);  // SA_RESTART changes nothing for a sleep
    memory->writed(DATA, 600);  // 10 minutes, cut short by the signal
    memory->writed(DATA + 4, 0);
    sendWhenBlocked(thread.get(), USR1);
    call(162, DATA, DATA + 16);
    sender.join();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
    EXPECT_EQ(cpu->reg[0], 162u);
    EXPECT_NE(thread->sleepStartTime, 0u);
    ASSERT_TRUE(thread->runSignals());
    EXPECT_EQ(thread->sleepStartTime, 0u);  // a sleep inside the handler starts afresh
    returnFromHandler();
    EXPECT_EQ(callHere(162, DATA, DATA + 16), -K_EINTR);
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    U32 leftSeconds = memory->readd(DATA + 16);
    EXPECT_GE(leftSeconds, 540u);  // cut short once it slept: well within a minute, whatever the load
    EXPECT_LE(leftSeconds, 600u);
    EXPECT_EQ(thread->sleepStartTime, 0u);
    // A later sleep is a new one.
    memory->writed(DATA, 0);
    EXPECT_EQ(call(162, DATA, 0), 0);
}

// A thread blocked on a host descriptor (a named pipe's read) is blocked in the kernel like any
// other: its wait is recorded while it polls, and a signal ends the wait for the handler.
TEST_F(Signals, ASignalInterruptsAWaitOnAHostDescriptor) {
    setHandler(USR1, HANDLER);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::atomic<bool> recorded{false}, returned{false};
    std::thread signaller([&] {
        recorded = waitUntilBlocked(thread.get(), returned);
        thread->signal(USR1, false);
        // A wait the signal could not end is ended by data, so that the test fails, not hangs; a
        // minute is far beyond any load.
        for (int i = 0; i < 60000 && !returned; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!returned) {
            EXPECT_EQ(write(ends[1], "x", 1), 1);
        }
    });
    S32 result = thread->hostWait.waitFor(thread.get(), ends[0], POLLIN);
    returned = true;
    signaller.join();
    EXPECT_TRUE(recorded);
    EXPECT_EQ(result, K_WAIT_INTERRUPTED);
    EXPECT_EQ(thread->interrupted, 0);
    EXPECT_EQ(thread->waitingCond, nullptr);
    EXPECT_EQ(thread->pendingSignals, signalBit(USR1));  // delivered before the call is reissued
    close(ends[0]);
    close(ends[1]);
}

TEST_F(Signals, SleepEndsWhenTheThreadIsTerminated) {
    memory->writed(DATA, 5);
    memory->writed(DATA + 4, 0);
    sender = WhenBlocked(thread.get(), [this] {
        std::unique_lock<std::mutex> lock(thread->sleepCond->mutex);
        thread->terminating.fetch_or(1);
        thread->sleepCond->signalAll();
    });
    call(162, DATA, 0);
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
}

TEST_F(Signals, AbsoluteSleepsOnBothClocks) {
    for (U32 clock : {0u, 1u}) {
        SCOPED_TRACE(clock);
        // Taken first: however long the set-up stalls, the sleep ends no earlier than 20 ms after it.
        auto before = std::chrono::steady_clock::now();
        U64 now = clock == 0 ? KSystem::getSystemTimeAsMicroSeconds() : KSystem::getMicroCounter();
        U64 target = now + 20'000;  // 20 ms ahead
        memory->writed(DATA, static_cast<U32>(target / 1'000'000));
        memory->writed(DATA + 4, static_cast<U32>(target % 1'000'000) * 1000);
        EXPECT_EQ(call(267, clock, 1, DATA, 0), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
        // A deadline in the past returns at once.
        EXPECT_EQ(call(267, clock, 1, DATA, 0), 0);
    }
    EXPECT_EQ(call(267, 3, 0, DATA, 0), -K_EINVAL);
    EXPECT_EQ(call(267, 99, 0, DATA, 0), -K_EINVAL);
}

}  // namespace
