#ifndef ZEMBREL_KERNEL_KTHREAD_H
#define ZEMBREL_KERNEL_KTHREAD_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kernel/khostwait.h"
#include "util/types.h"

class CPU;
class KMemory;
class KProcess;
class ZembrelCondition;

// One guest thread. It runs on a host thread of its own; the kernel code it calls runs there too.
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
    // When set, runSignal hands the signal to it instead of building a signal frame. Test kernels
    // use it to record faults; nothing in the product sets it.
    inline static std::function<void(KThread* thread, U32 signal, U32 trapNumber, U32 errorCode)>
        signalDeliveryOverride;

    // Debug registers: write breakpoints armed in DR7.
    bool hasMemoryWriteBreakpointEnabled() const;
    void checkDebugTrapOnMemoryWrite(U32 address, U32 length);

    U32 id;
    U64 sigMask = 0;
    U64 inSigMask = 0;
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
    U32 debugRegisters[8] = {};
    U64 kernelTime = 0;
    U64 pendingSignals = 0;  // guarded by pendingSignalMutex
    std::recursive_mutex pendingSignalMutex;

    // Wakes this thread out of a wait on a host descriptor (named pipes); whoever sets
    // interrupted or terminating calls hostWait.wake().
    KHostWait hostWait;

    // The condition this thread is blocked on, empty when not blocked; guarded by waitingCondSync.
    std::shared_ptr<ZembrelCondition> waitingCond;
    std::recursive_mutex waitingCondSync;

private:
    void raiseSegv(U32 address, U32 code, bool write, bool throwFault, bool fetch);
};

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
