// Locks a guest holds across gate calls.

#include "x11/guestheldlock.h"

#include <mutex>

#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

namespace {

// How often a waiter looks whether the holder still runs: a holder that ends does not wake it.
constexpr U32 HOLDER_CHECK_MS = 100;

}  // namespace

GuestHeldLock::GuestHeldLock(const char* name)
    : cond(std::make_shared<ZembrelCondition>(BString::copy(name))) {}

GuestHeldLock::~GuestHeldLock() = default;

bool GuestHeldLock::holderAlive() {
    // Only a weak reference to the process is kept, so a lock that is not given back does not keep
    // the holder's process object alive.
    std::shared_ptr<KProcess> process = holderProcess.lock();
    return process && !process->terminated.load() && process->getThreadById(holderThreadId);
}

bool GuestHeldLock::heldBy(KThread* thread) {
    // The depth is tested first because a takeover sets it to 0 but leaves the old id and process
    // in place. The process is compared as well, so an equal thread id in another process does not
    // pass for the holder.
    return depth && holderThreadId == thread->id && holderProcess.lock() == thread->process;
}

bool GuestHeldLock::lock(KThread* thread) {
    std::unique_lock<std::mutex> lock(cond->mutex);
    while (depth && !heldBy(thread)) {
        if (!holderAlive()) {
            // This drops all the holds of the ended holder at once, so the thread taking over
            // starts at a depth of 1.
            depth = 0;
            break;
        }
        cond->waitWithTimeout(lock, HOLDER_CHECK_MS);
        if (thread->terminating.load() & 1) {
            return false;
        }
    }
    holderThreadId = thread->id;
    holderProcess = thread->process;
    depth++;
    return true;
}

bool GuestHeldLock::unlock(KThread* thread) {
    std::unique_lock<std::mutex> lock(cond->mutex);
    if (!heldBy(thread)) {
        return false;
    }
    if (--depth == 0) {
        holderThreadId = 0;
        holderProcess.reset();
        // Waiters are woken only by the last release: after two locks by one thread, the first
        // unlock leaves the depth at 1 and wakes nobody.
        cond->signalAll();
    }
    return true;
}

bool GuestHeldLock::isHeldBy(KThread* thread) {
    std::unique_lock<std::mutex> lock(cond->mutex);
    return heldBy(thread);
}
