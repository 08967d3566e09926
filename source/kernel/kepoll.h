#ifndef ZEMBREL_KERNEL_KEPOLL_H
#define ZEMBREL_KERNEL_KEPOLL_H

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/kwaitable.h"
#include "util/bhashtable.h"

class KMemory;

// An epoll set: registrations by descriptor number, level-triggered, edge-triggered (EPOLLET) or
// one-shot (EPOLLONESHOT). A registration keeps the object it was made for weakly, so an epoll
// set can itself be polled without the descriptor table; a closed descriptor shows up as POLLNVAL.
//
// Linux reports an edge-triggered registration again on every wake-up of its file. The objects
// here count no wake-ups, so a registration reports again when a ready state shows that it did
// not carry at its last report, or when the guest has used the object since (a read that drained
// it, a write): more reports than Linux at times, never fewer for a program that drains first.
class KEPoll : public KWaitableObject {
public:
    struct Data {
        S32 fd = 0;
        U64 data = 0;
        U32 events = 0;
        std::weak_ptr<KObject> object;
        // The edge-triggered and one-shot state, guarded by the set's mutex.
        U32 reported = 0;    // the events of the last report
        U32 usesSeen = 0;    // the object's use count at that report
        bool armed = true;   // false after a one-shot report until EPOLL_CTL_MOD
    };

    KEPoll() : KWaitableObject(KTYPE_EPOLL, "KEPoll::lockCond") {}

    S32 ctl(KThread* thread, U32 op, S32 fd, U32 address);
    S32 wait(KThread* thread, U32 events, S32 maxevents, U32 timeout);

    bool isBlocking() override { return false; }
    // Ready when a registered object is ready for what it was registered for.
    bool isReadReady() override;
    bool isWriteReady() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 readNative(U8*, U32) override { return static_cast<U32>(-22); }
    BString selfFd() override { return BString::copy("anon_inode:[eventpoll]"); }

    // True when this set holds other (directly or through nested sets).
    bool contains(const KEPoll* other, int depth);

private:
    struct Live {
        std::shared_ptr<KObject> object;
        U32 events;    // what to wait for: the wanted events an edge-triggered one has not reported
        bool settled;  // edge-triggered and already reported a hang-up or error: nothing to wait for
    };
    // The registrations (armed ones unless withDisarmed) whose objects are still alive; taken
    // under mutex and used after it is released, so that no two sets' locks are held together.
    std::vector<Live> liveRegistrations(bool withDisarmed = false);
    // The events of an edge-triggered registration that count as reported; the caller holds mutex.
    static U32 stillReported(const Data& data, const KObject& object);

    // Guards the table against ctl and wait from two threads; a leaf, never held while another
    // object is asked anything.
    std::mutex mutex;
    BHashTable<U32, std::shared_ptr<Data>> registrations;  // guarded by mutex
};

#endif
