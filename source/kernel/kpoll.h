#ifndef ZEMBREL_KERNEL_KPOLL_H
#define ZEMBREL_KERNEL_KPOLL_H

#include <memory>
#include <mutex>
#include <vector>

#include "util/types.h"

class KObject;
class KThread;
class ZembrelCondition;

// Poll bits; the epoll bits of the same names have the same values.
constexpr U32 K_POLLIN = 0x1;
constexpr U32 K_POLLPRI = 0x2;
constexpr U32 K_POLLOUT = 0x4;
constexpr U32 K_POLLERR = 0x8;
constexpr U32 K_POLLHUP = 0x10;
constexpr U32 K_POLLNVAL = 0x20;

// One descriptor of a wait. A negative fd makes the entry inert.
struct KPollData {
    S32 fd = -1;
    U32 events = 0;
    U32 revents = 0;
    U64 data = 0;  // epoll's user data, carried through
};

// The poll conditions of the threads waiting on one object. Unlike a condition's two parent
// slots it holds any number of waiters.
//
// Lock order: the object's own condition mutex, then mutex (a leaf, released before any poll
// condition is touched), then a poll condition's mutex. A poller holds its poll condition's
// mutex while it checks readiness, so readiness checks never take an object's condition mutex.
class KPollWaiters {
public:
    void add(const std::shared_ptr<ZembrelCondition>& pollCondition);
    void remove(const std::shared_ptr<ZembrelCondition>& pollCondition);
    // Wakes every waiting poller; callers usually hold their object's condition mutex, so that
    // a state change and the wake-up are one step for a poller that checks in between.
    void notify();
    // add for events other than 0, remove for 0: the common waitForEvents of objects with one
    // source of events.
    void update(const std::shared_ptr<ZembrelCondition>& pollCondition, U32 events) {
        if (events) {
            add(pollCondition);
        } else {
            remove(pollCondition);
        }
    }
    size_t count();

private:
    std::mutex mutex;
    std::vector<std::weak_ptr<ZembrelCondition>> waiters;  // guarded by mutex
};

// After a blocking call woke up: -4 when the running thread is being ended, K_WAIT_INTERRUPTED
// (the mark cleared) when a signal woke it, else 0 to test again. 0 on host threads.
S32 wakeUpResult();
// The signals pending for the thread or its process.
U64 pendingSignalsOf(KThread* thread);

// What object is ready for of events (POLLIN, POLLPRI, POLLOUT), with POLLHUP and POLLERR
// whether asked for or not, as Linux reports them.
U32 kreadyEvents(KObject* object, U32 events);

// The one wait engine: blocks until an entry is ready, the timeout (milliseconds; above
// 0xF0000000 without limit) passes, a signal interrupts (-4 EINTR, after which the handler runs
// and the call is not restarted) or the thread is ended (-4).
S32 internal_poll(KThread* thread, KPollData* entries, U32 count, U32 timeout);
S32 kpoll(KThread* thread, U32 fds, U32 count, U32 timeout);
S32 kselect(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout, bool timeIsTimeval,
            U32 sigmask, bool time64);

#endif
