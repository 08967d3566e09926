#include "kernel/kobject.h"

#include "emulation/cpu/common/cpu.h"
#include "kernel/guesttransfer.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

U32 KObject::read(KThread* thread, U32 buffer, U32 len) {
    return static_cast<U32>(transferGuestRange(thread->memory, buffer, len, false, [this](U8* ram, U32 n) {
        return static_cast<S32>(readNative(ram, n));
    }));
}

U32 KObject::write(KThread* thread, U32 buffer, U32 len) {
    return static_cast<U32>(transferGuestRange(thread->memory, buffer, len, true, [this](U8* ram, U32 n) {
        return static_cast<S32>(writeNative(ram, n));
    }));
}

U32 KObject::writev(KThread* thread, U32 iov, S32 iovcnt) {
    // As Linux: the pieces go in order; a piece that cannot be read or written ends the call with
    // the bytes already written, or with its error when there are none.
    S32 total = 0;
    for (S32 i = 0; i < iovcnt; i++) {
        U32 base = thread->memory->readd(iov + static_cast<U32>(i) * 8);
        U32 len = thread->memory->readd(iov + static_cast<U32>(i) * 8 + 4);
        if (len == 0) {
            continue;
        }
        S32 result = thread->memory->canRead(base, len) ? static_cast<S32>(write(thread, base, len)) : -14;
        if (result < 0) {
            return static_cast<U32>(total > 0 ? total : result);
        }
        total += result;
        if (static_cast<U32>(result) < len) {
            break;
        }
    }
    return static_cast<U32>(total);
}

namespace {
constexpr U32 K_POLL_IN = 1;  // the si_code of a SIGIO for input
}

bool KAsyncOwner::set(bool on, bool keepFirst) {
    KThread* thread = KThread::runningThread;
    U32 caller = thread ? thread->process->id : 0;
    if (on) {
        if (keepFirst && process && process != caller) {
            return false;
        }
        process = caller;
        // The descriptor of the fcntl call that asked, its first argument.
        fd = thread && thread->cpu ? thread->cpu->reg[3] : 0;
    } else if (!thread || caller == process) {
        process = 0;
        fd = 0;
    }
    return true;
}

bool KAsyncOwner::ownedByRunningProcess() const {
    KThread* thread = KThread::runningThread;
    return thread && process && thread->process->id == process;
}

void KAsyncOwner::signalInput() const {
    if (!process) {
        return;
    }
    if (std::shared_ptr<KProcess> owner = KSystem::getProcess(process)) {
        owner->signalIO(K_POLL_IN, 0, fd);
    }
}
