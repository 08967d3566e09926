#ifndef ZEMBREL_KERNEL_KEPOLL_H
#define ZEMBREL_KERNEL_KEPOLL_H

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/kwaitable.h"
#include "util/bhashtable.h"

class KMemory;

// An epoll set: registrations by descriptor number, level-triggered. A registration keeps the
// object it was made for weakly, so an epoll set can itself be polled without the descriptor
// table; a closed descriptor shows up as POLLNVAL.
class KEPoll : public KWaitableObject {
public:
    struct Data {
        S32 fd = 0;
        U64 data = 0;
        U32 events = 0;
        std::weak_ptr<KObject> object;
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
    // The registered objects still alive, with their events; taken under mutex and used after
    // it is released, so that no two sets' locks are held together.
    std::vector<std::pair<std::shared_ptr<KObject>, U32>> liveRegistrations();

    // Guards the table against ctl and wait from two threads; a leaf, never held while another
    // object is asked anything.
    std::mutex mutex;
    BHashTable<U32, std::shared_ptr<Data>> registrations;  // guarded by mutex
};

#endif
