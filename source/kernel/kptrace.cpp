// Ptrace: stops of a traced thread, the debug trap that becomes a stop or SIGTRAP, and the ptrace
// call with its memory, debug-register and resume requests.

#include <mutex>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/processcalls.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 PTRACE_PEEKTEXT = 1;
constexpr U32 PTRACE_PEEKDATA = 2;
constexpr U32 PTRACE_PEEKUSER = 3;
constexpr U32 PTRACE_POKETEXT = 4;
constexpr U32 PTRACE_POKEDATA = 5;
constexpr U32 PTRACE_POKEUSER = 6;
constexpr U32 PTRACE_CONT = 7;
constexpr U32 PTRACE_KILL = 8;
constexpr U32 PTRACE_SINGLESTEP = 9;
constexpr U32 PTRACE_ATTACH = 16;
constexpr U32 PTRACE_DETACH = 17;
constexpr U32 PTRACE_SETOPTIONS = 0x4200;

// The debug registers in the user area: the i386 layout and the x86-64 one a 64-bit debugger
// uses; DR4 and DR5 have no use.
constexpr U32 USER_DR_I386 = 252;
constexpr U32 USER_DR_X86_64 = 848;

bool debugRegisterIndex(U32 offset, U32& index) {
    if (offset >= USER_DR_I386 && offset < USER_DR_I386 + 32 && (offset - USER_DR_I386) % 4 == 0) {
        index = (offset - USER_DR_I386) / 4;
    } else if (offset >= USER_DR_X86_64 && offset < USER_DR_X86_64 + 64 && (offset - USER_DR_X86_64) % 8 == 0) {
        index = (offset - USER_DR_X86_64) / 8;
    } else {
        return false;
    }
    return index != 4 && index != 5;
}

// Marks the stop; the waiters on process state are woken by the caller once it holds no
// thread-table lock.
void markPtraceStop(KThread* thread, U32 signal) {
    std::unique_lock<std::mutex> lock(thread->ptraceCond->mutex);
    thread->ptraceStopSignal = signal;
    thread->ptraceStopUnreported = 1;
    thread->stopped.fetch_or(K_STOPPED_BY_PTRACE, std::memory_order_release);
}

void setTrapFlag(KThread* thread, bool on) {
    if (CPU* cpu = thread->cpu.get()) {
        cpu->fillFlags();
        if (on) {
            cpu->flags |= TF;
        } else {
            cpu->flags &= ~TF;
        }
    }
}

void commonResume(KThread* target) {
    setTrapFlag(target, false);
    target->updateDebugTrapActive();
    target->resumeFromPtraceStop();
}

}  // namespace

std::shared_ptr<KProcess> processOfThread(U32 threadId) {
    // The thread tables are searched with the process table let go: a signal sender holds a
    // thread table while it wakes a waiter, whose condition may be the process table's.
    std::vector<std::shared_ptr<KProcess>> processes;
    {
        std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
        for (auto& slot : KSystem::processes) {
            processes.push_back(slot.value);
        }
    }
    for (const std::shared_ptr<KProcess>& process : processes) {
        bool found = false;
        process->iterateThreads([threadId, &found](KThread* thread) {
            found = thread->id == threadId;
            return !found;
        });
        if (found) {
            return process;
        }
    }
    return nullptr;
}

namespace {

// The thread a ptrace id names. Guests pass the id fork gave them, which here is a process id
// distinct from its first thread's, so a process id names its lowest-numbered thread.
std::shared_ptr<KProcess> ptraceTarget(U32 id, U32& threadId) {
    threadId = id;
    if (std::shared_ptr<KProcess> owner = processOfThread(id)) {
        return owner;
    }
    std::shared_ptr<KProcess> process = KSystem::getProcess(id);
    if (!process) {
        return nullptr;
    }
    bool found = false;
    process->iterateThreads([&](KThread* thread) {
        if (!found || thread->id < threadId) {
            threadId = thread->id;
            found = true;
        }
        return true;
    });
    return found ? process : nullptr;
}

}  // namespace

std::shared_ptr<ZembrelCondition> KThread::makePtraceCondition() {
    return std::make_shared<ZembrelCondition>(BString::copy("KThread::ptraceCond"));
}

void KThread::setPtraceStop(U32 signal) {
    markPtraceStop(this, signal);
    wakeWaitersForPtraceStop();
}

void KThread::resumeFromPtraceStop() {
    std::unique_lock<std::mutex> lock(ptraceCond->mutex);
    ptraceStopUnreported = 0;
    stopped.fetch_and(static_cast<U8>(~K_STOPPED_BY_PTRACE), std::memory_order_release);
    ptraceCond->signalAll();
}

void KThread::syncJobStop() {
    std::unique_lock<std::mutex> lock(ptraceCond->mutex);
    // Read under this thread's lock: a stop and a continue racing each other both end with a
    // look at the process's state, so the later look decides.
    if (process->jobStopped.load()) {
        stopped.fetch_or(K_STOPPED_BY_SIGNAL, std::memory_order_release);
        if (cpu) {
            cpu->requestYield();  // a running thread stops at its next branch
        }
    } else {
        stopped.fetch_and(static_cast<U8>(~K_STOPPED_BY_SIGNAL), std::memory_order_release);
        ptraceCond->signalAll();
    }
}

bool KThread::standsStill() {
    if (parkedForStop.load() || (terminating.load() & 1)) {
        return true;
    }
    std::scoped_lock lock(waitingCondSync);
    return waitingCond != nullptr;
}

void KThread::waitWhileStopped() {
    if (!stopped.load(std::memory_order_acquire)) {
        return;
    }
    if (stopped.load() & K_STOPPED_BY_SIGNAL) {
        // This thread stands still from here on; when it is the last, the stop is reported.
        parkedForStop = true;
        process->announceStopWhenStill();
    }
    {
        std::unique_lock<std::mutex> lock(ptraceCond->mutex);
        while (stopped.load(std::memory_order_acquire) && !(terminating.load() & 1)) {
            ptraceCond->wait(lock);
            interrupted = 0;  // a signal sent meanwhile waits for the continue, pending
        }
    }
    parkedForStop = false;
}

void KThread::updateDebugTrapActive() {
    if (cpu) {
        if (!(debugRegisters[7] & 0xFF)) {
            cpu->flags &= ~RESUME_FLAG;  // nothing left for it to pass over
        }
        cpu->updateDebugTrapActive();
    }
    if (memory) {
        memory->updateDebugMemoryWriteTrapActive();
    }
}

bool ptraceDebugTrap(KThread* thread, U32 code, U32 dr6Bits) {
    if (!thread->isPtraceTraced()) {
        return false;
    }
    thread->signalDebugTrap(code, dr6Bits);
    return true;
}

void KThread::signalDebugTrap(U32 code, U32 dr6Bits) {
    if (!isPtraceTraced()) {
        // SIGTRAP, or the end without a handler; the CPU's hook sends no untraced trap back here.
        ::signalDebugTrap(cpu.get(), code, dr6Bits);
        return;
    }
    ptraceSingleStep = 0;
    debugRegisters[6] = dr6Bits;
    setTrapFlag(this, false);
    if (cpu) {
        cpu->updateDebugTrapActive();
    }
    setPtraceStop(K_SIGTRAP);
}

S32 writePtracePeekResult(CPU* cpu, U32 value) {
    U32 address = cpu->reg[6];
    if (!address) {
        return static_cast<S32>(value);
    }
    if (!cpu->memory->canWrite(address, 4)) {
        return -K_EFAULT;
    }
    cpu->memory->writed(address, value);
    return 0;
}

S32 syscall_ptrace(KThread* thread, U32 request, U32 id, U32 address, U32 data) {
    U32 threadId = 0;
    std::shared_ptr<KProcess> owner = ptraceTarget(id, threadId);
    if (!owner) {
        return -K_ESRCH;
    }
    bool wake = false;
    S32 result = 0;
    {
        // The thread-table lock keeps the target alive for as long as it is used here.
        std::unique_lock<std::recursive_mutex> hold(owner->threadsMutex);
        KThread* target = owner->getThreadById(threadId);
        if (!target) {
            return -K_ESRCH;
        }
        KMemory* memory = target->memory;
        U32 index = 0;
        switch (request) {
            case PTRACE_PEEKTEXT:
            case PTRACE_PEEKDATA: {
                if (!memory->canRead(address, 4)) {
                    return -K_EIO;
                }
                U32 value;
                {
                    ChangeThread running(target);
                    value = memory->readd(address);
                }
                return writePtracePeekResult(thread->cpu.get(), value);
            }
            case PTRACE_PEEKUSER:
                if (!debugRegisterIndex(address, index)) {
                    return -K_EIO;
                }
                return writePtracePeekResult(thread->cpu.get(), target->debugRegisters[index]);
            case PTRACE_POKETEXT:
            case PTRACE_POKEDATA: {
                if (!memory->canWrite(address, 4)) {
                    return -K_EIO;
                }
                ChangeThread running(target);
                memory->writed(address, data);
                return 0;
            }
            case PTRACE_POKEUSER:
                if (!debugRegisterIndex(address, index)) {
                    return -K_EIO;
                }
                target->debugRegisters[index] = data;
                target->updateDebugTrapActive();
                return 0;
            case PTRACE_CONT:
                // The signal in data is not delivered.
                target->ptraceSingleStep = 0;
                commonResume(target);
                return 0;
            case PTRACE_KILL:
                target->ptraceAttached = 0;
                target->ptraceSingleStep = 0;
                target->ptraceTracer = 0;
                target->updateDebugTrapActive();
                target->resumeFromPtraceStop();
                break;  // the signal is sent below, with no thread table held
            case PTRACE_SINGLESTEP:
                target->ptraceSingleStep = 1;
                setTrapFlag(target, true);
                target->updateDebugTrapActive();
                target->resumeFromPtraceStop();
                return 0;
            case PTRACE_ATTACH:
                target->ptraceAttached = 1;
                target->ptraceTracer = thread->process->id;
                owner->tracerId = thread->process->id;
                owner->tracedThreadId = target->id;
                target->updateDebugTrapActive();
                markPtraceStop(target, K_SIGSTOP);
                wake = true;
                break;
            case PTRACE_DETACH:
                target->ptraceAttached = 0;
                target->ptraceSingleStep = 0;
                target->ptraceTracer = 0;
                if (owner->tracedThreadId.load() == target->id) {
                    owner->tracerId = 0;
                    owner->tracedThreadId = 0;
                }
                commonResume(target);
                return 0;
            case PTRACE_SETOPTIONS:
                return 0;
            default:
                return -K_EINVAL;
        }
    }
    if (wake) {
        wakeWaitersForPtraceStop();
    }
    if (request == PTRACE_KILL) {
        result = KSystem::tgkill(owner->id, threadId, K_SIGKILL);
    }
    return result;
}
