#ifndef ZEMBREL_KERNEL_KEPOLL_H
#define ZEMBREL_KERNEL_KEPOLL_H

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/kobject.h"
#include "util/bhashtable.h"

class KMemory;

// An epoll set: registrations by descriptor number, level-triggered. A registration keeps the
// object it was made for weakly, so an epoll set can itself be polled without the descriptor
// table; a closed descriptor shows up as POLLNVAL.
class KEPoll : public KObject {
public:
    struct Data {
        S32 fd = 0;
        U64 data = 0;
        U32 events = 0;
        std::weak_ptr<KObject> object;
    };

    KEPoll() : KObject(KTYPE_EPOLL) {}

    S32 ctl(KThread* thread, U32 op, S32 fd, U32 address);
    S32 wait(KThread* thread, U32 events, S32 maxevents, U32 timeout);

    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-25); }
    S64 seek(S64) override { return -29; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool) override {}
    bool isBlocking() override { return false; }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    U32 setLock(const KFileLock&, bool) override { return static_cast<U32>(-1); }
    bool supportsLocks() override { return false; }
    bool isOpen() override { return true; }
    // Ready when a registered object is ready for what it was registered for.
    bool isReadReady() override;
    bool isWriteReady() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 readNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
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
