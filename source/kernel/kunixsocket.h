#ifndef ZEMBREL_KERNEL_KUNIXSOCKET_H
#define ZEMBREL_KERNEL_KUNIXSOCKET_H

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "io/fsnode.h"
#include "kernel/kpoll.h"
#include "kernel/ksocket.h"
#include "util/ringbuffer.h"

class KUnixSocketObject;

// One descriptor passed with SCM_RIGHTS; it keeps the object alive while queued.
struct KSocketMsgObject {
    std::shared_ptr<KObject> object;
    U32 accessFlags = 0;
};

// A datagram, or the passed descriptors of a stream: those ride with the stream bytes from
// streamOffset for streamLength bytes, so a reader meets them in order with the data.
struct KSocketMsg {
    std::vector<KSocketMsgObject> objects;
    std::vector<U8> data;  // datagrams only
    KSocketAddress from;   // datagrams: the sender's bound name, family 0 when unbound
    U64 streamOffset = 0;
    U32 streamLength = 0;
};

// Who last used a socket: its peer reports them for SO_PEERCRED.
struct KSocketCredentials {
    U32 pid = 0;
    U32 uid = 0;
    U32 gid = 0;
};

// The file-tree entry of a bound local socket.
class UnixSocketNode : public FsNode {
public:
    UnixSocketNode(const BString& path, const std::shared_ptr<FsNode>& parent);

    U32 rename(const BString&) override { return static_cast<U32>(-5); }
    bool remove() override;
    U64 lastModified() override { return 0; }
    S64 length() override { return 0; }
    FsOpenNode* open(U32 flags) override;
    U32 getType(bool) override { return 12; }  // DT_SOCK
    U32 getMode() override { return 0xC180; }  // S_IFSOCK, 0600
    U32 removeDir() override { return static_cast<U32>(-20); }  // ENOTDIR
    U32 setTimes(U64, U32, U64, U32) override { return 0; }
};

// Unread stream bytes a socket holds before its writers wait: Linux bounds them too (a socket pair
// by its buffer sizes); this bound is larger, and only keeps a writer that is never read from
// from taking the host's memory.
constexpr size_t MAX_QUEUED_STREAM_BYTES = 1024 * 1024;
// A pipe holds what Linux's does, so that one read takes at most that much (dd bs=1M reads 64 KiB
// from a pipe), and a write of up to PIPE_BUF bytes goes in whole or waits.
constexpr size_t PIPE_CAPACITY = 64 * 1024;
constexpr size_t PIPE_ATOMIC_BYTES = 4096;

// Every AF_UNIX socket: socket(), both ends of socketpair() and of every pipe.
//
// Locking: lockCond's mutex guards what arrives at this socket (recvBuffer, msgs, the stream
// counters, the backlog, credentials of the peer's last use) and its waits. A sender
// locks the receiver's mutex; no operation holds two sockets' mutexes at once. peerMutex is a
// leaf guarding the peer reference; the table of abstract names has a leaf mutex of its own,
// never held while a socket is released (its destructor takes it). Lock order: lockCond's
// mutex, then peerMutex, the file tree or the abstract names, then pollWaiters (see KPollWaiters).
class KUnixSocketObject : public KSocketObject {
public:
    KUnixSocketObject(U32 domain, U32 type, U32 protocol);
    ~KUnixSocketObject() override;

    // Links two new sockets as each other's peers, both used by process.
    static void pair(const std::shared_ptr<KUnixSocketObject>& first, const std::shared_ptr<KUnixSocketObject>& second,
                     KProcess* process);

    U32 ioctl(KThread* thread, U32 request) override;
    void setBlocking(bool value) override;
    bool isOpen() override;
    bool isReadReady() override;
    bool isWriteReady() override;
    // POLLERR while a reset waits to be read (or asked for through SO_ERROR).
    U32 errorEvents() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;
    U32 write(KThread* thread, U32 buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    U32 writev(KThread* thread, U32 iov, S32 iovcnt) override;
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    // A host-side read that answers -EAGAIN instead of waiting when nothing is there.
    U32 readNativeNonBlocking(U8* buffer, U32 len);
    U32 stat(KProcess* process, U32 address, bool is64) override;
    BString selfFd() override { return BString::copy("anon_inode:[pipe]"); }

    U32 accept(KThread* thread, const Descriptor& fd, U32 address, U32 len, U32 flags) override;
    U32 bind(KThread* thread, const Descriptor& fd, U32 address, U32 len) override;
    U32 connect(KThread* thread, const Descriptor& fd, U32 address, U32 len) override;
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

    std::shared_ptr<KUnixSocketObject> getPeer();

    // A pipe is a stream pair whose ends each go one way: the read end is never ready for
    // writing, the write end never for reading nor hung up (its reader gone, it polls POLLERR),
    // and both stat as FIFOs. Set before the ends are published.
    enum class PipeEnd : U8 { None, Read, Write };
    PipeEnd pipeEnd = PipeEnd::None;
    // The unread bytes this socket holds before its writers wait.
    size_t queueLimit() const { return pipeEnd == PipeEnd::Read ? PIPE_CAPACITY : MAX_QUEUED_STREAM_BYTES; }

    // The socket of this type bound to an abstract name, if it is still open.
    static std::shared_ptr<KUnixSocketObject> atAbstractName(U32 type, const KSocketAddress& name);

private:
    // One received piece: where it goes and how it is taken.
    struct Receive;
    // A listener's connections not yet accepted, each the server's end already linked to its
    // client, as Linux queues them: a client writes before accept() and its connect() returns at
    // once. Shared with a connect that waits for room, which must not keep the listener alive.
    struct Backlog {
        std::list<std::shared_ptr<KUnixSocketObject>> connections;
        U32 limit = 0;  // more queued than this and a connect waits, or fails with EAGAIN
        bool closed = false;  // the listener is gone: a waiting connect is refused
    };

    void setPeer(const std::shared_ptr<KUnixSocketObject>& other);
    void recordUser(KThread* thread);
    // Waits once on lockCond; 0 to test again, else the call's result (-4 or K_WAIT_INTERRUPTED).
    S32 waitOnce(std::unique_lock<std::mutex>& lock);
    // Wakes readers and pollers of this socket; the caller holds lockCond's mutex.
    void wake();
    // The closed-pipe rule for a write that has nowhere to go.
    U32 writePipeClosed(KThread* thread, bool noSignal);
    // Binds an abstract name, or with an empty one picks a free name as Linux's autobind does.
    U32 bindAbstract(const KSocketAddress& name);
    // The datagram receiver for a destination address, or the peer.
    S32 datagramTarget(KThread* thread, U32 destAddress, U32 destLen, std::shared_ptr<KUnixSocketObject>& target);
    U32 sendDatagram(KThread* thread, U32 destAddress, U32 destLen, std::vector<U8> data,
                     std::vector<KSocketMsgObject> objects, bool noSignal);
    // A stream write to the peer: what it stored, or the error of the first byte.
    U32 sendStream(KThread* thread, const std::vector<U8>& data, std::vector<KSocketMsgObject> objects, bool noSignal,
                   bool dontWait);
    // The write calls: to the peer, without descriptors, with the closed-pipe signal.
    U32 sendPlain(KThread* thread, std::vector<U8> data);
    // The one receive path of read, recvfrom and recvmsg.
    S32 receive(KThread* thread, Receive& request);

    std::shared_ptr<UnixSocketNode> node;  // guarded by lockCond's mutex
    // Where a datagram socket's connect() sends: a name, looked up at each send.
    KSocketAddress peerName;  // guarded by lockCond's mutex
    std::weak_ptr<KUnixSocketObject> peer;  // guarded by peerMutex
    std::mutex peerMutex;
    std::shared_ptr<Backlog> backlog;  // made by listen(); it and its fields guarded by lockCond's mutex
    const std::shared_ptr<ZembrelCondition> lockCond;
    Soft_Ring_Buffer_Ex<> recvBuffer{128};  // appended to under lockCond's mutex
    std::atomic<U32> pendingConnectionsCount{0};
    std::atomic<U32> msgsCount{0};
    std::deque<std::shared_ptr<KSocketMsg>> msgs;  // guarded by lockCond's mutex
    // Stream bytes ever appended and taken; passed descriptors are placed by them.
    U64 streamWritten = 0;  // guarded by lockCond's mutex
    U64 streamRead = 0;     // guarded by lockCond's mutex
    KSocketCredentials credentials;  // this socket's last user; guarded by credentialsMutex
    std::mutex credentialsMutex;
    KPollWaiters pollWaiters;
};

#endif
