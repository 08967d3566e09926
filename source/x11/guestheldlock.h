#ifndef ZEMBREL_X11_GUESTHELDLOCK_H
#define ZEMBREL_X11_GUESTHELDLOCK_H

#include <memory>

#include "util/types.h"

class KProcess;
class KThread;
class ZembrelCondition;

// A lock that a guest thread takes in one gate call and gives back in a later one: the server
// grab, a connection's display lock and its event lock. It is recursive for its holder. It is
// not a host mutex, since the host thread that takes it returns to guest code in between: a
// waiter sleeps on a condition, so ending the waiting thread wakes it; a release by a thread
// that holds nothing is ignored; a holder that ended without releasing is noticed by the next
// waiter, which takes the lock over.
//
// These locks are outermost: a gate call takes one only on entry, before any other server lock,
// and nothing in the server waits for one while it holds another lock.
class GuestHeldLock {
public:
    explicit GuestHeldLock(const char* name);
    ~GuestHeldLock();
    GuestHeldLock(const GuestHeldLock&) = delete;
    GuestHeldLock& operator=(const GuestHeldLock&) = delete;

    // Takes one hold for the thread; false (nothing taken) when the thread is being ended.
    bool lock(KThread* thread);
    // Gives back one hold; false when the thread held none, which changes nothing.
    bool unlock(KThread* thread);
    bool isHeldBy(KThread* thread);

private:
    // Whether the recorded holder still runs; the caller holds the condition's mutex.
    bool holderAlive();
    // Whether the thread holds the lock; the caller holds the condition's mutex.
    bool heldBy(KThread* thread);

    const std::shared_ptr<ZembrelCondition> cond;
    // Guarded by cond's mutex.
    U32 holderThreadId = 0;
    std::weak_ptr<KProcess> holderProcess;
    U32 depth = 0;
};

#endif
