#ifndef ZEMBREL_KERNEL_KTHREAD_H
#define ZEMBREL_KERNEL_KTHREAD_H

#include <atomic>
#include <memory>
#include <mutex>

#include "util/types.h"

class ZembrelCondition;

// One guest thread.
class KThread {
public:
    // The guest thread of the calling host thread; null on host threads that run none.
    inline static thread_local KThread* runningThread = nullptr;

    // Bit 0: the thread must end at its next check. Written by other threads without a lock.
    std::atomic<U8> terminating{0};

    // The condition this thread is blocked on, empty when not blocked; guarded by waitingCondSync.
    std::shared_ptr<ZembrelCondition> waitingCond;
    std::recursive_mutex waitingCondSync;
};

#endif
