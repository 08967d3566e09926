// Signal calls: the table's entry points over the signal machinery of ksignal.cpp.

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"

namespace {

constexpr U32 OLD_SIGACTION_SIZE = 16;
constexpr U32 INT80_LENGTH = 2;

}  // namespace

S32 syscall_rt_sigaction(KThread* thread, U32 signal, U32 action, U32 oldAction, U32 sigsetSize) {
    if (sigsetSize != 8) {
        return -K_EINVAL;
    }
    return thread->process->sigaction(signal, action, oldAction, sigsetSize);
}

// The old sigaction record: handler, mask (4 bytes), flags, restorer.
S32 syscall_sigaction(KThread* thread, U32 signal, U32 action, U32 oldAction) {
    KMemory* memory = thread->memory;
    KProcess* process = thread->process.get();
    if (signal < 1 || signal > K_SIGNAL_COUNT || signal == K_SIGKILL || signal == K_SIGSTOP) {
        return -K_EINVAL;
    }
    if ((action && !memory->canRead(action, OLD_SIGACTION_SIZE)) ||
        (oldAction && !memory->canWrite(oldAction, OLD_SIGACTION_SIZE))) {
        return -K_EFAULT;
    }
    KSigAction previous = process->getSigAction(signal);
    if (action) {
        KSigAction wanted;
        wanted.handler = memory->readd(action);
        wanted.mask = memory->readd(action + 4);
        wanted.flags = memory->readd(action + 8);
        wanted.restorer = memory->readd(action + 12);
        process->setSigAction(signal, wanted);
    }
    if (oldAction) {
        memory->writed(oldAction, previous.handler);
        memory->writed(oldAction + 4, static_cast<U32>(previous.mask));
        memory->writed(oldAction + 8, previous.flags);
        memory->writed(oldAction + 12, previous.restorer);
    }
    return 0;
}

// Completes the call itself and then delivers a signal the new mask lets through, so that the
// handler returns to the instruction after the call.
S32 syscall_rt_sigprocmask(KThread* thread, U32 how, U32 set, U32 oldSet, U32 sigsetSize) {
    S32 result = thread->sigprocmask(how, set, oldSet, sigsetSize);
    if (result < 0) {
        return result;
    }
    CPU* cpu = thread->cpu.get();
    cpu->reg[0] = 0;
    cpu->eip += INT80_LENGTH;
    thread->runSignals();
    return K_WAIT_INTERRUPTED;
}

S32 syscall_sigprocmask(KThread* thread, U32 how, U32 set, U32 oldSet) {
    return syscall_rt_sigprocmask(thread, how, set, oldSet, 4);
}

S32 syscall_rt_sigpending(KThread* thread, U32 set, U32 sigsetSize) {
    if (sigsetSize > 8) {
        return -K_EINVAL;
    }
    if (!thread->memory->canWrite(set, sigsetSize)) {
        return -K_EFAULT;
    }
    U64 pending = (signalSetLoad(thread->pendingSignals) | signalSetLoad(thread->process->pendingSignals)) &
                  thread->currentSignalMask();
    if (sigsetSize == 8) {
        thread->memory->writeq(set, pending);
    } else {
        thread->memory->writed(set, static_cast<U32>(pending));
    }
    return 0;
}

S32 syscall_kill(KThread*, S32 pid, U32 signal) {
    return KSystem::kill(pid, signal);
}

S32 syscall_tgkill(KThread*, U32 tgid, U32 tid, U32 signal) {
    if (static_cast<S32>(tgid) <= 0) {
        return -K_EINVAL;
    }
    return KSystem::tgkill(tgid, tid, signal);
}

S32 syscall_tkill(KThread*, U32 tid, U32 signal) {
    return KSystem::tgkill(0, tid, signal);
}

// The old sigreturn: handlers here always return through the trampoline at 0xFFFF0000, so a
// program calling it directly has no frame this kernel built.
S32 syscall_sigreturn(KThread*) {
    return -K_ENOSYS;
}
