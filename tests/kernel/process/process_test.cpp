// Process creation and waiting on real guest children: fork copies memory copy-on-write and the
// descriptor table, vfork holds the parent, clone threads share memory and take their TLS entry,
// and waitpid reports and reaps with the Linux status encodings.

#include <atomic>
#include <set>

#include "tests/kernel/process/processkernel.h"
#include "kernel/loader/kprogram.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 PIPE_FDS = CoreKernel::DATA + 0x100;
constexpr U32 STATUS = CoreKernel::DATA + 0x120;
constexpr U32 RECEIVED = CoreKernel::DATA + 0x140;
constexpr U32 CHILD_TID = CoreKernel::DATA + 0x40;

TEST_F(ProcessKernel, ForkCopiesMemoryAndDescriptorsAndTheChildSeesZero) {
    ASSERT_EQ(call(331, PIPE_FDS, 0), 0);
    U32 readEnd = memory->readd(PIPE_FDS);
    U32 writeEnd = memory->readd(PIPE_FDS + 4);
    memory->writed(DATA, 1);
    // Child: DATA+4 = its result, DATA+8 = the word at the child-tid address, DATA = 2, then the
    // three words go through the inherited pipe and the child exits with 7.
    code(CODE, join({int80(), {0xA3}, le(DATA + 4), {0xA1}, le(CHILD_TID), {0xA3}, le(DATA + 8), store(DATA, 2),
                     {0xB8}, le(4), {0xBB}, le(writeEnd), {0xB9}, le(DATA), {0xBA}, le(12), int80(),
                     syscall1(252, 7)}));
    S32 child = fork(CHILD_TID);
    ASSERT_GT(child, 0);
    // The child's SIGCHLD may cut the read short before it starts; the guest issues it again.
    ASSERT_EQ(callUntilDone(3, readEnd, RECEIVED, 12), 12);
    EXPECT_EQ(memory->readd(RECEIVED), 2u);
    EXPECT_EQ(memory->readd(RECEIVED + 4), 0u);                                  // fork's result in the child
    EXPECT_EQ(memory->readd(RECEIVED + 8), static_cast<U32>(child) + 1);        // its thread id, written in its copy
    EXPECT_EQ(memory->readd(DATA), 1u);                                          // the parent's page stays its own
    EXPECT_EQ(memory->readd(CHILD_TID), 0u);
    ASSERT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), 0x700u);
    EXPECT_EQ(KSystem::getProcess(child), nullptr);  // reaped
    EXPECT_EQ(waitpid(child, STATUS, 0), -10);
}

TEST_F(ProcessKernel, WaitStatusesSelectionAndNoHang) {
    code(CODE, join({int80(), spin()}));
    S32 spinning = fork();
    ASSERT_GT(spinning, 0);
    memory->writed(STATUS, 0xDEAD);
    EXPECT_EQ(waitpid(-1, STATUS, 1), 0);  // WNOHANG, nothing ended
    EXPECT_EQ(memory->readd(STATUS), 0xDEADu);
    EXPECT_EQ(call(114, spinning, STATUS, 1, 0), 0);         // wait4 alike
    EXPECT_EQ(waitpid(process->id, STATUS, 0), -10);         // not a child
    EXPECT_EQ(waitpid(9999, STATUS, 0), -10);

    // Killed by a signal: reapable with the signal in the status, and the parent hears SIGCHLD.
    thread->sigMask = signalBit(K_SIGCHLD);
    ASSERT_EQ(call(37, spinning, K_SIGKILL), 0);
    ASSERT_EQ(waitpid(-1, STATUS, 0), spinning);
    EXPECT_EQ(memory->readd(STATUS), K_SIGKILL);
    EXPECT_TRUE((process->pendingSignals | thread->pendingSignals) & signalBit(K_SIGCHLD));

    // Only the low byte of an exit code counts.
    code(CODE, join({int80(), syscall1(252, 0x1FF)}));
    S32 exited = fork();
    ASSERT_EQ(waitpid(exited, STATUS, 0), exited);
    EXPECT_EQ(memory->readd(STATUS), 0xFF00u);
    EXPECT_EQ(waitpid(-1, STATUS, 1), -10);  // no children left
}

TEST_F(ProcessKernel, WaitByProcessGroup) {
    // The child moves into a group of its own, then spins.
    code(CODE, join({int80(), {0xB8}, le(57), {0xBB}, le(0), {0xB9}, le(0), int80(), spin()}));
    S32 child = fork();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitFor([&] { return KSystem::getpgid(child) == child; }));
    EXPECT_EQ(waitpid(0, STATUS, 1), -10);                       // none left in the caller's group
    EXPECT_EQ(waitpid(-child, STATUS, 1), 0);  // its own group: running
    ASSERT_EQ(call(37, child, K_SIGKILL), 0);
    EXPECT_EQ(waitpid(-child, STATUS, 0), child);
}

TEST_F(ProcessKernel, ManyChildrenAreEachReapedOnce) {
    constexpr int CHILDREN = 16;
    code(CODE, join({int80(), syscall1(252, 9)}));
    std::set<S32> children;
    for (int i = 0; i < CHILDREN; i++) {
        S32 child = fork();
        ASSERT_GT(child, 0);
        children.insert(child);
    }
    EXPECT_EQ(KSystem::getProcessCount(), CHILDREN + 1u);
    std::set<S32> reaped;
    for (int i = 0; i < CHILDREN; i++) {
        S32 child = waitpid(-1, STATUS, 0);
        ASSERT_GT(child, 0) << i << " table " << KSystem::getProcessCount();
        EXPECT_EQ(memory->readd(STATUS), 0x900u);
        reaped.insert(child);
    }
    EXPECT_EQ(reaped, children);
    EXPECT_EQ(waitpid(-1, STATUS, 0), -10);
}

TEST_F(ProcessKernel, VforkHoldsTheParentUntilTheChildExits) {
    constexpr U32 SLEEP = DATA + 0x200;
    memory->writed(SLEEP, 0);
    memory->writed(SLEEP + 4, 30000000);  // 30 ms
    // The child stores, sleeps, then exits with 4.
    code(CODE, join({int80(), store(DATA, 5), {0xB8}, le(162), {0xBB}, le(SLEEP), {0xB9}, le(0), int80(),
                     syscall1(252, 4)}));
    S32 child = callUntilDone(190);
    ASSERT_GT(child, 0);
    std::shared_ptr<KProcess> record = KSystem::getProcess(child);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->terminated);  // the parent came back only after the child's end
    EXPECT_EQ(memory->readd(DATA), 0u);  // vfork works on a copy of the address space here
    ASSERT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), 0x400u);
}

TEST_F(ProcessKernel, VforkIgnoresSpuriousWakesAndSignals) {
    constexpr U32 SLEEP = DATA + 0x200;
    memory->writed(SLEEP, 0);
    memory->writed(SLEEP + 4, 60000000);  // 60 ms
    code(CODE, join({int80(), {0xB8}, le(162), {0xBB}, le(SLEEP), {0xB9}, le(0), int80(), syscall1(252, 6)}));
    thread->sigMask = ~U64{0};  // the parent's signals wait; its wait is still woken by them
    std::atomic<bool> returned{false};
    std::thread disturber([&] {
        std::shared_ptr<KProcess> child;
        while (!returned) {
            if (!child) {
                child = KSystem::getProcess(process->id + 2);  // the next id after the parent's thread
            } else {
                {
                    std::unique_lock<std::mutex> lock(child->exitOrExecCond->mutex);
                    child->exitOrExecCond->signalAll();
                }
                KSystem::kill(static_cast<S32>(process->id), K_SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    S32 child = call(190);
    returned = true;
    disturber.join();
    ASSERT_EQ(child, static_cast<S32>(process->id + 2));
    EXPECT_TRUE(KSystem::getProcess(child)->terminated);
    thread->pendingSignals = 0;
    process->pendingSignals = 0;
    ASSERT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), 0x600u);
}

TEST_F(ProcessKernel, VforkReturnsWhenTheChildReplacesItsProgram) {
    code(CODE, join({int80(), spin()}));
    U32 childId = process->id + 2;  // the next id after the parent's thread
    std::thread execer([childId] {
        waitFor([childId] { return KSystem::getProcess(childId) != nullptr; });
        // What execve leaves behind: a new program record, then the wake of the vfork parent.
        std::shared_ptr<KProcess> child = KSystem::getProcess(childId);
        KProgram::set(childId, std::make_shared<KProgram>());
        std::unique_lock<std::mutex> lock(child->exitOrExecCond->mutex);
        child->exitOrExecCond->signalAll();
    });
    S32 child = call(190);
    execer.join();
    ASSERT_EQ(child, static_cast<S32>(childId));
    EXPECT_FALSE(KSystem::getProcess(childId)->terminated);
    thread->sigMask = signalBit(K_SIGCHLD);
    ASSERT_EQ(call(37, child, K_SIGKILL), 0);
    EXPECT_EQ(waitpid(child, STATUS, 0), child);
}

TEST_F(ProcessKernel, SpawnOverTheSharedAddressSpace) {
    constexpr U32 STACK = DATA + 0x1000;
    constexpr U32 ENTRY = CODE + 0x200;
    memory->writed(STACK + 8, ENTRY);
    code(ENTRY, join({store(DATA + 0x10, 0x55), syscall1(252, 3)}));
    S32 child = callUntilDone(120, 0x4111, STACK);  // CLONE_VM | CLONE_VFORK | SIGCHLD
    ASSERT_GT(child, 0);
    EXPECT_EQ(memory->readd(DATA + 0x10), 0x55u);  // stored through the parent's own pages
    ASSERT_EQ(waitpid(child, STATUS, 0), child);
    EXPECT_EQ(memory->readd(STATUS), 0x300u);
    EXPECT_EQ(memory->readd(DATA + 0x10), 0x55u);  // the child's end leaves the memory alone
}

TEST_F(ProcessKernel, CloneThreadSharesMemoryAndTakesItsTlsEntry) {
    constexpr U32 STACK = DATA + 0x1000;
    constexpr U32 ENTRY = CODE + 0x300;
    constexpr U32 TLS = DATA + 0x200;
    constexpr U32 TLS_BASE = DATA + 0x3000;
    constexpr U32 PARENT_TID = DATA + 0x30;
    constexpr U32 CLEAR_TID = DATA + 0x34;
    memory->writed(TLS_BASE, 0xABCD);
    memory->writed(TLS, 12);
    memory->writed(TLS + 4, TLS_BASE);
    memory->writed(TLS + 8, 0xFFFFF);
    memory->writed(TLS + 12, 0x51);
    memory->writed(STACK + 8, ENTRY);
    memory->writed(CLEAR_TID, 0x77);
    // The thread reads gs:[0] into shared memory and leaves with exit.
    code(ENTRY, join({{0x65, 0xA1}, le(0), {0xA3}, le(DATA + 0x20), syscall1(1, 0)}));
    S32 tid = call(120, 0x003D0F00 | 0x11, STACK, PARENT_TID, TLS, CLEAR_TID);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(memory->readd(PARENT_TID), static_cast<U32>(tid));
    ASSERT_TRUE(waitFor([&] { return process->getThreadCount() == 1; }));
    EXPECT_EQ(memory->readd(DATA + 0x20), 0xABCDu);
    EXPECT_EQ(memory->readd(CLEAR_TID), 0u);  // cleared at the thread's exit
    EXPECT_FALSE(process->terminated);
}

TEST_F(ProcessKernel, UnsupportedFlagsStopTheEmulator) {
    EXPECT_DEATH(call(120, 0x400 | 0x11), "KProcess::clone - unhandled flag 0x400");
    EXPECT_DEATH(call(120, 0x00350F00), "sys_clone does not implement flags: 350F00");
}

TEST_F(ProcessKernel, ASignalInterruptsABlockedWait) {
    code(CODE, join({int80(), spin()}));
    S32 child = fork();
    ASSERT_GT(child, 0);
    setHandler(K_SIGUSR1, HANDLER);
    std::thread sender([this] {
        waitFor([this] {
            std::scoped_lock lock(thread->waitingCondSync);
            return thread->waitingCond != nullptr;
        });
        KSystem::kill(static_cast<S32>(process->id), K_SIGUSR1);
    });
    cpu->eip = SYSCALL_EIP;
    cpu->reg[0] = 7;
    cpu->reg[3] = static_cast<U32>(-1);
    cpu->reg[1] = STATUS;
    cpu->reg[2] = 0;
    ksyscall(cpu, 2);
    sender.join();
    EXPECT_EQ(cpu->reg[0], 7u);  // nothing stored: the call is issued again after the handler
    EXPECT_EQ(cpu->eip, SYSCALL_EIP);
    thread->sigMask = ~U64{0};
    thread->pendingSignals = 0;
    process->pendingSignals = 0;
    ASSERT_EQ(call(37, child, K_SIGKILL), 0);
    EXPECT_EQ(waitpid(child, STATUS, 0), child);
}

}  // namespace
