#ifndef ZEMBREL_KERNEL_KTHREAD_H
#define ZEMBREL_KERNEL_KTHREAD_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "emulation/cpu/common/cpukernel.h"
#include "kernel/kcputimes.h"
#include "kernel/khostwait.h"
#include "util/types.h"

class CPU;
class DecodedOp;
class KMemory;
class KProcess;
class ZembrelCondition;

// Signal sets and masks are read by other threads without a lock (senders choosing a thread, the
// dispatcher's quick test), so every access is atomic; changes of pending sets also hold their
// pending-signal mutex.
inline U64 signalSetLoad(U64& set) {
    return std::atomic_ref<U64>(set).load(std::memory_order_acquire);
}
inline void signalSetStore(U64& set, U64 value) {
    std::atomic_ref<U64>(set).store(value, std::memory_order_release);
}
inline void signalSetAdd(U64& set, U64 bits) {
    std::atomic_ref<U64>(set).fetch_or(bits, std::memory_order_acq_rel);
}
inline void signalSetRemove(U64& set, U64 bits) {
    std::atomic_ref<U64>(set).fetch_and(~bits, std::memory_order_acq_rel);
}
inline U64 signalSetLoad(const std::atomic<U64>& set) {
    return set.load(std::memory_order_acquire);
}
inline void signalSetAdd(std::atomic<U64>& set, U64 bits) {
    set.fetch_or(bits, std::memory_order_acq_rel);
}
inline void signalSetRemove(std::atomic<U64>& set, U64 bits) {
    set.fetch_and(~bits, std::memory_order_acq_rel);
}

// One guest thread. It runs on a host thread of its own; the kernel code it calls runs there too.
// Why a thread is stopped: the bits of KThread::stopped.
constexpr U8 K_STOPPED_BY_PTRACE = 1;
constexpr U8 K_STOPPED_BY_SIGNAL = 2;

class KThread {
public:
    KThread(U32 id, const std::shared_ptr<KProcess>& process);
    ~KThread();
    KThread(const KThread&) = delete;
    KThread& operator=(const KThread&) = delete;

    // The guest thread of the calling host thread; null on host threads that run none.
    inline static thread_local KThread* runningThread = nullptr;

    // Guest memory faults. They record SIGSEGV (mapping or access error) in the process's action
    // record, deliver it at once and, with the throw flag, leave the running instruction by
    // throwing 2 (mapping) or 1 (access). Without a guest handler the fault is logged and the
    // emulator ends.
    void seg_mapper(U32 address, bool read, bool write, bool throwFault, bool fetch);
    void seg_access(U32 address, bool read, bool write, bool throwFault, bool fetch);
    void seg_instructionFetch(U32 address, bool throwFault);

    // Delivers a signal on this thread at once according to the process's action for it.
    void runSignal(U32 signal, U32 trapNumber, U32 errorCode);
    // Delivers one pending signal that the current mask lets through; true when one was.
    bool runSignals();
    // Sends a signal to this thread; 0 or -EINVAL. A signal a thread sends itself stays pending
    // until its system call has completed. The code is the siginfo's: K_SI_USER from kill,
    // K_SI_TKILL from tgkill and tkill.
    S32 signal(U32 signal, bool waitForHandler, U32 code = 0);
    bool readyForSignal(U32 signal);
    void queuePendingSignal(U32 signal);
    // The mask in force: the handler's own while one runs. Senders read it from other threads.
    U64 currentSignalMask() { return signalSetLoad(inSignalCount() ? inSigMask : sigMask); }
    // Changes the mask in force; only the thread itself calls it.
    void setCurrentSignalMask(U64 mask) { signalSetStore(inSignalCount() ? inSigMask : sigMask, mask); }
    U32 inSignalCount() { return std::atomic_ref<U32>(inSignal).load(std::memory_order_acquire); }
    // The signal calls (ksignal.cpp).
    S32 sigprocmask(U32 how, U32 set, U32 oldSet, U32 sigsetSize);
    S32 sigsuspend(U32 set, U32 sigsetSize);
    S32 sigtimedwait(U32 set, U32 info, U32 timeout, U32 sigsetSize, bool time64);
    S32 signalstack(U32 stack, U32 oldStack);
    // Back from a handler through the trampoline: restores the interrupted context.
    void returnFromSignal();
    // Wakes the senders waiting for this thread's handlers to end (a return, or the thread's end).
    void wakeSignalSenders();

    // Called with the condition's mutex held right before waiting on it: records the condition
    // as the one a sender must wake, then answers whether a signal the mask lets through is
    // already pending (the wait must then not begin).
    bool signalPendingBeforeWait(const std::shared_ptr<ZembrelCondition>& condition);
    // Forgets that record when the operation returns without the condition's own wait having
    // cleared it (a deadline passed, the awaited state came); the caller still holds the
    // condition's mutex. A record left behind would make a later sender mark this thread's next
    // quick call as interrupted, and the dispatcher would issue that completed call again.
    void endWait(const std::shared_ptr<ZembrelCondition>& condition);
    // An interruptible sleep of ms milliseconds, measured from sleepStartTime so that a call
    // issued again after a handler sleeps only what is left. Below 21 ms the host sleeps and the
    // answer is 0. Otherwise 0 when the time is up (the start is cleared), -EINTR when the thread
    // is being ended, K_WAIT_INTERRUPTED when a signal woke it (the start is kept for the
    // restart).
    S32 sleep(U32 ms);
    // Sleeps until the monotonic deadline (microseconds). 0 when it passed, K_WAIT_INTERRUPTED
    // when a signal or the thread's end interrupted it.
    S32 sleepUntil(U64 deadlineMicros);
    // The sleep calls (syscalls/time.cpp). Every sleep is interruptible. A sleep that a signal
    // interrupts returns K_WAIT_INTERRUPTED; issued again after a handler ran, it answers -EINTR
    // and writes what was left of a relative sleep at the remainder address (when not 0); issued
    // again without one (the signal was dropped), it sleeps on until its first deadline.
    // TIMER_ABSTIME sleeps until a time of the realtime or monotonic clock. Otherwise 0, or
    // -EINVAL for an unknown clock or the thread's CPU clock.
    S32 clockNanoSleep(U32 clock, U32 flags, U64 nanos, U32 remainAddress, bool time64 = false);
    S32 nanoSleep(U64 nanos, U32 remainAddress = 0);
    // Notes the host thread that runs this one; called on that thread before it runs guest code.
    void recordHostThread();
    // The processor time this thread has used: its host thread's, none before that has started.
    // Another thread reads it only while this one is in its process's table (or referenced from
    // it), when the host thread still runs.
    KCpuTimes cpuTimes() const;
    // The thread's TLS slots (GDT entries 10 to 19) and the process's LDT.
    bool getLDT(U32 index, LdtDescriptor& descriptor);
    S32 set_thread_area(U32 address);
    S32 get_thread_area(U32 address);
    // rseq: nothing is registered; the area reads as a failed registration and the call -EACCES.
    S32 rseq(U32 address, U32 length, U32 flags, U32 signature);
    // Thread exit: clears the child-tid word and wakes it, releases robust futexes.
    void cleanupOnExit();
    // When set, runSignal first offers the signal to it; an answer of true means it took the
    // signal and no frame is built. Test kernels record faults with it and zembrel-run reports
    // instructions the interpreter lacks; the emulator itself never sets it.
    inline static std::function<bool(KThread* thread, U32 signal, U32 trapNumber, U32 errorCode)>
        signalDeliveryOverride;

    // Debug registers: write breakpoints armed in DR7.
    bool hasMemoryWriteBreakpointEnabled() const;
    // Appends the pages that the thread's armed write breakpoints cover.
    void addMemoryWriteBreakpointPages(std::vector<U32>& pages) const;
    void checkDebugTrapOnMemoryWrite(U32 address, U32 length);

    // Stops. A thread stopped by its tracer (kptrace.cpp) or by a stop signal to its process
    // (ksignal.cpp) sits in waitWhileStopped, on its own host thread between passes, until every
    // reason is gone or it is told to end.
    void setPtraceStop(U32 signal);
    void resumeFromPtraceStop();
    // Takes the process's stop-signal state over into stopped; run after every change of it.
    void syncJobStop();
    // Whether the thread runs no guest code: stopped in waitWhileStopped, asleep in a kernel
    // wait, or ending. A stop is reported once every thread of the process stands still.
    bool standsStill();
    void waitWhileStopped();
    bool isPtraceTraced() const { return ptraceSingleStep || ptraceAttached; }
    // A debug trap (code and DR6 bits): a ptrace stop when traced, else SIGTRAP.
    void signalDebugTrap(U32 code, U32 dr6Bits);
    // Recomputes the CPU's and the memory's debug-trap switches after DR7 or TF changed.
    void updateDebugTrapActive();

    U32 id;
    // Both read by senders through signalSetLoad; written only by the thread itself.
    U64 sigMask = 0;
    U64 inSigMask = 0;
    // The mask each running handler interrupted, innermost last, restored by its return. Only
    // the thread itself, or a sender while the thread is blocked in the kernel, touches it.
    std::vector<U64> interruptedSignalMasks;
    U32 alternateStack = 0;
    U32 alternateStackSize = 0;
    std::unique_ptr<CPU> cpu;
    std::shared_ptr<KProcess> process;
    KMemory* memory;  // the process's address space, not owned
    U32 inSignal = 0;
    U8 interrupted = 0;
    // Bit 0: the thread must end at its next check. Written by other threads without a lock.
    std::atomic<U8> terminating{0};
    U32 clearChildTid = 0;
    U32 robustList = 0;
    U32 robustListLength = 0;
    // The sleep a handler interrupted starts from here when its call is issued again.
    U32 sleepStartTime = 0;
    // Set when a handler returns to an interrupted sleep: the reissued nanosleep or
    // clock_nanosleep then answers EINTR, as Linux never restarts them after a handler.
    bool sleepHandlerReturned = false;
    // The INT 0x80 (address, length) of a call that a signal interrupted and that Linux makes
    // again after a handler only with SA_RESTART; length 0 when none. A handler frame built
    // without SA_RESTART returns past it with EAX = -EINTR. Only the thread itself touches them.
    U32 interruptedCallEip = 0;
    U32 interruptedCallLength = 0;
    // sigtimedwait: the set waited for and the signal handed over; guarded by sigWaitCond.
    U64 sigWaitMask = 0;
    U32 sigWaitFound = 0;
    // sigsuspend: the mask it replaced, and whether it waits (SIGSUSPEND_WAITING) or its handler
    // has returned and the reissued call owes EINTR (SIGSUSPEND_HANDLED). Kept apart so that an
    // empty saved mask and signals 61 to 64 are restored too.
    U64 inSigSuspendMask = 0;
    U8 sigSuspendState = 0;
    static constexpr U8 SIGSUSPEND_WAITING = 1;
    static constexpr U8 SIGSUSPEND_HANDLED = 2;
    const std::shared_ptr<ZembrelCondition> sigWaitCond;
    const std::shared_ptr<ZembrelCondition> waitingForSignalToEndCond;
    const std::shared_ptr<ZembrelCondition> sleepCond;
    // set_thread_area slots; written only by the thread itself.
    LdtDescriptor tls[10] = {};
    bool tlsUsed[10] = {};
    U32 debugRegisters[8] = {};
    // Ptrace state. The stop fields are guarded by ptraceCond's mutex, which stops of both kinds
    // wait under; stopped (K_STOPPED_BY_PTRACE, K_STOPPED_BY_SIGNAL) is also read without it by
    // the thread's own loop.
    U8 ptraceStopUnreported = 0;
    U32 ptraceStopSignal = 0;
    std::atomic<U8> stopped{0};
    std::atomic<bool> parkedForStop{false};  // inside waitWhileStopped for a stop signal
    U8 ptraceAttached = 0;
    U8 ptraceSingleStep = 0;
    std::atomic<U32> ptraceTracer{0};  // the tracer's process id, 0 when none
    const std::shared_ptr<ZembrelCondition> ptraceCond = makePtraceCondition();
    static std::shared_ptr<ZembrelCondition> makePtraceCondition();
    // The host thread's processor-time clock and id, written by it before hostThreadRecorded.
    S32 hostCpuClock = 0;
    S32 hostThreadId = 0;
    std::atomic<bool> hostThreadRecorded{false};
    // The interpreter tests it on every pass without a lock; changes hold pendingSignalMutex.
    std::atomic<U64> pendingSignals{0};
    std::recursive_mutex pendingSignalMutex;
    // A pending SIGQUIT is held back while SIGIO is blocked (Wine's server calls must not be cut),
    // but not from a thread that waits in the kernel, as Linux would deliver it there: set when
    // such a wait ends for it, cleared when it is delivered.
    std::atomic<bool> quitEndsWait{false};

    // A reference for a lookup by id (KSystem::getThreadById), taken while the thread table
    // that holds this thread is locked. The thread object stays alive until every such
    // reference is released: its destructor waits for them.
    std::shared_ptr<KThread> referenceFromTable();

    // Wakes this thread out of a wait on a host descriptor (named pipes); whoever sets
    // interrupted or terminating calls hostWait.wake().
    KHostWait hostWait;

    // The condition this thread is blocked on, empty when not blocked; guarded by waitingCondSync.
    std::shared_ptr<ZembrelCondition> waitingCond;
    std::recursive_mutex waitingCondSync;

private:
    void raiseSegv(U32 address, U32 code, bool write, bool throwFault, bool fetch);
    void waitForHandlerToEnd(U32 signal);

    // Lookup references not yet released; guarded by referencesMutex.
    U32 tableReferences = 0;
    std::mutex referencesMutex;
    std::condition_variable referencesReleased;
};

// The handler of the signal-return record at 0xFFFF0000: a handler's RET lands there and the
// interrupted context comes back.
void onExitSignal(CPU* cpu, DecodedOp* op);

// Makes a thread the running thread of the calling host thread for a scope.
class ChangeThread {
public:
    explicit ChangeThread(KThread* thread) : previous(KThread::runningThread) {
        KThread::runningThread = thread;
    }
    ~ChangeThread() { KThread::runningThread = previous; }
    ChangeThread(const ChangeThread&) = delete;
    ChangeThread& operator=(const ChangeThread&) = delete;

private:
    KThread* previous;
};

#endif
