#ifndef ZEMBREL_KERNEL_KWAITABLE_H
#define ZEMBREL_KERNEL_KWAITABLE_H

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/kobject.h"
#include "kernel/kpoll.h"

// The common part of the small descriptor objects that are neither files nor sockets (eventfd,
// signalfd, timerfd): one condition for blocking readers and writers, the pollers waiting on the
// object, and the answers of an object without position, locks or mapping.
//
// Lock order: lockCond's mutex, then pollWaiters (KPollWaiters).
class KWaitableObject : public KObject {
public:
    KWaitableObject(U32 type, const char* conditionName);

    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-25); }
    S64 seek(S64) override { return -29; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool value) override { blocking = value; }
    bool isBlocking() override { return blocking; }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    U32 setLock(const KFileLock&, bool) override { return static_cast<U32>(-1); }
    bool supportsLocks() override { return false; }
    bool isOpen() override { return true; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override {
        pollWaiters.update(parentCondition, events);
    }
    // An anonymous inode: mode 0600, no size.
    U32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }

protected:
    // Waits once on lockCond; 0 to test again, else the call's result (-4 or K_WAIT_INTERRUPTED).
    S32 waitOnce(std::unique_lock<std::mutex>& lock);
    // Wakes blocked callers and pollers; the caller holds lockCond's mutex.
    void wake();

    std::atomic<bool> blocking{true};
    const std::shared_ptr<ZembrelCondition> lockCond;
    KPollWaiters pollWaiters;
};

#endif
