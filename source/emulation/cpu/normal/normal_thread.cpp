// The guest thread loop: one detached host thread per guest thread, interpreter passes until the
// thread is told to end, recovery from guest faults, tear-down and the shutdown after the last.

#include "emulation/cpu/normal/normal_thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/normal/normalcpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "platform/platformthread.h"
#include "util/log.h"
#include "util/neverdestroyed.h"
#include "util/zembrelcondition.h"

std::atomic<U32> platformThreadCount{0};

namespace {

// A guest thread's last steps (its decrement and the quit of the last one) happen under this
// lock, so that a waiter that sees no thread left knows none of them still runs there. The quit
// may end the program while the last thread is still inside them, so static destructors never
// destroy the pair.
struct Leaving {
    std::mutex mutex;
    std::condition_variable threadsLeft;
};

Leaving& leaving() {
    static NeverDestroyed<Leaving> instance;
    return instance.get();
}

}  // namespace

void waitForGuestThreadsToLeave() {
    std::unique_lock<std::mutex> lock(leaving().mutex);
    leaving().threadsLeft.wait(lock, [] { return platformThreadCount.load(std::memory_order_acquire) == 0; });
}

namespace {

bool isTerminating(KThread* thread) {
    return thread->terminating.load(std::memory_order_acquire) & 1;
}

// A stopped thread sits here between passes until it is resumed: a ptrace stop is entered by the
// tracer (attach) or by the thread's own debug trap, a stop signal's by whichever thread took it;
// each ends the pass. False when the thread was told to end while it stood: it makes no further
// pass.
inline bool holdWhileStopped(KThread* thread) {
    if (thread->stopped.load(std::memory_order_acquire)) [[unlikely]] {
        thread->waitWhileStopped();
        return !isTerminating(thread);
    }
    return true;
}

// After a process has exited as a whole, its address space's soft-MMU data is released by the
// last of its threads to leave: a sibling told to end may still be mid-pass and load entries
// through the data until it has left the thread table itself.
void releaseEndedAddressSpace(KProcess& process) {
    if (process.terminated.load() && process.getThreadCount() == 0 && process.memory) {
        process.memory->cleanup();
    }
}

DecodedOp* fetchFirstOp(CPU* cpu) {
    DecodedOp* op = cpu->getNextOp(0);
    if (!op) {
        cpu->thread->seg_instructionFetch(cpu->getEipAddress(), false);
        op = cpu->getNextOp(0);
        if (!op) {
            kpanic_fmt("Failed to get first op for thread %d of process %d at address %x", cpu->thread->id,
                       cpu->thread->process ? cpu->thread->process->id : 0, cpu->getEipAddress());
        }
    }
    return op;
}

}  // namespace

void scheduleThread(KThread* thread) {
    platformThreadCount.fetch_add(1);
    int result;
    try {
        result = platformStartThread(thread, platformThreadStart);
    } catch (const std::exception& e) {
        platformThreadCount.fetch_sub(1);
        kpanic_fmt("platformStartThread failed: %s", e.what());
    }
    if (result != 0) {
        platformThreadCount.fetch_sub(1);
        kpanic_fmt("platformStartThread failed: %d", result);
    }
}

void unscheduleThread(KThread*) {}

// A process that exits as a whole first makes every thread terminate, so its address space is
// released after the loop, by the last thread out, rather than tested for after every pass.
void platformThreadRun(CPU* cpu) {
    KThread* thread = cpu->thread;
    // Every guest thread's CPU is a NormalCPU; calling its pass directly lets it inline here.
    if (NormalCPU* normal = dynamic_cast<NormalCPU*>(cpu)) {
        do {
            if (!holdWhileStopped(thread)) {
                break;
            }
            normal->NormalCPU::run();
        } while (!isTerminating(thread));
    } else {
        do {
            if (!holdWhileStopped(thread)) {
                break;
            }
            cpu->run();
        } while (!isTerminating(thread));
    }
}

bool platformThreadShouldStop(CPU* cpu) {
    return isTerminating(cpu->thread);
}

void* platformThreadStart(void* argument) {
    CPU* cpu = static_cast<CPU*>(argument);
    KThread* thread = cpu->thread;
    KThread::runningThread = thread;
    thread->recordHostThread();
    // Keeps the process alive while the thread deletes itself from it.
    std::shared_ptr<KProcess> process = thread->process;
    try {
        cpu->nextOp = fetchFirstOp(cpu);
    } catch (int) {
        // A fault while decoding the first block has moved EIP to the signal handler.
        cpu->nextOp = nullptr;
    }
    for (;;) {
        try {
            platformThreadRun(cpu);
            break;
        } catch (int) {
            // A guest memory fault: the kernel has already moved EIP to the signal handler.
            if (!isTerminating(thread)) {
                try {
                    cpu->nextOp = cpu->getNextOp(0);
                } catch (int) {
                    cpu->nextOp = nullptr;
                }
            }
            if (platformThreadShouldStop(cpu)) {
                break;
            }
        } catch (const std::exception& e) {
            kpanic_fmt("guest thread %u: %s", thread->id, e.what());
        } catch (...) {
            kpanic_fmt("guest thread %u: unknown exception", thread->id);
        }
    }
    CPUKernel& kernel = cpuKernel();
    if (kernel.deleteThread) {
        kernel.deleteThread(thread);
    }
    // The thread object may be freed now; what the process's end releases below must not find it.
    KThread::runningThread = nullptr;
    releaseEndedAddressSpace(*process);
    // The process may end with this reference; that is part of the clean-up the quit follows.
    process.reset();
    // Only the thread whose decrement reaches zero shuts the system down, after its clean-up.
    std::scoped_lock lock(leaving().mutex);
    if (platformThreadCount.fetch_sub(1) == 1) {
        KSystem::shutingDown.store(true);
        KNativeSystem::postQuit();
        leaving().threadsLeft.notify_all();
    }
    return nullptr;
}

void terminateCurrentThread(KThread* thread) {
    thread->terminating.fetch_or(1);
}

void terminateOtherThread(const std::shared_ptr<KProcess>& process, U32 threadId) {
    KThread* thread = process->getThreadById(threadId);
    if (!thread) {
        return;
    }
    std::shared_ptr<ZembrelCondition> waiting;
    {
        std::scoped_lock lock(thread->waitingCondSync);
        thread->terminating.fetch_or(1);
        waiting = thread->waitingCond;
    }
    thread->hostWait.wake();
    if (thread->cpu) {
        thread->cpu->requestYield();  // a thread running chained code leaves it at its next branch
    }
    if (waiting) {
        std::unique_lock<std::mutex> lock(waiting->mutex);
        waiting->signalAll();
    }
    // The kernel wakes one waiter per removed thread; the bound makes every other waiter look again.
    const std::shared_ptr<ZembrelCondition>& removed = process->threadRemovedCondition;
    for (;;) {
        std::unique_lock<std::mutex> lock(removed->mutex);
        if (!process->getThreadById(threadId)) {
            return;
        }
        removed->waitWithTimeout(lock, 1000);
    }
}
