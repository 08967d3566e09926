#include "util/zembrelcondition.h"

#include <chrono>
#include <thread>

#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// True for a slot that holds no reference at all, as opposed to one whose parent has died: only
// the latter still shares a control block, which owner order can tell apart.
bool neverFilled(const std::weak_ptr<ZembrelCondition>& slot) {
    std::weak_ptr<ZembrelCondition> none;
    return !slot.owner_before(none) && !none.owner_before(slot);
}

} // namespace

ZembrelCondition::ZembrelCondition(BString name) : name(std::move(name)) {
}

ZembrelCondition::~ZembrelCondition() {
    // A thread that still holds the mutex (a terminator between lock and unlock) leaves first.
    std::scoped_lock lock(mutex);
}

std::shared_ptr<ZembrelCondition> ZembrelCondition::readParent(int slot) {
    std::scoped_lock lock(parentsMutex);
    return parents[slot].lock();
}

void ZembrelCondition::signal() {
    if (numParents.load(std::memory_order_acquire)) {
        for (int slot = 0; slot < 2; slot++) {
            if (std::shared_ptr<ZembrelCondition> parent = readParent(slot)) {
                std::scoped_lock lock(parent->mutex);
                parent->signal();
                break;
            }
        }
    }
    cond.notify_one();
}

void ZembrelCondition::signalAllParents() {
    for (int slot = 0; slot < 2; slot++) {
        if (std::shared_ptr<ZembrelCondition> parent = readParent(slot)) {
            std::scoped_lock lock(parent->mutex);
            parent->signalAll();
        }
    }
}

void ZembrelCondition::signalAll() {
    if (numParents.load(std::memory_order_acquire)) {
        signalAllParents();
    }
    cond.notify_all();
}

bool ZembrelCondition::recordWaiter() {
    KThread* thread = KThread::runningThread;
    if (!thread) {
        return true;
    }
    std::scoped_lock lock(thread->waitingCondSync);
    thread->waitingCond = shared_from_this();
    if (thread->terminating.load() & 1) {
        thread->waitingCond = nullptr;
        return false;
    }
    return true;
}

void ZembrelCondition::clearWaiter() {
    if (KThread* thread = KThread::runningThread) {
        std::scoped_lock lock(thread->waitingCondSync);
        thread->waitingCond = nullptr;
    }
    // Threads waiting on several objects through a parent re-check after any waiter here woke.
    if (numParents.load(std::memory_order_acquire)) {
        signalAllParents();
    }
}

void ZembrelCondition::wait(std::unique_lock<std::mutex>& lock) {
    // The terminator sets KThread::terminating before it takes this mutex to signal, and we hold
    // the mutex from the check until the condition variable releases it, so its wake-up cannot
    // fall between the check and the sleep.
    if (!recordWaiter()) {
        return;
    }
    cond.wait(lock);
    clearWaiter();
}

void ZembrelCondition::waitWithTimeout(std::unique_lock<std::mutex>& lock, unsigned emulatedMillies) {
    if (!recordWaiter()) {
        return;
    }
    U32 hostMillies = KSystem::emulatedMilliesToHost(emulatedMillies);
    if (hostMillies) {
        cond.wait_for(lock, std::chrono::milliseconds(hostMillies));
    }
    clearWaiter();
}

void ZembrelCondition::addParentCondition(const std::shared_ptr<ZembrelCondition>& parent) {
    if (!parent) {
        return;
    }
    std::scoped_lock lock(parentsMutex);
    int freeSlot = -1;
    for (int slot = 0; slot < 2; slot++) {
        std::shared_ptr<ZembrelCondition> existing = parents[slot].lock();
        if (existing == parent) {
            return;
        }
        if (!existing && freeSlot < 0) {
            freeSlot = slot;
        }
    }
    if (freeSlot < 0) {
        kpanic("ZembrelCondition::addParentCondition ran out of parent slots");
    }
    // A slot whose parent died is still counted; the new parent takes its place in the count.
    bool wasEmpty = neverFilled(parents[freeSlot]);
    parents[freeSlot] = parent;
    if (wasEmpty) {
        numParents.fetch_add(1, std::memory_order_release);
    }
}

void ZembrelCondition::removeParentCondition(const std::shared_ptr<ZembrelCondition>& parent) {
    std::scoped_lock lock(parentsMutex);
    for (int slot = 0; slot < 2; slot++) {
        std::shared_ptr<ZembrelCondition> existing = parents[slot].lock();
        if (existing && existing == parent) {
            parents[slot].reset();
            numParents.fetch_sub(1, std::memory_order_release);
        }
    }
}

U32 ZembrelCondition::parentsCount() {
    std::scoped_lock lock(parentsMutex);
    return numParents.load(std::memory_order_relaxed);
}

void runInBackgroundThread(std::function<void()> f) {
    std::thread(std::move(f)).detach();
}
