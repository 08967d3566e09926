#ifndef ZEMBREL_UTIL_ZEMBRELCONDITION_H
#define ZEMBREL_UTIL_ZEMBRELCONDITION_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "util/bstring.h"
#include "util/types.h"

// The one blocking primitive of the emulator: a named mutex and condition variable. A waiting
// guest thread records the condition in KThread::waitingCond so that ending or signalling the
// thread can wake it, and a condition forwards its wake-ups to at most two parents so that one
// waiter (poll, select, epoll) can sleep on several objects at once.
//
// Lock order: this condition's mutex, then a parent's mutex. parentsMutex is a leaf lock, never
// held while any other lock is taken. A waiter takes KThread::waitingCondSync while holding mutex.
class ZembrelCondition : public std::enable_shared_from_this<ZembrelCondition> {
public:
    explicit ZembrelCondition(BString name);
    ~ZembrelCondition();
    ZembrelCondition(const ZembrelCondition&) = delete;
    ZembrelCondition& operator=(const ZembrelCondition&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    // The caller holds mutex for these four.
    void signal();
    void signalAll();
    void wait(std::unique_lock<std::mutex>& lock);
    void waitWithTimeout(std::unique_lock<std::mutex>& lock, unsigned emulatedMillies);

    void addParentCondition(const std::shared_ptr<ZembrelCondition>& parent);
    void removeParentCondition(const std::shared_ptr<ZembrelCondition>& parent);
    U32 parentsCount();

    const BString name;
    std::mutex mutex;

private:
    std::shared_ptr<ZembrelCondition> readParent(int slot);
    void signalAllParents();
    // Returns false when the calling guest thread is terminating and must not sleep.
    bool recordWaiter();
    void clearWaiter();

    std::condition_variable cond;
    // Occupied parent slots; guarded by parentsMutex for writes, read without it as a fast test.
    std::atomic<U32> numParents{0};
    std::weak_ptr<ZembrelCondition> parents[2];  // guarded by parentsMutex
    std::mutex parentsMutex;
};

// Starts a detached host thread running f and returns at once.
void runInBackgroundThread(std::function<void()> f);

#endif
