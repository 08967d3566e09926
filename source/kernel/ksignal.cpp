// Guest signals: actions, masks, sending, choosing, the i386 signal frame and its return
// through the trampoline at 0xFFFF0000, and the waits for signals.

#include <cstring>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/fpu_common.h"
#include "emulation/cpu/common/lazyflags.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksignalfd.h"
#include "kernel/ksystem.h"
#include "kernel/syscalls/kernelcalls.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 SIGNAL_RETURN_ADDRESS = 0xFFFF0000;
constexpr U32 CONTEXT_SIZE = 768;
constexpr U32 SIGINFO_SIZE = 128;
constexpr U32 SENT_SIGNAL_TRAP = 0xFFFFFFFF;
// Signals whose default action is to be dropped: SIGCHLD, SIGCONT, SIGURG, SIGWINCH.
constexpr U32 DEFAULT_IGNORE = 0x10860000;
constexpr U32 USER_CODE_SELECTOR = 0x0f;
constexpr U32 USER_DATA_SELECTOR = 0x17;
constexpr U32 SS_DISABLE = 2;
constexpr U32 SS_ONSTACK = 1;
constexpr U32 VM_FLAG = 0x20000;
constexpr size_t MAX_NESTED_HANDLERS = 1024;

bool isDefaultIgnored(U32 signal) {
    return signal < 32 && ((DEFAULT_IGNORE >> signal) & 1);
}

constexpr U64 STOP_SIGNALS =
    signalBit(K_SIGSTOP) | signalBit(K_SIGTSTP) | signalBit(K_SIGTTIN) | signalBit(K_SIGTTOU);

bool isStopSignal(U32 signal) {
    return signal >= 1 && signal <= K_SIGNAL_COUNT && (STOP_SIGNALS & signalBit(signal));
}

// Takes signals off the process's and every thread's pending sets.
void dropPending(KProcess& process, U64 signals) {
    {
        std::scoped_lock lock(process.pendingSignalMutex);
        signalSetRemove(process.pendingSignals, signals);
    }
    process.iterateThreads([signals](KThread* thread) {
        std::scoped_lock lock(thread->pendingSignalMutex);
        signalSetRemove(thread->pendingSignals, signals);
        return true;
    });
}

// Each thread takes the process's stop-signal state over.
void syncThreads(KProcess& process) {
    process.iterateThreads([](KThread* thread) {
        thread->syncJobStop();
        return true;
    });
}

// A stop or a continue: the parent is told with SIGCHLD unless its action asks for SA_NOCLDSTOP.
// Sent before waitpid can see the change, as on Linux, so a parent that waitpid answers for it
// finds the signal already pending.
void tellParentOfStopChange(KProcess& process) {
    if (std::shared_ptr<KProcess> parent = KSystem::getProcess(process.parentId)) {
        if (!(parent->getSigAction(K_SIGCHLD).flags & K_SA_NOCLDSTOP)) {
            parent->signal(K_SIGCHLD);
        }
    }
}

bool validSignal(U32 signal) {
    return signal >= 1 && signal <= K_SIGNAL_COUNT;
}

// A sigset of 4 or 8 bytes; false for any other size.
bool readSigset(KMemory* memory, U32 address, U32 size, U64& set) {
    if (size == 8) {
        set = memory->readq(address);
    } else if (size == 4) {
        set = memory->readd(address);
    } else {
        return false;
    }
    return true;
}

bool writeSigset(KMemory* memory, U32 address, U32 size, U64 set) {
    if (size == 8) {
        memory->writeq(address, set);
    } else if (size == 4) {
        memory->writed(address, static_cast<U32>(set));
    } else {
        return false;
    }
    return true;
}

bool onAlternateStack(KThread* thread, U32 sp) {
    return thread->alternateStack && thread->alternateStackSize && sp > thread->alternateStack &&
           sp - thread->alternateStack <= thread->alternateStackSize;
}

U32 linearStackPointer(CPU* cpu) {
    return cpu->seg[SS].address + (cpu->reg[4] & cpu->stackMask);
}

void fillSenderInfo(KProcess* receiver, U32 signal, KThread* sender, U32 code = K_SI_USER) {
    // The sender's ids; a signal from the host side (timers) names no process.
    U32 info[10] = {signal, 0, code, sender && sender->process ? sender->process->id : 0,
                    sender && sender->process ? sender->process->uid : 0};
    receiver->recordSigInfo(signal, info);
}

// Writes the record of a signal's last send (the first words of a siginfo) at a guest address.
void writeSendRecord(KProcess& process, KMemory* memory, U32 address, U32 signal) {
    KSigAction action = process.getSigAction(signal);
    for (U32 i = 0; i < 10; i++) {
        memory->writed(address + 4 * i, action.sigInfo[i]);
    }
}

void wakeAll(const std::shared_ptr<ZembrelCondition>& condition) {
    std::unique_lock<std::mutex> lock(condition->mutex);
    condition->signalAll();
}

// A signal that the receiving process will drop at once does not interrupt a wait.
bool willBeDropped(KProcess* process, U32 signal) {
    if (signal == K_SIGKILL || signal == K_SIGSTOP) {
        return false;
    }
    U32 handler = process->getSigHandler(signal);
    return handler == 1 || (handler == 0 && isDefaultIgnored(signal));
}

void writeContext(KThread* thread, U32 context, U32 trapNumber, U32 errorCode) {
    CPU* cpu = thread->cpu.get();
    KMemory* memory = thread->memory;
    U32 sp = linearStackPointer(cpu);
    bool stackSet = thread->alternateStack && thread->alternateStackSize;
    U32 eip = cpu->isBig ? cpu->eip : (cpu->eip & 0xFFFF);
    memory->writed(context + 8, thread->alternateStack);
    memory->writed(context + 12, stackSet ? (onAlternateStack(thread, sp) ? SS_ONSTACK : 0) : SS_DISABLE);
    memory->writed(context + 16, stackSet ? thread->alternateStackSize : 0);
    const U32 words[] = {cpu->getSegValue(GS), cpu->getSegValue(FS), cpu->getSegValue(ES),
                         cpu->getSegValue(DS), cpu->reg[7], cpu->reg[6], cpu->reg[5], cpu->reg[4],
                         cpu->reg[3], cpu->reg[2], cpu->reg[1], cpu->reg[0], trapNumber, errorCode,
                         eip, cpu->getSegValue(CS), cpu->flags, cpu->reg[4], cpu->getSegValue(SS),
                         context + 112, 0, 0};
    for (U32 i = 0; i < sizeof(words) / sizeof(words[0]); i++) {
        memory->writed(context + 20 + 4 * i, words[i]);
    }
    memory->writed(context + 112, cpu->fpu.cw);
    memory->writed(context + 116, cpu->fpu.SW());
    memory->writed(context + 120, cpu->fpu.GetTag(cpu));
    memory->writed(context + 124, trapNumber == 16 ? eip : 0);
    memory->writed(context + 128, trapNumber == 16 ? cpu->getSegValue(CS) : 0);
    memory->writed(context + 132, 0);
    memory->writed(context + 136, 0);
    for (U32 i = 0; i < 8; i++) {
        cpu->fpu.ST80(cpu, context + 140 + 10 * i, cpu->fpu.STV(i));
    }
    memory->writew(context + 220, 0);
    memory->writew(context + 222, 1);
    memory->memset(context + 224, 0, 512);
    common_fxsave(cpu, context + 224);
}

// A data segment restored from a frame: its descriptor may have gone while the handler ran.
void restoreSignalDataSegment(KThread* thread, U32 index, U32 selector) {
    CPU* cpu = thread->cpu.get();
    if (cpu->flags & VM_FLAG) {
        cpu->setSeg(index, selector << 4, selector);
        return;
    }
    selector = CPU::makeSegmentInternal(selector);
    if ((selector & ~3u) == 0) {
        cpu->setSeg(index, 0, selector);
        return;
    }
    LdtDescriptor descriptor;
    if (thread->getLDT(selector >> 3, descriptor) && !(descriptor.flags & LDT_FLAG_NOT_PRESENT)) {
        cpu->setSeg(index, descriptor.baseAddress, selector);
    } else if (cpu->seg[index].value != selector) {
        cpu->setSeg(index, 0, 0);
    }
}

}  // namespace

// Actions.

KSigAction KProcess::getSigAction(U32 signal) {
    std::scoped_lock lock(sigActionsMutex);
    return sigActions[signal];
}

U32 KProcess::getSigHandler(U32 signal) {
    std::scoped_lock lock(sigActionsMutex);
    return sigActions[signal].handler;
}

void KProcess::setSigAction(U32 signal, const KSigAction& action) {
    std::scoped_lock lock(sigActionsMutex);
    KSigAction& entry = sigActions[signal];
    entry.handler = action.handler;
    // SIGKILL and SIGSTOP can never be blocked by a handler's mask.
    entry.mask = action.mask & ~(signalBit(K_SIGKILL) | signalBit(K_SIGSTOP));
    entry.flags = action.flags;
    entry.restorer = action.restorer;
}

void KProcess::recordSigInfo(U32 signal, const U32 (&info)[10]) {
    std::scoped_lock lock(sigActionsMutex);
    std::memcpy(sigActions[signal].sigInfo, info, sizeof(info));
}

KSigAction KProcess::takeSigActionForDelivery(U32 signal) {
    std::scoped_lock lock(sigActionsMutex);
    KSigAction action = sigActions[signal];
    if (action.handler > 1 && (action.flags & K_SA_RESETHAND)) {
        sigActions[signal].handler = 0;
    }
    return action;
}

void KProcess::resetSigActionsForExec() {
    std::scoped_lock lock(sigActionsMutex);
    for (KSigAction& action : sigActions) {
        U32 handler = action.handler == 1 ? 1 : 0;
        action = KSigAction();
        action.handler = handler;
    }
}

void KProcess::copySigActions(KProcess& parent) {
    std::scoped_lock lock(sigActionsMutex, parent.sigActionsMutex);
    std::copy(std::begin(parent.sigActions), std::end(parent.sigActions), std::begin(sigActions));
}

bool KSigAction::readSigAction(KMemory* memory, U32 address, U32 sigsetSize) {
    handler = memory->readd(address);
    flags = memory->readd(address + 4);
    restorer = memory->readd(address + 8);
    if (!readSigset(memory, address + 12, sigsetSize, mask)) {
        klog_fmt("readSigAction: can't handle sigsetSize=%d", sigsetSize);
        return false;
    }
    return true;
}

bool KSigAction::writeSigAction(KMemory* memory, U32 address, U32 sigsetSize) const {
    memory->writed(address, handler);
    memory->writed(address + 4, flags);
    memory->writed(address + 8, restorer);
    if (!writeSigset(memory, address + 12, sigsetSize, mask)) {
        klog_fmt("writeSigAction: can't handle sigsetSize=%d", sigsetSize);
        return false;
    }
    return true;
}

S32 KProcess::sigaction(U32 signal, U32 action, U32 oldAction, U32 sigsetSize) {
    if (!validSignal(signal) || signal == K_SIGKILL || signal == K_SIGSTOP) {
        return -K_EINVAL;
    }
    if (sigsetSize != 4 && sigsetSize != 8) {
        return -K_EINVAL;
    }
    U32 recordSize = 12 + sigsetSize;
    if ((oldAction && !memory->canWrite(oldAction, recordSize)) ||
        (action && !memory->canRead(action, recordSize))) {
        return -K_EFAULT;
    }
    // The guest's records are read and written outside the lock, which copies are taken under.
    KSigAction previous = getSigAction(signal);
    if (action) {
        KSigAction wanted;
        wanted.readSigAction(memory.get(), action, sigsetSize);
        setSigAction(signal, wanted);
    }
    if (oldAction) {
        previous.writeSigAction(memory.get(), oldAction, sigsetSize);
    }
    return 0;
}

S32 KThread::sigprocmask(U32 how, U32 set, U32 oldSet, U32 sigsetSize) {
    if (sigsetSize != 4 && sigsetSize != 8) {
        klog_fmt("sigprocmask: can't handle sigsetSize=%d", sigsetSize);
        return -K_EINVAL;
    }
    if ((oldSet && !memory->canWrite(oldSet, sigsetSize)) || (set && !memory->canRead(set, sigsetSize))) {
        return -K_EFAULT;
    }
    U64 newSet = 0;
    if (set) {
        if (how > 2) {
            return -K_EINVAL;
        }
        readSigset(memory, set, sigsetSize, newSet);
    }
    U64 mask = currentSignalMask();
    if (oldSet) {
        writeSigset(memory, oldSet, sigsetSize, mask);
    }
    if (set) {
        newSet &= ~(signalBit(K_SIGKILL) | signalBit(K_SIGSTOP));
        if (sigsetSize == 4) {
            newSet |= mask & 0xFFFFFFFF00000000ull;  // the old call leaves signals 33 to 64 alone
        }
        if (how == 0) {
            mask |= newSet;
        } else if (how == 1) {
            mask &= ~newSet;
        } else {
            mask = newSet;
        }
        setCurrentSignalMask(mask);
    }
    return 0;
}

// Sending.

void KProcess::prepareSignal(U32 signal) {
    if (signal == K_SIGCONT) {
        dropPending(*this, STOP_SIGNALS);
        {
            std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
            if (!jobStopped.load()) {
                return;
            }
            jobStopped = false;
            stopUnreported = false;
        }
        syncThreads(*this);
        std::scoped_lock publication(KSystem::processPublicationMutex);  // as for a stop
        tellParentOfStopChange(*this);
        std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
        if (!jobStopped.load()) {
            continueUnreported = true;  // unless a new stop came meanwhile
        }
        KSystem::wakeThreadsWaitingOnProcessStateChanged();
    } else if (isStopSignal(signal)) {
        dropPending(*this, signalBit(K_SIGCONT));
    }
}

void KProcess::stopForSignal(U32 signal) {
    {
        std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
        if (terminated.load() || jobStopped.load()) {
            return;
        }
        jobStopped = true;
        stopSignal = signal;
        stopAnnounced = false;
        continueUnreported = false;
    }
    syncThreads(*this);
    announceStopWhenStill();
}

void KProcess::announceStopWhenStill() {
    bool still = true;
    iterateThreads([&still](KThread* thread) {
        still = thread->standsStill();
        return still;
    });
    if (!still) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
        if (!jobStopped.load() || stopAnnounced) {
            return;
        }
        stopAnnounced = true;
    }
    // waitpid looks at the children under the publication mutex: a parent that SIGCHLD wakes
    // finds the stop it announces, as on Linux.
    std::scoped_lock publication(KSystem::processPublicationMutex);
    tellParentOfStopChange(*this);
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    if (jobStopped.load()) {
        stopUnreported = true;  // unless a SIGCONT came meanwhile
    }
    KSystem::wakeThreadsWaitingOnProcessStateChanged();
}

bool KThread::readyForSignal(U32 signal) {
    return signal != 0 && !(currentSignalMask() & signalBit(signal));
}

void KThread::queuePendingSignal(U32 signal) {
    std::scoped_lock lock(pendingSignalMutex);
    signalSetAdd(pendingSignals, signalBit(signal));
}

S32 KThread::signal(U32 signal, bool waitForHandler, U32 code) {
    if (signal == 0) {
        return 0;
    }
    if (!validSignal(signal)) {
        return -K_EINVAL;
    }
    KThread* sender = KThread::runningThread;
    bool blocked = false;
    {
        std::unique_lock<std::mutex> waitLock(sigWaitCond->mutex);
        if (sigWaitMask & signalBit(signal)) {
            sigWaitFound = signal;
            fillSenderInfo(process.get(), signal, sender, code);
            sigWaitCond->signal();
            return 0;
        }
        fillSenderInfo(process.get(), signal, sender, code);
        blocked = signal != K_SIGKILL && signal != K_SIGSTOP && !readyForSignal(signal);
        // Pending first, then the look at the waited condition: a thread about to wait records
        // its condition before it looks for pending signals, so one of the two sees the other.
        queuePendingSignal(signal);
        if (sender == this && !blocked) {
            // Sent by this thread's own system call, which may be anywhere on its way (killing a
            // child sends this thread SIGCHLD from the child's end): the call completes as usual
            // and the interpreter delivers the signal before the next instruction.
            cpu->yield = 1;
            return 0;
        }
        if (!blocked) {
            std::shared_ptr<ZembrelCondition> waiting;
            {
                std::scoped_lock lock(waitingCondSync);
                waiting = waitingCond;
            }
            if (waiting && waiting == sigWaitCond && !willBeDropped(process.get(), signal)) {
                // In sigtimedwait, whose mutex waitLock already holds.
                std::scoped_lock syncLock(waitingCondSync);
                if (waitingCond == waiting) {
                    interrupted = 1;
                    waiting->signalAll();
                }
            } else if (waiting && !willBeDropped(process.get(), signal)) {
                std::unique_lock<std::mutex> condLock(waiting->mutex);
                std::unique_lock<std::recursive_mutex> syncLock(waitingCondSync);
                if (waitingCond == waiting) {
                    if (signal == K_SIGQUIT) {
                        quitEndsWait = true;
                    }
                    interrupted = 1;
                    syncLock.unlock();
                    waiting->signalAll();
                }
            }
            hostWait.wake();
            if (cpu) {
                cpu->yield = 1;  // leave the running chain so the pending signal is seen soon
            }
        }
    }
    if (blocked) {
        // Signal descriptors read blocked signals: their readers and pollers look again.
        KSignal::signalQueued(signal);
        return 0;
    }
    if (waitForHandler) {
        waitForHandlerToEnd(signal);
    }
    return 0;
}

// Up to a second for the thread to take the signal and return from its handlers. A handler that
// ends its thread never returns: the thread's end counts as well.
void KThread::waitForHandlerToEnd(U32 signal) {
    U64 deadline = KSystem::getMicroCounter() + 1000000;
    std::unique_lock<std::mutex> lock(waitingForSignalToEndCond->mutex);
    while (!(terminating.load() & 1) && ((signalSetLoad(pendingSignals) & signalBit(signal)) || inSignalCount())) {
        U64 now = KSystem::getMicroCounter();
        if (now >= deadline) {
            return;
        }
        waitingForSignalToEndCond->waitWithTimeout(lock, static_cast<unsigned>((deadline - now + 999) / 1000));
    }
}

void KThread::wakeSignalSenders() {
    wakeAll(waitingForSignalToEndCond);
}

S32 KProcess::signal(U32 signal) {
    if (!validSignal(signal)) {
        return -K_EINVAL;
    }
    prepareSignal(signal);
    if (signal == K_SIGKILL) {
        exitgroup(K_SIGKILL);
        return 0;
    }
    // The threads are taken from the table and looked at with its lock let go: a sender takes a
    // thread's sigWaitCond mutex and then the mutex of the condition it waits on (the process
    // table's, in waitpid), and the process table's holders take thread-table locks.
    std::vector<std::shared_ptr<KThread>> candidates;
    {
        std::scoped_lock lock(threadsMutex);
        candidates.reserve(threads.size());
        for (auto& [threadId, thread] : threads) {
            candidates.push_back(thread->referenceFromTable());
        }
    }
    for (const std::shared_ptr<KThread>& thread : candidates) {
        std::unique_lock<std::mutex> waitLock(thread->sigWaitCond->mutex);
        if (thread->sigWaitMask & signalBit(signal)) {
            thread->sigWaitFound = signal;
            fillSenderInfo(this, signal, KThread::runningThread);
            thread->sigWaitCond->signal();
            return 0;
        }
    }
    for (const std::shared_ptr<KThread>& thread : candidates) {
        if (thread->readyForSignal(signal)) {
            return thread->signal(signal, false);
        }
    }
    fillSenderInfo(this, signal, KThread::runningThread);
    {
        std::scoped_lock lock(pendingSignalMutex);
        signalSetAdd(pendingSignals, signalBit(signal));
    }
    // A sigtimedwait that began since the look above found nothing pending: whichever of it and
    // this second look comes second sees the other, under the thread's sigWaitCond mutex.
    for (const std::shared_ptr<KThread>& thread : candidates) {
        std::unique_lock<std::mutex> waitLock(thread->sigWaitCond->mutex);
        if (thread->sigWaitMask & signalBit(signal)) {
            std::scoped_lock lock(pendingSignalMutex);
            if (signalSetLoad(pendingSignals) & signalBit(signal)) {
                signalSetRemove(pendingSignals, signalBit(signal));
                thread->sigWaitFound = signal;
                thread->sigWaitCond->signal();
            }
            return 0;
        }
    }
    // Every thread blocks it: signal descriptors are how such a signal is read.
    KSignal::signalQueued(signal);
    return 0;
}

void KProcess::signalProcess(U32 signal) {
    {
        std::scoped_lock lock(pendingSignalMutex);
        signalSetAdd(pendingSignals, signalBit(signal));
    }
    iterateThreads([signal](KThread* thread) {
        std::shared_ptr<ZembrelCondition> waiting;
        {
            std::scoped_lock lock(thread->waitingCondSync);
            waiting = thread->waitingCond;
        }
        if (waiting && thread->readyForSignal(signal)) {
            thread->runSignals();
            return false;
        }
        if (thread->cpu && thread->readyForSignal(signal)) {
            thread->cpu->requestYield();  // a running thread takes it at its next branch
        }
        return true;
    });
}

void KProcess::signalIO(U32 code, U32 band, U32 fd) {
    U32 info[10] = {K_SIGIO, 0, code, band, fd};
    recordSigInfo(K_SIGIO, info);
    signalProcess(K_SIGIO);
}

bool KThread::signalPendingBeforeWait(const std::shared_ptr<ZembrelCondition>& condition) {
    {
        std::scoped_lock lock(waitingCondSync);
        waitingCond = condition;
    }
    U64 deliverable = (signalSetLoad(pendingSignals) | signalSetLoad(process->pendingSignals)) & ~currentSignalMask();
    if (deliverable) {
        if (signalSetLoad(pendingSignals) & deliverable & signalBit(K_SIGQUIT)) {
            quitEndsWait = true;
        }
        endWait(condition);  // no wait follows
        return true;
    }
    return false;
}

void KThread::endWait(const std::shared_ptr<ZembrelCondition>& condition) {
    std::scoped_lock lock(waitingCondSync);
    if (waitingCond == condition) {
        waitingCond = nullptr;
    }
}

// Choosing and delivering.

bool KThread::runSignals() {
    U64 mask = currentSignalMask();
    U64 fromProcess = signalSetLoad(process->pendingSignals) & ~mask;
    U64 fromThread = signalSetLoad(pendingSignals) & ~mask;
    if ((fromThread & signalBit(K_SIGQUIT)) && (mask & signalBit(K_SIGIO)) && !quitEndsWait.load()) {
        fromThread &= ~(signalBit(K_SIGQUIT) | signalBit(K_SIGIO));
    }
    if (!fromProcess && !fromThread) {
        return false;
    }
    // The bit is taken under its set's mutex and the signal delivered after it is released: a
    // default action ends the process, which takes the thread-table lock that senders hold
    // while they queue.
    for (U32 signal = 1; signal <= K_SIGNAL_COUNT; signal++) {
        U64 bit = signalBit(signal);
        bool taken = false;
        if (fromProcess & bit) {
            std::scoped_lock lock(process->pendingSignalMutex);
            if ((signalSetLoad(process->pendingSignals) & bit) || signal == K_SIGKILL) {
                signalSetRemove(process->pendingSignals, bit);
                taken = true;
            }
        }
        if (!taken && (fromThread & bit)) {
            std::scoped_lock lock(pendingSignalMutex);
            if (signalSetLoad(pendingSignals) & bit) {
                signalSetRemove(pendingSignals, bit);
                taken = true;
            }
        }
        if (taken) {
            if (signal == K_SIGQUIT) {
                quitEndsWait = false;
            }
            runSignal(signal, SENT_SIGNAL_TRAP, 0);
            return true;
        }
    }
    return false;
}

void KThread::runSignal(U32 signal, U32 trapNumber, U32 errorCode) {
    if (signalDeliveryOverride && signalDeliveryOverride(this, signal, trapNumber, errorCode)) {
        return;
    }
    KSigAction action = process->takeSigActionForDelivery(signal);
    if (signal != K_SIGKILL && action.handler == 0 && isStopSignal(signal)) {
        process->stopForSignal(signal);  // the threads stop where they next pass
        return;
    }
    if (signal == K_SIGKILL || action.handler == 0) {
        if (signal == K_SIGKILL || !isDefaultIgnored(signal)) {
            process->exitgroup(signal);
        }
        return;
    }
    if (action.handler == 1) {
        return;
    }
    // The frame is the guest's own stack: a fault there is the guest's, not the running call's.
    KSystemCallAccess frameAccess(false);
    ChangeThread change(this);
    CPU* cpu = this->cpu.get();
    if (interruptedCallLength) {
        // The interrupted call fails with EINTR instead of being made again, as the frame Linux
        // builds for a handler without SA_RESTART returns.
        if (cpu->eip == interruptedCallEip && !(action.flags & K_SA_RESTART)) {
            cpu->reg[0] = static_cast<U32>(-K_EINTR);
            cpu->eip += interruptedCallLength;
        }
        interruptedCallLength = 0;
    }
    U32 sp = linearStackPointer(cpu);
    bool useAlternate = (action.flags & K_SA_ONSTACK) && alternateStackSize && !onAlternateStack(this, sp);
    cpu->fillFlags();

    U32 handler = action.handler;
    U64 interruptedMask = currentSignalMask();
    if (interruptedSignalMasks.size() >= MAX_NESTED_HANDLERS) {
        // Handlers left by longjmp never return; forget the oldest of their masks.
        interruptedSignalMasks.erase(interruptedSignalMasks.begin());
    }
    interruptedSignalMasks.push_back(interruptedMask);
    U64 handlerMask = interruptedMask | action.mask;
    // A one-shot handler blocks its signal too, unless SA_NODEFER says otherwise, as on Linux.
    if (!(action.flags & K_SA_NODEFER)) {
        handlerMask |= signalBit(signal);
    }
    signalSetStore(inSigMask, handlerMask & ~(signalBit(K_SIGKILL) | signalBit(K_SIGSTOP)));

    U32 top = useAlternate ? alternateStack + alternateStackSize : sp;
    U32 context = top - CONTEXT_SIZE;
    writeContext(this, context, trapNumber, errorCode);

    cpu->flags &= ~(TF | DF);
    cpu->stackMask = 0xFFFFFFFF;
    cpu->stackNotMask = 0;
    cpu->setSeg(SS, 0, USER_DATA_SELECTOR);
    // Aligned so that the handler starts as a function called from 16-byte aligned code (ESP + 4
    // a multiple of 16): compiled handlers keep SSE values on the stack.
    cpu->reg[4] = (context & ~0xFu) - 12;
    U32 savedSleepStart = sleepStartTime;
    sleepStartTime = 0;  // a sleep inside the handler starts afresh
    if (action.flags & K_SA_SIGINFO) {
        cpu->reg[4] -= SIGINFO_SIZE;
        U32 info = cpu->reg[4];
        writeSendRecord(*process, memory, info, signal);
        cpu->push32(0);
        cpu->push32(savedSleepStart);
        cpu->push32(context);
        cpu->push32(info);
        cpu->push32(signal);
        cpu->reg[0] = signal;
        cpu->reg[1] = info;
        cpu->reg[2] = context;
    } else {
        cpu->push32(0);
        cpu->push32(savedSleepStart);
        cpu->push32(context);
        cpu->push32(0);
        cpu->push32(signal);
        cpu->reg[0] = signal;
        cpu->reg[1] = 0;
        cpu->reg[2] = 0;
    }
    cpu->push32(SIGNAL_RETURN_ADDRESS);
    cpu->eip = handler;
    std::atomic_ref<U32>(inSignal).fetch_add(1);
    cpu->setSeg(CS, 0, USER_CODE_SELECTOR);
    cpu->setSeg(DS, 0, USER_DATA_SELECTOR);
    cpu->setSeg(ES, 0, USER_DATA_SELECTOR);
    cpu->setIsBig(1);
    cpu->updateDebugTrapActive();

    // A thread blocked in the kernel is woken so that its call returns and the handler runs.
    std::shared_ptr<ZembrelCondition> waiting;
    {
        std::scoped_lock lock(waitingCondSync);
        if (!interrupted && waitingCond) {
            interrupted = 1;
            waiting = waitingCond;
        }
    }
    if (waiting) {
        wakeAll(waiting);
    }
}

void KThread::returnFromSignal() {
    CPU* cpu = this->cpu.get();
    cpu->pop32();  // signal
    cpu->pop32();  // siginfo
    U32 context = cpu->pop32();
    sleepStartTime = cpu->pop32();
    if (sleepStartTime) {
        sleepHandlerReturned = true;  // back to an interrupted sleep
    }
    cpu->pop32();

    restoreSignalDataSegment(this, GS, memory->readd(context + 20));
    restoreSignalDataSegment(this, FS, memory->readd(context + 24));
    restoreSignalDataSegment(this, ES, memory->readd(context + 28));
    restoreSignalDataSegment(this, DS, memory->readd(context + 32));
    cpu->reg[7] = memory->readd(context + 36);
    cpu->reg[6] = memory->readd(context + 40);
    cpu->reg[5] = memory->readd(context + 44);
    cpu->reg[4] = memory->readd(context + 48);
    cpu->reg[3] = memory->readd(context + 52);
    cpu->reg[2] = memory->readd(context + 56);
    cpu->reg[1] = memory->readd(context + 60);
    cpu->reg[0] = memory->readd(context + 64);
    cpu->eip = memory->readd(context + 76);
    cpu->setSegment(CS, memory->readd(context + 80));
    cpu->flags = memory->readd(context + 84);
    cpu->lazyFlagsIndex = lazyNone;
    cpu->setSegment(SS, memory->readd(context + 92));
    common_fxrstor(cpu, context + 224);

    if (inSignalCount()) {
        std::atomic_ref<U32>(inSignal).fetch_sub(1);
    }
    if (!interruptedSignalMasks.empty()) {
        setCurrentSignalMask(interruptedSignalMasks.back());
        interruptedSignalMasks.pop_back();
    }
    cpu->updateDebugTrapActive();
    if (sigSuspendState == SIGSUSPEND_WAITING) {
        setCurrentSignalMask(inSigSuspendMask);
        sigSuspendState = SIGSUSPEND_HANDLED;
    }
    wakeSignalSenders();
}

// The signal-return callback planted at 0xFFFF0000.
void onExitSignal(CPU* cpu, DecodedOp*) {
    cpu->thread->returnFromSignal();
    cpu->nextOp = cpu->getNextOp(0);
}

// Waiting for a signal.

S32 KThread::sigsuspend(U32 set, U32 sigsetSize) {
    if (sigSuspendState == SIGSUSPEND_HANDLED) {
        sigSuspendState = 0;
        return -K_EINTR;
    }
    U64 newMask;
    if (sigsetSize != 4 && sigsetSize != 8) {
        klog_fmt("sigsuspend: can't handle sigsetSize=%d", sigsetSize);
        return -K_EINVAL;
    }
    if (!memory->canRead(set, sigsetSize)) {
        return -K_EFAULT;
    }
    readSigset(memory, set, sigsetSize, newMask);
    if (sigSuspendState != SIGSUSPEND_WAITING) {
        inSigSuspendMask = currentSignalMask();
        sigSuspendState = SIGSUSPEND_WAITING;
    }
    U64 mask = newMask & ~(signalBit(K_SIGKILL) | signalBit(K_SIGSTOP));
    setCurrentSignalMask(mask);
    std::unique_lock<std::mutex> lock(waitingForSignalToEndCond->mutex);
    while (!interrupted && !(terminating.load() & 1) && !signalPendingBeforeWait(waitingForSignalToEndCond)) {
        waitingForSignalToEndCond->wait(lock);
    }
    endWait(waitingForSignalToEndCond);
    interrupted = 0;
    return K_WAIT_INTERRUPTED;
}

S32 KThread::sigtimedwait(U32 set, U32 info, U32 timeout, U32 sigsetSize, bool time64) {
    U64 waitSet;
    if (sigsetSize != 4 && sigsetSize != 8) {
        return -K_EINVAL;
    }
    if (!memory->canRead(set, sigsetSize) || (info && !memory->canWrite(info, SIGINFO_SIZE))) {
        return -K_EFAULT;
    }
    readSigset(memory, set, sigsetSize, waitSet);
    waitSet &= ~(signalBit(K_SIGKILL) | signalBit(K_SIGSTOP));
    U64 timeoutMicros = 0;
    if (timeout) {
        if (S32 error = readTimespec(memory, timeout, time64, timeoutMicros)) {
            return error;
        }
    }
    // Answers the signal, filling the caller's siginfo with the record of the send.
    auto found = [&](U32 signal) -> S32 {
        if (info) {
            memory->memset(info, 0, SIGINFO_SIZE);
            writeSendRecord(*process, memory, info, signal);
            memory->writed(info, signal);
        }
        return static_cast<S32>(signal);
    };
    U64 start = KSystem::getMicroCounter();
    std::unique_lock<std::mutex> lock(sigWaitCond->mutex);
    for (U32 signal = 1; signal <= K_SIGNAL_COUNT; signal++) {
        U64 bit = signalBit(signal);
        if (!(waitSet & bit)) {
            continue;
        }
        {
            std::scoped_lock pending(pendingSignalMutex);
            if (signalSetLoad(pendingSignals) & bit) {
                signalSetRemove(pendingSignals, bit);
                return found(signal);
            }
        }
        std::scoped_lock pending(process->pendingSignalMutex);
        if (signalSetLoad(process->pendingSignals) & bit) {
            signalSetRemove(process->pendingSignals, bit);
            return found(signal);
        }
    }
    if (timeout && timeoutMicros == 0) {
        return -K_EAGAIN;
    }
    sigWaitMask = waitSet;
    sigWaitFound = 0;
    bool cutShort = false;
    for (;;) {
        // A handled signal that came before the wait began cuts it short as one during it does.
        if (interrupted || signalPendingBeforeWait(sigWaitCond)) {
            cutShort = true;
            break;
        }
        if (timeout) {
            U64 now = KSystem::getMicroCounter();
            if (now - start >= timeoutMicros) {
                break;
            }
            U64 leftMillies = (timeoutMicros - (now - start) + 999) / 1000;
            sigWaitCond->waitWithTimeout(lock, static_cast<unsigned>(std::min<U64>(leftMillies, 0x7FFFFFFF)));
        } else {
            sigWaitCond->wait(lock);
        }
        if (sigWaitFound || (terminating.load() & 1)) {
            break;
        }
    }
    endWait(sigWaitCond);
    sigWaitMask = 0;
    cutShort = cutShort || interrupted;
    interrupted = 0;
    if (sigWaitFound) {
        U32 signal = sigWaitFound;
        sigWaitFound = 0;
        return found(signal);
    }
    // Linux never makes sigtimedwait or sigwaitinfo again after a handler, SA_RESTART or not:
    // the caller sees EINTR, and one that waits again starts a new time budget.
    if (cutShort || (terminating.load() & 1)) {
        return -K_EINTR;
    }
    return -K_EAGAIN;
}

S32 KThread::signalstack(U32 stack, U32 oldStack) {
    bool onStack = onAlternateStack(this, linearStackPointer(cpu.get()));
    if (oldStack) {
        if (!memory->canWrite(oldStack, 12)) {
            return -K_EFAULT;
        }
        bool set = alternateStack && alternateStackSize;
        memory->writed(oldStack, alternateStack);
        memory->writed(oldStack + 4, set ? (onStack ? SS_ONSTACK : 0) : SS_DISABLE);
        memory->writed(oldStack + 8, alternateStack ? alternateStackSize : 0);
    }
    if (stack) {
        if (!memory->canRead(stack, 12)) {
            return -K_EFAULT;
        }
        if (onStack) {
            return -K_EPERM;
        }
        U32 flags = memory->readd(stack + 4);
        if (flags & ~(SS_DISABLE | 0x80000000u)) {
            return -K_EINVAL;
        }
        if (flags & SS_DISABLE) {
            alternateStack = 0;
            alternateStackSize = 0;
        } else {
            U32 size = memory->readd(stack + 8);
            if (size < 2048) {
                return -12;  // ENOMEM: below MINSIGSTKSZ
            }
            alternateStack = memory->readd(stack);
            alternateStackSize = size;
        }
    }
    return 0;
}
