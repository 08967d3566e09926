#ifndef ZEMBREL_KERNEL_KNETLINK_H
#define ZEMBREL_KERNEL_KNETLINK_H

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel/kpoll.h"
#include "kernel/ksocket.h"

// A route netlink socket: answers the link and IPv4 address dumps from the emulated interfaces.
// Answers queue as bytes; readers take bytes, so one read may hold several records or part of
// one.
class KNetLinkObject : public KSocketObject {
public:
    KNetLinkObject(U32 domain, U32 type, U32 protocol);

    U32 ioctl(KThread* thread, U32 request) override {
        bool handled;
        return commonIoctl(thread, request, handled);
    }
    bool isOpen() override { return listening; }
    bool isReadReady() override;
    bool isWriteReady() override { return true; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override {
        pollWaiters.update(parentCondition, events);
    }
    U32 write(KThread* thread, U32 buffer, U32 len) override;
    U32 writev(KThread* thread, U32 iov, S32 iovcnt) override;
    U32 writeNative(U8* buffer, U32 len) override;
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 stat(KProcess* process, U32 address, bool is64) override;
    BString selfFd() override { return BString::copy("anon_inode:[pipe]"); }

    U32 accept(KThread*, const Descriptor&, U32, U32, U32) override { return static_cast<U32>(-K_EOPNOTSUPP); }
    U32 bind(KThread* thread, const Descriptor& fd, U32 address, U32 len) override;
    U32 connect(KThread*, const Descriptor&, U32, U32) override { return static_cast<U32>(-K_EOPNOTSUPP); }
    U32 getpeername(KThread*, const Descriptor&, U32, U32) override { return static_cast<U32>(-K_EOPNOTSUPP); }
    U32 getsockname(KThread* thread, const Descriptor& fd, U32 address, U32 plen) override;
    U32 getsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) override;
    U32 listen(KThread*, const Descriptor&, U32) override { return static_cast<U32>(-K_EOPNOTSUPP); }
    U32 recvfrom(KThread* thread, const Descriptor& fd, U32 buffer, U32 length, U32 flags, U32 address,
                 U32 addressLength) override;
    U32 recvmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) override;
    U32 sendmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) override;
    U32 sendto(KThread* thread, const Descriptor& fd, U32 message, U32 length, U32 flags, U32 destAddress,
               U32 destLen) override;
    U32 setsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) override;
    U32 shutdown(KThread*, const Descriptor&, U32) override { return static_cast<U32>(-K_EOPNOTSUPP); }

private:
    // Answers one request; the request's length or -1.
    S32 handleRequest(const std::vector<U8>& request);
    // Takes (or with MSG_PEEK copies) up to capacity queued bytes, waiting while none are. The
    // count, or with MSG_TRUNC all that were queued.
    S32 take(std::vector<U8>& bytes, U32 capacity, U32 flags);
    void writeName(KMemory* memory, U32 address, U32 lengthAddress);

    const std::shared_ptr<ZembrelCondition> lockCond;
    std::deque<U8> recvQueue;  // guarded by lockCond's mutex
    // Its size, for readiness checks, which must not take lockCond's mutex (KPollWaiters).
    std::atomic<size_t> queuedBytes{0};
    U32 portId = 0;            // guarded by lockCond's mutex; valid while listening
    U32 groups = 0;            // guarded by lockCond's mutex
    KPollWaiters pollWaiters;
};

#endif
