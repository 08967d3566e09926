// The system-call door: unknown numbers, terminating threads, the restart protocol, kernel time.

#include "support/testkernel/testcpu.h"
#include "tests/kernel/core/corekernel.h"

TEST_CPU_ALLOCATOR

namespace {

constexpr U32 ENOSYS_RESULT = static_cast<U32>(-38);

TEST_F(CoreKernel, UnknownAndEmptyNumbersAnswerEnosysAndAdvance) {
    for (U32 number : {2u, 440u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(number);
        call(number);
        EXPECT_EQ(cpu->reg[0], ENOSYS_RESULT);
        EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    }
    EXPECT_EQ(syscallFunc(440), nullptr);
    EXPECT_NE(syscallFunc(20), nullptr);
}

TEST_F(CoreKernel, ResultGoesToEaxAndEipAdvances) {
    EXPECT_EQ(call(20), static_cast<S32>(process->id));
    EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
    EXPECT_EQ(call(224), static_cast<S32>(thread->id));
}

// The direct socket number hands the whole type on: its high bits ask for a non-blocking
// socket and a close-on-exec descriptor, as through socketcall.
TEST_F(CoreKernel, DirectSocketCallKeepsTheTypeFlags) {
    constexpr U32 AF_UNIX_DOMAIN = 1, STREAM = 1, NONBLOCK = 0x800, CLOEXEC = 0x80000;
    S32 fd = call(359, AF_UNIX_DOMAIN, STREAM | NONBLOCK | CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(call(221, fd, 1), 1);                    // F_GETFD: close-on-exec
    EXPECT_EQ(call(221, fd, 3) & NONBLOCK, NONBLOCK);  // F_GETFL: non-blocking
    EXPECT_EQ(call(6, fd), 0);
}

TEST_F(CoreKernel, TerminatingThreadMakesNoCall) {
    thread->terminating.fetch_or(1);
    EXPECT_EQ(call(20), 20);  // EAX still holds the number
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
}

TEST_F(CoreKernel, UnacknowledgedInterruptionRestartsTheCall) {
    thread->interrupted = 1;
    EXPECT_EQ(call(20), 20);
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
    EXPECT_EQ(thread->interrupted, 0);
    EXPECT_EQ(call(20), static_cast<S32>(process->id));
}

TEST_F(CoreKernel, PendingSignalRunsBeforeTheCallWhichIsReissuedAfter) {
    setHandler(10, HANDLER);
    thread->queuePendingSignal(10);
    call(20);
    EXPECT_EQ(cpu->eip, HANDLER);
    EXPECT_EQ(cpu->reg[0], 10u);
    returnFromHandler();
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
    EXPECT_EQ(cpu->reg[0], 20u);  // the call number, so the INT 0x80 makes the call again
    EXPECT_EQ(callHere(20), static_cast<S32>(process->id));
}

TEST_F(CoreKernel, BlockedPendingSignalLetsTheCallProceed) {
    setHandler(10, HANDLER);
    thread->sigMask = signalBit(10);
    thread->queuePendingSignal(10);
    EXPECT_EQ(call(20), static_cast<S32>(process->id));
    EXPECT_EQ(thread->pendingSignals, signalBit(10));
}

// Memory the guest cannot give fails the call that reads or writes it, as Linux's copies from
// and to user memory do: no SIGSEGV reaches the guest (not even with a handler installed), the
// emulator lives on, and the thread's next call works.
TEST_F(CoreKernel, MemoryTheGuestCannotGiveFailsTheCallWithEfault) {
    constexpr U32 UNMAPPED = 0x10, READ_ONLY = DATA + 0x1000, PROT_READ = 1;
    ASSERT_EQ(call(125, READ_ONLY, 0x1000, PROT_READ), 0);
    setHandler(11, HANDLER);
    struct Case {
        const char* name;
        U32 number, a1, a2 = 0, a3 = 0, a4 = 0;
    } cases[] = {
        {"uname into an unmapped page", 122, UNMAPPED},
        {"uname into a read-only page", 122, READ_ONLY},
        {"gettimeofday", 78, UNMAPPED},
        {"time", 13, READ_ONLY},
        {"rt_sigaction reading the new action", 174, 10, UNMAPPED, 0, 8},
        {"rt_sigaction writing the old action", 174, 10, 0, READ_ONLY, 8},
        {"stat64 of a null path", 195, 0, DATA},
        {"nanosleep", 162, UNMAPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.number, c.a1, c.a2, c.a3, c.a4), -14);
        EXPECT_EQ(cpu->eip, SYSCALL_EIP + 2);
        EXPECT_EQ(thread->pendingSignals, 0u);
    }
    EXPECT_EQ(call(20), static_cast<S32>(process->id));
}

}  // namespace
