// Ptrace on a child and on a thread that is not running: the stop reported once to the tracer,
// memory and debug-register requests, the debug trap of a traced thread, resume and kill.

#include "emulation/cpu/common/cpukernel.h"
#include "tests/kernel/process/processkernel.h"

namespace {

constexpr U32 STATUS = CoreKernel::DATA + 0x120;
constexpr U32 PEEKED = CoreKernel::DATA + 0x60;

TEST_F(ProcessKernel, PtraceAttachPeekPokeAndKill) {
    // The child blocks in a futex wait that nothing wakes, so the tracer changes a thread that
    // does not run, as a tracee in its stop would not.
    code(CODE, join({int80(), waitInKernel(DATA + 0x70), spin()}));
    S32 child = fork();
    ASSERT_GT(child, 0);
    U32 tid = static_cast<U32>(child) + 1;
    std::shared_ptr<KProcess> traced = KSystem::getProcess(child);
    ASSERT_TRUE(waitFor([&] {
        bool blocked = false;
        traced->iterateThreads([&](KThread* t) {
            std::scoped_lock lock(t->waitingCondSync);
            blocked = t->waitingCond != nullptr;
            return false;
        });
        return blocked;
    }));
    ASSERT_EQ(call(26, 16, tid, 0, 0), 0);  // ATTACH
    EXPECT_EQ(waitpid(-1, STATUS, 1), static_cast<S32>(tid));
    EXPECT_EQ(memory->readd(STATUS), 0x137Fu);
    EXPECT_EQ(waitpid(-1, STATUS, 1), 0);  // reported once

    EXPECT_EQ(call(26, 5, tid, DATA + 0x50, 0x1234), 0);  // POKEDATA into the child's copy
    EXPECT_EQ(memory->readd(DATA + 0x50), 0u);
    EXPECT_EQ(call(26, 2, tid, DATA + 0x50, 0), 0x1234);   // PEEKDATA, the word as result
    EXPECT_EQ(call(26, 2, tid, DATA + 0x50, PEEKED), 0);   // ... or stored at data
    EXPECT_EQ(memory->readd(PEEKED), 0x1234u);
    EXPECT_EQ(call(26, 2, tid, DATA + 0x50, 0x1000), -14);
    EXPECT_EQ(call(26, 1, tid, 0x1000, 0), -5);
    EXPECT_EQ(call(26, 4, tid, 0x1000, 1), -5);
    EXPECT_EQ(call(26, 0x4200, tid, 0, 0), 0);
    EXPECT_EQ(call(26, 99, tid, 0, 0), -22);
    EXPECT_EQ(call(26, 2, 9999, DATA, 0), -3);
    EXPECT_EQ(call(26, 16, 9999, 0, 0), -3);

    EXPECT_EQ(call(26, 8, tid, 0, 0), 0);  // KILL
    // The tracer reaps the traced process's end, answered under the id it asked for.
    EXPECT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), K_SIGKILL);
}

// A guest tracer knows its tracee by the id fork answered, a process id: it names the process's
// thread for ptrace, and waitpid by it reports that thread's stops and the end under that id.
TEST_F(ProcessKernel, PtraceAndWaitByTheProcessIdOfTheTracee) {
    code(CODE, join({int80(), waitInKernel(DATA + 0x70), spin()}));
    S32 child = fork();
    ASSERT_GT(child, 0);
    U32 pid = static_cast<U32>(child);
    std::shared_ptr<KProcess> traced = KSystem::getProcess(pid);
    KThread* tracee = traced->getThreadById(pid + 1);
    ASSERT_NE(tracee, nullptr);
    // As above, the tracer changes a thread that sleeps in its futex wait, not one that runs.
    ASSERT_TRUE(waitFor([&] {
        std::scoped_lock lock(tracee->waitingCondSync);
        return tracee->waitingCond != nullptr;
    }));
    ASSERT_EQ(call(26, 16, pid, 0, 0), 0);  // ATTACH by the process id
    EXPECT_EQ(tracee->ptraceAttached, 1);
    EXPECT_EQ(traced->tracedThreadId.load(), tracee->id);
    EXPECT_EQ(waitpid(child, STATUS, 1), child);
    EXPECT_EQ(memory->readd(STATUS), 0x137Fu);
    EXPECT_EQ(waitpid(child, STATUS, 1), 0);  // reported once
    EXPECT_EQ(call(26, 6, pid, 280, 1), 0);  // POKEUSER DR7 of that thread
    EXPECT_EQ(tracee->debugRegisters[7], 1u);
    EXPECT_EQ(call(26, 8, pid, 0, 0), 0);  // KILL
    EXPECT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), K_SIGKILL);
}

// The CPU core's debug trap reaches the kernel: a stop for a traced thread, else SIGTRAP, and the
// end of the emulator when there is no handler.
TEST_F(ProcessKernel, TheCpuDebugTrapStopsATracedThread) {
    KThread* tracee = addThread(process);
    ASSERT_EQ(call(26, 16, tracee->id, 0, 0), 0);
    ASSERT_EQ(waitpid(tracee->id, STATUS, 1), static_cast<S32>(tracee->id));
    ASSERT_EQ(call(26, 9, tracee->id, 0, 0), 0);  // SINGLESTEP
    EXPECT_EQ((tracee->stopped.load() & K_STOPPED_BY_PTRACE), 0);
    ::signalDebugTrap(tracee->cpu.get(), 2, 0x4000);  // what the CPU does after the stepped op
    EXPECT_EQ((tracee->stopped.load() & K_STOPPED_BY_PTRACE), 1);
    EXPECT_EQ(tracee->ptraceSingleStep, 0);
    EXPECT_EQ(tracee->debugRegisters[6], 0x4000u);
    EXPECT_EQ(tracee->cpu->flags & 0x100, 0u);
    ASSERT_EQ(waitpid(-1, STATUS, 1), static_cast<S32>(tracee->id));
    EXPECT_EQ(memory->readd(STATUS), 0x57Fu);
    EXPECT_EQ(call(26, 17, tracee->id, 0, 0), 0);  // DETACH: the next trap is the thread's own
    EXPECT_DEATH(::signalDebugTrap(tracee->cpu.get(), 2, 0x4000), "Debug trap but no signal handler set up for it");
}

TEST_F(ProcessKernel, PtraceUserAreaDebugRegisters) {
    KThread* tracee = addThread(process);
    struct Case {
        U32 offset;
        U32 index;  // 8: not a usable debug register
    };
    const Case cases[] = {{252, 0}, {256, 1}, {260, 2}, {264, 3}, {276, 6}, {280, 7}, {848, 0}, {904, 7},
                          {268, 8}, {272, 8}, {849, 8}, {250, 8}, {284, 8}, {880, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        S32 poked = call(26, 6, tracee->id, c.offset, 0x100 + c.offset);
        if (c.index == 8) {
            EXPECT_EQ(poked, -5);
            EXPECT_EQ(call(26, 3, tracee->id, c.offset, 0), -5);
            continue;
        }
        EXPECT_EQ(poked, 0);
        EXPECT_EQ(tracee->debugRegisters[c.index], 0x100 + c.offset);
        EXPECT_EQ(call(26, 3, tracee->id, c.offset, 0), static_cast<S32>(0x100 + c.offset));
    }
}

TEST_F(ProcessKernel, DebugTrapOfATracedThreadStopsItUntilContinued) {
    KThread* tracee = addThread(process);
    ASSERT_EQ(call(26, 16, tracee->id, 0, 0), 0);
    ASSERT_EQ(waitpid(tracee->id, STATUS, 1), static_cast<S32>(tracee->id));
    EXPECT_EQ(call(26, 6, tracee->id, 252, CODE + 0x40), 0);  // DR0
    EXPECT_EQ(call(26, 6, tracee->id, 280, 1), 0);            // DR7: breakpoint 0 on execution
    ASSERT_EQ(call(26, 7, tracee->id, 0, 0), 0);              // CONT
    EXPECT_EQ((tracee->stopped.load() & K_STOPPED_BY_PTRACE), 0);
    tracee->cpu->flags |= 0x100;
    tracee->signalDebugTrap(4, 1);
    EXPECT_EQ(tracee->debugRegisters[6], 1u);
    EXPECT_EQ(tracee->cpu->flags & 0x100, 0u);  // TF cleared at the stop
    ASSERT_EQ(waitpid(-1, STATUS, 1), static_cast<S32>(tracee->id));
    EXPECT_EQ(memory->readd(STATUS), 0x57Fu);  // stopped by SIGTRAP
    std::thread held([tracee] {
        ChangeThread running(tracee);
        tracee->waitWhileStopped();
    });
    EXPECT_EQ(call(26, 9, tracee->id, 0, 0), 0);  // SINGLESTEP resumes with TF set
    held.join();
    EXPECT_EQ(tracee->cpu->flags & 0x100, 0x100u);
    EXPECT_EQ(call(26, 17, tracee->id, 0, 0), 0);  // DETACH
    EXPECT_EQ(tracee->cpu->flags & 0x100, 0u);
    EXPECT_EQ(process->tracerId.load(), 0u);
    EXPECT_EQ(waitpid(tracee->id, STATUS, 1), -10);
}

// An execute breakpoint traps once per arrival: the thread, going on, runs the instruction it
// stopped at (the resume flag) and traps there again only when it comes back; disarming drops
// the flag.
TEST_F(ProcessKernel, AnExecuteBreakpointLetsTheStoppedInstructionRun) {
    KThread* tracee = addThread(process);
    CPU* traced = tracee->cpu.get();
    traced->setSeg(CS, 0, 0x0f);
    traced->eip = CODE + 0x40;
    ASSERT_EQ(call(26, 16, tracee->id, 0, 0), 0);
    ASSERT_EQ(waitpid(tracee->id, STATUS, 1), static_cast<S32>(tracee->id));
    EXPECT_EQ(call(26, 6, tracee->id, 252, CODE + 0x40), 0);  // DR0
    EXPECT_EQ(call(26, 6, tracee->id, 280, 1), 0);            // DR7
    ASSERT_EQ(call(26, 7, tracee->id, 0, 0), 0);
    {
        ChangeThread running(tracee);
        EXPECT_FALSE(traced->startDebugInstruction());  // the trap: a stop
        EXPECT_EQ((tracee->stopped.load() & K_STOPPED_BY_PTRACE), 1);
        EXPECT_EQ(traced->flags & RESUME_FLAG, RESUME_FLAG);
        ASSERT_EQ(call(26, 7, tracee->id, 0, 0), 0);
        EXPECT_TRUE(traced->startDebugInstruction());  // runs, spending the flag
        EXPECT_EQ(traced->flags & RESUME_FLAG, 0u);
        EXPECT_FALSE(traced->startDebugInstruction());  // back at the address: traps again
        ASSERT_EQ(call(26, 7, tracee->id, 0, 0), 0);
    }
    EXPECT_EQ(call(26, 6, tracee->id, 280, 0), 0);  // disarmed: nothing left to pass over
    EXPECT_EQ(traced->flags & RESUME_FLAG, 0u);
    EXPECT_EQ(call(26, 17, tracee->id, 0, 0), 0);
}

}  // namespace
