#ifndef ZEMBREL_KERNEL_KNATIVESOCKET_H
#define ZEMBREL_KERNEL_KNATIVESOCKET_H

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/kpoll.h"
#include "kernel/ksocket.h"

// An AF_INET socket of the guest over a host socket. The host socket is always non-blocking:
// a blocking guest call waits for it in slices that a signal for the guest thread or its end
// cuts short, so no guest thread is stuck in a host call it cannot leave. Pollers are woken by
// the select thread "NativeSockeThread".
class KNativeSocketObject : public KSocketObject {
public:
    KNativeSocketObject(U32 domain, U32 type, U32 protocol);
    // Over an accepted host socket.
    KNativeSocketObject(U32 domain, U32 type, U32 protocol, int accepted);
    ~KNativeSocketObject() override;

    U32 ioctl(KThread* thread, U32 request) override;
    bool isOpen() override;
    bool isReadReady() override;
    bool isPriorityReadReady() override;
    bool isWriteReady() override;
    // POLLERR and POLLHUP as the host socket reports them (a refused connect sets both).
    U32 errorEvents() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;
    U32 write(KThread* thread, U32 buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 stat(KProcess* process, U32 address, bool is64) override;
    BString selfFd() override;

    U32 accept(KThread* thread, const Descriptor& fd, U32 address, U32 len, U32 flags) override;
    U32 bind(KThread* thread, const Descriptor& fd, U32 address, U32 len) override;
    U32 connect(KThread* thread, const Descriptor& fd, U32 address, U32 len) override;
    bool connectInProgress() override { return connecting; }
    U32 getpeername(KThread* thread, const Descriptor& fd, U32 address, U32 plen) override;
    U32 getsockname(KThread* thread, const Descriptor& fd, U32 address, U32 plen) override;
    U32 getsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) override;
    U32 listen(KThread* thread, const Descriptor& fd, U32 backlog) override;
    U32 recvfrom(KThread* thread, const Descriptor& fd, U32 buffer, U32 length, U32 flags, U32 address,
                 U32 addressLength) override;
    U32 recvmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) override;
    U32 sendmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) override;
    U32 sendto(KThread* thread, const Descriptor& fd, U32 message, U32 length, U32 flags, U32 destAddress,
               U32 destLen) override;
    U32 setsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) override;
    U32 shutdown(KThread* thread, const Descriptor& fd, U32 how) override;

    // The host socket, -1 for none.
    const int nativeSocket;
    // Pollers waiting for input and for output; the select thread wakes them.
    KPollWaiters readWaiters;
    KPollWaiters writeWaiters;

private:
    bool hostReady(short events);
    // Stores the translated host error and returns it.
    S32 fail(int hostErrno);
    // Waits until the host socket is ready for events: 0, -4 (ending) or K_WAIT_INTERRUPTED.
    S32 waitReady(short events);
    // Runs a host transfer, waiting for readiness while the guest socket blocks.
    template <typename Transfer>
    S32 transfer(short events, bool dontWait, Transfer&& hostCall);
    S32 receive(U8* buffer, U32 length, U32 flags, void* from, U32* fromLength, bool* truncated);
    S32 send(const U8* buffer, U32 length, U32 flags, const void* to);
    // The host socket's own address, or its peer's, into the guest's room.
    U32 writeHostName(KThread* thread, U32 address, U32 plen, bool peer);

    // A connect answered EINPROGRESS and none since saw it end: the host socket answers the
    // next connect (EALREADY, the refusal, or done), as Linux does for the guest.
    std::atomic<bool> connecting{false};
    // Serializes the receive calls of this socket.
    std::mutex receiveMutex;
    // SO_RCVTIMEO and SO_SNDTIMEO as the guest set them (seconds, microseconds); guarded by
    // optionsMutex.
    U32 receiveTimeout[2] = {};
    U32 sendTimeout[2] = {};
    std::mutex optionsMutex;
};

// Stops the select thread; the system's shutdown calls it last.
void stopNativeSocketsThread();

#endif
