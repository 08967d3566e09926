// Futexes and robust lists.
//
// A futex is named by the host address of its word, so that processes sharing a page share the
// futex. A waiter is queued under futexMutex and then sleeps on its thread's sleep condition; a
// waker takes it off the queue and signals that condition. Lock order: futexMutex, then a
// waiter's condition; a waiter never takes futexMutex while it holds its condition's mutex.

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 FUTEX_WAIT = 0;
constexpr U32 FUTEX_WAKE = 1;
constexpr U32 FUTEX_REQUEUE = 3;
constexpr U32 FUTEX_CMP_REQUEUE = 4;
constexpr U32 FUTEX_WAKE_OP = 5;
constexpr U32 FUTEX_WAIT_BITSET = 9;
constexpr U32 FUTEX_WAKE_BITSET = 10;
constexpr U32 FUTEX_PRIVATE_FLAG = 128;
constexpr U32 FUTEX_CLOCK_REALTIME = 256;
constexpr U32 FUTEX_BITSET_MATCH_ANY = 0xFFFFFFFF;
constexpr U32 FUTEX_WAITERS = 0x80000000;
constexpr U32 FUTEX_OWNER_DIED = 0x40000000;
constexpr U32 FUTEX_TID_MASK = 0x3FFFFFFF;
constexpr U32 ROBUST_LIST_LIMIT = 2048;
constexpr U32 CLOCK_REALTIME_ID = 0;
constexpr U32 CLOCK_MONOTONIC_ID = 1;

struct FutexWaiter {
    U8* key;
    U32 bitset;
    KThread* thread;
    std::shared_ptr<ZembrelCondition> condition;
    // Set by the waker under futexMutex before it signals the condition under its mutex; read by
    // the waiter under the condition's mutex.
    std::atomic<bool> woken{false};
};

std::mutex futexMutex;
std::list<FutexWaiter*> futexWaiters;  // guarded by futexMutex, in arrival order

// The host address of an aligned futex word; marked so the page keeps its RAM while we hold it.
// A writable page still shared with a forked child is made this process's own first: its first
// store would otherwise move the word away from the waiters queued on the shared RAM.
U8* futexKey(KThread* thread, U32 address) {
    if (address & 3) {
        return nullptr;
    }
    if (!thread->memory->canRead(address, 4)) {
        return nullptr;
    }
    return thread->memory->getRamPtr(address, 4, thread->memory->canWrite(address, 4), true);
}

U32 loadWord(U8* key) {
    return std::atomic_ref<U32>(*reinterpret_cast<U32*>(key)).load(std::memory_order_seq_cst);
}

// Takes up to count waiters of the key off the queue and wakes them; the number woken.
U32 wakeLocked(U8* key, U32 count, U32 bitset) {
    U32 woken = 0;
    for (auto it = futexWaiters.begin(); it != futexWaiters.end() && woken < count;) {
        FutexWaiter* waiter = *it;
        if (waiter->key == key && (waiter->bitset & bitset)) {
            it = futexWaiters.erase(it);
            waiter->woken = true;
            std::unique_lock<std::mutex> lock(waiter->condition->mutex);
            waiter->condition->signalAll();
            woken++;
        } else {
            ++it;
        }
    }
    return woken;
}

// The deadline of a wait on the micro counter, or ~0 for none. A relative timeout counts on the
// monotonic clock; an absolute one (the bitset form) on the clock the operation names.
S32 waitDeadline(KThread* thread, U32 command, U32 op, U32 timeout, bool time64, U64& deadline) {
    deadline = ~U64{0};
    if (!timeout) {
        return 0;
    }
    U64 micros;
    S32 result = readTimespec(thread->memory, timeout, time64, micros);
    if (result < 0) {
        return result;
    }
    if (command == FUTEX_WAIT) {
        U64 now = KSystem::getMicroCounter();
        deadline = saturatingAdd(now, micros);
        return 0;
    }
    U64 clockNow;
    KSystem::readClock(thread, (op & FUTEX_CLOCK_REALTIME) ? CLOCK_REALTIME_ID : CLOCK_MONOTONIC_ID, clockNow);
    deadline = monotonicDeadline(clockNow, micros);
    return 0;
}

S32 futexWait(KThread* thread, U32 address, U32 expected, U64 deadline, U32 bitset) {
    if (!bitset) {
        return -K_EINVAL;
    }
    U8* key = futexKey(thread, address);
    if (!key) {
        return -K_EFAULT;
    }
    FutexWaiter waiter{key, bitset, thread, thread->sleepCond, {}};
    std::unique_lock<std::mutex> conditionLock(waiter.condition->mutex, std::defer_lock);
    {
        std::scoped_lock lock(futexMutex);
        if (loadWord(key) != expected) {
            return -K_EAGAIN;
        }
        futexWaiters.push_back(&waiter);
        // Taken before futexMutex is released, so a wake cannot slip in before the wait.
        conditionLock.lock();
    }
    S32 result = 0;
    for (;;) {
        if (waiter.woken.load()) {
            break;
        }
        if (thread->terminating.load() & 1) {
            result = -K_EINTR;
            break;
        }
        if (thread->interrupted || thread->signalPendingBeforeWait(waiter.condition)) {
            thread->interrupted = 0;
            result = K_WAIT_INTERRUPTED;
            break;
        }
        U64 now = KSystem::getMicroCounter();
        if (deadline != ~U64{0} && now >= deadline) {
            result = -K_ETIMEDOUT;
            break;
        }
        if (deadline == ~U64{0}) {
            waiter.condition->wait(conditionLock);
        } else {
            U64 leftMillies = (deadline - now + 999) / 1000;
            waiter.condition->waitWithTimeout(conditionLock,
                                              static_cast<unsigned>(std::min<U64>(leftMillies, 0x7FFFFFFF)));
        }
    }
    // The wait is over however it ended: a signal arriving later must not take this thread's
    // next call for an interrupted one.
    thread->endWait(waiter.condition);
    conditionLock.unlock();
    std::scoped_lock lock(futexMutex);
    if (waiter.woken) {
        return 0;  // a wake that raced the timeout or the signal counts
    }
    futexWaiters.remove(&waiter);
    if (result == K_WAIT_INTERRUPTED) {
        // A futex wait is not restarted with the same timeout: glibc retries on EINTR itself.
        return -K_EINTR;
    }
    return result;
}

// FUTEX_WAKE_OP's operation on the second word; the old value, or false when it faults.
bool wakeOpUpdate(U8* key, U32 encoded, U32& oldValue) {
    U32 op = (encoded >> 28) & 7;
    U32 argument = (encoded >> 12) & 0xFFF;
    if (encoded & 0x80000000) {
        argument = 1u << (argument & 31);
    }
    std::atomic_ref<U32> word(*reinterpret_cast<U32*>(key));
    U32 current = word.load();
    U32 next;
    do {
        switch (op) {
            case 0: next = argument; break;
            case 1: next = current + argument; break;
            case 2: next = current | argument; break;
            case 3: next = current & ~argument; break;
            case 4: next = current ^ argument; break;
            default: return false;
        }
    } while (!word.compare_exchange_weak(current, next));
    oldValue = current;
    return true;
}

bool wakeOpCondition(U32 encoded, U32 oldValue) {
    S32 argument = static_cast<S32>(encoded << 20) >> 20;
    S32 old = static_cast<S32>(oldValue);
    switch ((encoded >> 24) & 0xF) {
        case 0: return old == argument;
        case 1: return old != argument;
        case 2: return old < argument;
        case 3: return old <= argument;
        case 4: return old > argument;
        case 5: return old >= argument;
        default: return false;
    }
}

}  // namespace

U32 futexWake(KThread* thread, U32 address, U32 count) {
    U8* key = futexKey(thread, address);
    if (!key) {
        return 0;
    }
    std::scoped_lock lock(futexMutex);
    return wakeLocked(key, count, FUTEX_BITSET_MATCH_ANY);
}

S32 syscall_futex(KThread* thread, U32 address, U32 op, U32 value, U32 timeout, U32 address2, U32 value3,
                  bool time64) {
    U32 command = op & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
    if (address & 3) {
        return -K_EINVAL;  // a futex word is aligned
    }
    if ((op & FUTEX_CLOCK_REALTIME) && command != FUTEX_WAIT_BITSET && command != FUTEX_WAIT) {
        return -K_ENOSYS;
    }
    switch (command) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET: {
            U64 deadline;
            S32 result = waitDeadline(thread, command, op, timeout, time64, deadline);
            if (result < 0) {
                return result;
            }
            return futexWait(thread, address, value, deadline,
                             command == FUTEX_WAIT ? FUTEX_BITSET_MATCH_ANY : value3);
        }
        case FUTEX_WAKE:
        case FUTEX_WAKE_BITSET: {
            U32 bitset = command == FUTEX_WAKE ? FUTEX_BITSET_MATCH_ANY : value3;
            if (!bitset) {
                return -K_EINVAL;
            }
            U8* key = futexKey(thread, address);
            if (!key) {
                return -K_EFAULT;
            }
            std::scoped_lock lock(futexMutex);
            return static_cast<S32>(wakeLocked(key, value, bitset));
        }
        case FUTEX_REQUEUE:
        case FUTEX_CMP_REQUEUE: {
            // The timeout argument carries the number of waiters to move.
            U32 moveCount = timeout;
            if (static_cast<S32>(value) < 0 || static_cast<S32>(moveCount) < 0) {
                return -K_EINVAL;
            }
            U8* key = futexKey(thread, address);
            U8* key2 = futexKey(thread, address2);
            if (!key || !key2) {
                return -K_EFAULT;
            }
            std::scoped_lock lock(futexMutex);
            if (command == FUTEX_CMP_REQUEUE && loadWord(key) != value3) {
                return -K_EAGAIN;
            }
            U32 woken = wakeLocked(key, value, FUTEX_BITSET_MATCH_ANY);
            U32 moved = 0;
            for (FutexWaiter* waiter : futexWaiters) {
                if (moved >= moveCount) {
                    break;
                }
                if (waiter->key == key) {
                    waiter->key = key2;
                    moved++;
                }
            }
            return static_cast<S32>(woken + moved);
        }
        case FUTEX_WAKE_OP: {
            U8* key = futexKey(thread, address);
            U8* key2 = futexKey(thread, address2);
            if (!key || !key2 || !thread->memory->canWrite(address2, 4)) {
                return -K_EFAULT;
            }
            key2 = thread->memory->getRamPtr(address2, 4, true, true);
            if (!key2) {
                return -K_EFAULT;
            }
            std::scoped_lock lock(futexMutex);
            U32 oldValue;
            if (!wakeOpUpdate(key2, value3, oldValue)) {
                return -K_ENOSYS;
            }
            U32 woken = wakeLocked(key, value, FUTEX_BITSET_MATCH_ANY);
            if (wakeOpCondition(value3, oldValue)) {
                woken += wakeLocked(key2, timeout, FUTEX_BITSET_MATCH_ANY);
            }
            return static_cast<S32>(woken);
        }
        default:
            return -K_ENOSYS;
    }
}

S32 syscall_set_robust_list(KThread* thread, U32 head, U32 length) {
    if (length != 12) {
        return -K_EINVAL;
    }
    thread->robustList = head;
    thread->robustListLength = length;
    return 0;
}

S32 syscall_get_robust_list(KThread* thread, U32 tid, U32 head, U32 length) {
    std::shared_ptr<KThread> found = tid ? KSystem::getThreadById(tid) : nullptr;
    KThread* target = tid ? found.get() : thread;
    if (!target) {
        return -K_ESRCH;
    }
    KMemory* memory = thread->memory;
    if (!memory->canWrite(head, 4) || !memory->canWrite(length, 4)) {
        return -K_EFAULT;
    }
    memory->writed(head, target->robustList);
    memory->writed(length, 12);
    return 0;
}

namespace {

// A lock word held by the dying thread gets OWNER_DIED and one waiter is woken to recover it.
void releaseRobustFutex(KThread* thread, U32 address) {
    KMemory* memory = thread->memory;
    if ((address & 3) || !memory->canWrite(address, 4)) {
        return;
    }
    U8* key = memory->getRamPtr(address, 4, true, true);
    if (!key) {
        return;
    }
    std::atomic_ref<U32> word(*reinterpret_cast<U32*>(key));
    U32 current = word.load();
    for (;;) {
        if ((current & FUTEX_TID_MASK) != thread->id) {
            return;
        }
        U32 next = (current & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
        if (word.compare_exchange_weak(current, next)) {
            break;
        }
    }
    if (current & FUTEX_WAITERS) {
        futexWake(thread, address, 1);
    }
}

}  // namespace

void KThread::cleanupOnExit() {
    // Robust list: head { next, futex offset, pending op }, entries linked through next.
    if (robustList && memory->canRead(robustList, 12)) {
        U32 offset = memory->readd(robustList + 4);
        U32 pending = memory->readd(robustList + 8);
        U32 entry = memory->readd(robustList);
        for (U32 walked = 0; entry != robustList && walked < ROBUST_LIST_LIMIT; walked++) {
            if (!memory->canRead(entry & ~1u, 4)) {
                break;
            }
            U32 next = memory->readd(entry & ~1u);
            if (entry != pending) {
                releaseRobustFutex(this, (entry & ~1u) + offset);
            }
            entry = next;
        }
        if (pending) {
            releaseRobustFutex(this, (pending & ~1u) + offset);
        }
        robustList = 0;
    }
    if (clearChildTid && !(clearChildTid & 3) && memory->canWrite(clearChildTid, 4)) {
        // A joiner may be reading the word in its futex wait at this moment.
        if (U8* word = memory->getRamPtr(clearChildTid, 4, true, true)) {
            std::atomic_ref<U32>(*reinterpret_cast<U32*>(word)).store(0);
            futexWake(this, clearChildTid, 1);
        }
        clearChildTid = 0;
    }
}
