#ifndef ZEMBREL_TESTS_KERNEL_CORE_COREKERNEL_H
#define ZEMBREL_TESTS_KERNEL_CORE_COREKERNEL_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksyscall.h"
#include "kernel/syscalls/kernelcalls.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"

// A published guest process with one thread over the real guest memory, the thread running on
// the test's host thread. System calls go through the real dispatcher as INT 0x80 at SYSCALL_EIP
// would send them; the CPU runs no code, so a signal handler "runs" by the test reading its frame
// and returning through the trampoline with returnFromHandler.
class CoreKernel : public ::testing::Test {
public:
    static constexpr U32 SYSCALL_EIP = 0x08048000;
    static constexpr U32 DATA = 0x20000000;
    static constexpr U32 DATA_SIZE = 0x10000;
    static constexpr U32 STACK_TOP = 0xB0000000;
    static constexpr U32 STACK_SIZE = 0x40000;
    static constexpr U32 HANDLER = 0x08049000;

    void SetUp() override {
        KSystem::init();
        installKernelServices();
        process = makeProcess(0);
        thread = makeThread(process);
        running = std::make_unique<ChangeThread>(thread.get());
        cpu = thread->cpu.get();
        memory = process->memory.get();
        map(process.get(), DATA, DATA_SIZE);
        map(process.get(), STACK_TOP - STACK_SIZE, STACK_SIZE);
        cpu->stackMask = 0xFFFFFFFF;
        cpu->stackNotMask = 0;
        cpu->setIsBig(1);
        cpu->setSeg(CS, 0, 0x0f);
        for (U32 segment : {ES, SS, DS}) {
            cpu->setSeg(segment, 0, 0x17);
        }
        cpu->reg[4] = STACK_TOP - 0x100;
    }

    void TearDown() override {
        running.reset();
        for (auto& extra : threads) {
            extra->process->removeThread(extra.get());
        }
        threads.clear();
        process->removeThread(thread.get());
        thread.reset();
        KSystem::init();
        KSystem::monotonicSource = nullptr;
        KSystem::cpuTimesSource = nullptr;
        KSystem::wallClockSource = nullptr;
        cpuKernel() = CPUKernel();
    }

    static std::shared_ptr<KProcess> makeProcess(U32 parent) {
        U32 pid = KSystem::getNextThreadId();
        auto created = std::make_shared<KProcess>(pid);
        created->memory = KMemory::create(created.get());
        created->parentId = parent;
        KSystem::publishPreparedProcess(pid, created);
        return created;
    }

    static std::unique_ptr<KThread> makeThread(const std::shared_ptr<KProcess>& owner) {
        auto created = std::make_unique<KThread>(KSystem::getNextThreadId(), owner);
        owner->addThread(created.get());
        CPU* c = created->cpu.get();
        c->stackMask = 0xFFFFFFFF;
        c->setIsBig(1);
        return created;
    }

    // A second thread of a process that the fixture removes at the end.
    KThread* addThread(const std::shared_ptr<KProcess>& owner) {
        threads.push_back(makeThread(owner));
        return threads.back().get();
    }

    static void map(KProcess* owner, U32 address, U32 length) {
        getMemData(owner->memory.get())
            ->allocPages(address >> 12, (length + 0xFFF) >> 12, PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE, 0, nullptr);
    }

    // Issues a system call from SYSCALL_EIP; answers EAX afterwards.
    S32 call(U32 number, U32 a1 = 0, U32 a2 = 0, U32 a3 = 0, U32 a4 = 0, U32 a5 = 0, U32 a6 = 0) {
        cpu->eip = SYSCALL_EIP;
        return callHere(number, a1, a2, a3, a4, a5, a6);
    }

    // The same at the current EIP (a call reissued after a handler).
    S32 callHere(U32 number, U32 a1 = 0, U32 a2 = 0, U32 a3 = 0, U32 a4 = 0, U32 a5 = 0, U32 a6 = 0) {
        return callOn(thread.get(), number, a1, a2, a3, a4, a5, a6);
    }

    // A system call of any guest thread at its current EIP, from the calling host thread.
    static S32 callOn(KThread* caller, U32 number, U32 a1 = 0, U32 a2 = 0, U32 a3 = 0, U32 a4 = 0, U32 a5 = 0,
                      U32 a6 = 0) {
        U32* r = caller->cpu->reg;
        r[0] = number;
        r[3] = a1;
        r[1] = a2;
        r[2] = a3;
        r[6] = a4;
        r[7] = a5;
        r[5] = a6;
        ksyscall(caller->cpu.get(), 2);
        return static_cast<S32>(r[0]);
    }

    // Installs a handler with rt_sigaction's record written at DATA + 0x800.
    void setHandler(U32 signal, U32 handler, U32 flags = 0, U64 mask = 0) {
        U32 record = DATA + 0x800;
        memory->writed(record, handler);
        memory->writed(record + 4, flags);
        memory->writed(record + 8, 0);
        memory->writeq(record + 12, mask);
        ASSERT_EQ(call(174, signal, record, 0, 8), 0);
    }

    // What the interpreter does at its next pass: delivers a pending signal the mask lets
    // through (a signal a thread sends itself waits there until its call has completed).
    bool interpreterPass() { return cpuKernel().runSignals(thread.get()); }

    // The handler's RET to 0xFFFF0000, then the trampoline.
    void returnFromHandler() {
        ASSERT_EQ(memory->readd(cpu->reg[4]), 0xFFFF0000u);
        cpu->reg[4] += 4;
        cpu->eip = 0xFFFF0000;
        thread->returnFromSignal();
    }

    std::shared_ptr<KProcess> process;
    std::unique_ptr<KThread> thread;
    std::vector<std::unique_ptr<KThread>> threads;
    std::unique_ptr<ChangeThread> running;
    CPU* cpu = nullptr;
    KMemory* memory = nullptr;
};

#endif
