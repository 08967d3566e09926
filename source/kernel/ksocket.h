#ifndef ZEMBREL_KERNEL_KSOCKET_H
#define ZEMBREL_KERNEL_KSOCKET_H

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/kobject.h"

class KFileDescriptor;
class KMemory;

// Socket families, types and flags of the guest ABI.
constexpr U32 K_AF_UNIX = 1;
constexpr U32 K_AF_INET = 2;
constexpr U32 K_AF_NETLINK = 16;
constexpr U32 K_SOCK_STREAM = 1;
constexpr U32 K_SOCK_DGRAM = 2;
constexpr U32 K_SOCK_NONBLOCK = 0x800;
constexpr U32 K_SOCK_CLOEXEC = 0x80000;
constexpr U32 K_MSG_PEEK = 0x2;
constexpr U32 K_MSG_TRUNC = 0x20;
constexpr U32 K_MSG_DONTWAIT = 0x40;
constexpr U32 K_MSG_NOSIGNAL = 0x4000;
constexpr U32 K_MSG_CMSG_CLOEXEC = 0x40000000;
constexpr U32 K_SOL_SOCKET = 1;
constexpr U32 K_SCM_RIGHTS = 1;
constexpr U32 K_SO_TYPE = 3;
constexpr U32 K_SO_ERROR = 4;
constexpr U32 K_SO_SNDBUF = 7;
constexpr U32 K_SO_RCVBUF = 8;
constexpr U32 K_SO_REUSEPORT = 15;
constexpr U32 K_SO_PASSCRED = 16;
constexpr U32 K_SO_PEERCRED = 17;
constexpr U32 K_SO_ATTACH_FILTER = 26;
constexpr U32 K_SO_SNDBUFFORCE = 32;
constexpr U32 K_SO_RCVBUFFORCE = 33;
constexpr U32 K_SO_PROTOCOL = 38;
constexpr U32 K_SO_DOMAIN = 39;

constexpr S32 K_EPIPE = 32;
constexpr S32 K_ENOTSOCK = 88;
constexpr S32 K_EDESTADDRREQ = 89;
constexpr S32 K_EMSGSIZE = 90;
constexpr S32 K_ENOPROTOOPT = 92;
constexpr S32 K_EOPNOTSUPP = 95;
constexpr S32 K_EAFNOSUPPORT = 97;
constexpr S32 K_EADDRINUSE = 98;
constexpr S32 K_ECONNABORTED = 103;
constexpr S32 K_ECONNRESET = 104;
constexpr S32 K_EISCONN = 106;
constexpr S32 K_ENOTCONN = 107;
constexpr S32 K_ECONNREFUSED = 111;
constexpr S32 K_EALREADY = 114;
constexpr S32 K_EINPROGRESS = 115;

// The guest's socket address: family and up to 256 bytes of data (a local socket's path, or an
// abstract name: a NUL, then bytes that may hold NULs too, so its length is kept).
struct KSocketAddress {
    U16 family = 0;
    U16 abstractLength = 0;  // the abstract name's bytes in data, its leading NUL counted; 0 for a path
    char data[256] = {};
};

// The base of the local, Internet and netlink sockets: the state every kind shares and the
// socket operations the calls forward to. Results are counts or negative Linux errnos.
class KSocketObject : public KObject {
public:
    // A guest msghdr (28 bytes) and cmsghdr head (12 bytes), word by word.
    struct MsgHdr {
        U32 msg_name = 0;
        U32 msg_namelen = 0;
        U32 msg_iov = 0;
        U32 msg_iovlen = 0;
        U32 msg_control = 0;
        U32 msg_controllen = 0;
        U32 msg_flags = 0;
    };
    struct CMsgHdr {
        U32 cmsg_len = 0;
        U32 cmsg_level = 0;
        U32 cmsg_type = 0;
    };

    KSocketObject(U32 objectType, U32 domain, U32 type, U32 protocol)
        : KObject(objectType), domain(domain), type(type), protocol(protocol) {}

    // What every socket answers alike: no position, no byte-range locks, no mapping, no
    // signal-driven input.
    S64 seek(S64) override { return -K_ESPIPE; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool value) override { blocking = value; }
    bool isBlocking() override { return blocking; }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    U32 setLock(const KFileLock&, bool) override { return static_cast<U32>(-1); }
    bool supportsLocks() override { return false; }
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }

    using Descriptor = std::shared_ptr<KFileDescriptor>;
    virtual U32 accept(KThread* thread, const Descriptor& fd, U32 address, U32 len, U32 flags) = 0;
    virtual U32 bind(KThread* thread, const Descriptor& fd, U32 address, U32 len) = 0;
    virtual U32 connect(KThread* thread, const Descriptor& fd, U32 address, U32 len) = 0;
    // A connect begun without waiting that has not been seen to end: connect asks again.
    virtual bool connectInProgress() { return false; }
    virtual U32 getpeername(KThread* thread, const Descriptor& fd, U32 address, U32 plen) = 0;
    virtual U32 getsockname(KThread* thread, const Descriptor& fd, U32 address, U32 plen) = 0;
    virtual U32 getsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) = 0;
    virtual U32 listen(KThread* thread, const Descriptor& fd, U32 backlog) = 0;
    virtual U32 recvfrom(KThread* thread, const Descriptor& fd, U32 buffer, U32 length, U32 flags, U32 address,
                         U32 addressLength) = 0;
    virtual U32 recvmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) = 0;
    virtual U32 sendmsg(KThread* thread, const Descriptor& fd, U32 address, U32 flags) = 0;
    virtual U32 sendto(KThread* thread, const Descriptor& fd, U32 message, U32 length, U32 flags, U32 destAddress,
                       U32 destLen) = 0;
    virtual U32 setsockopt(KThread* thread, const Descriptor& fd, U32 level, U32 name, U32 value, U32 len) = 0;
    virtual U32 shutdown(KThread* thread, const Descriptor& fd, U32 how) = 0;

    // A guest iovec array as (address, length) pieces, each checked for reading (a send) or for
    // writing (a receive): 0 or a negative errno.
    using Pieces = std::vector<std::pair<U32, U32>>;
    static S32 readIovecs(KThread* thread, U32 iov, U32 count, bool forReceive, Pieces& pieces);
    // Their total, at most limit.
    static U32 totalLength(const Pieces& pieces, U32 limit);
    // Appends their bytes in order, at most limit in all.
    static void gather(KMemory* memory, const Pieces& pieces, std::vector<U8>& bytes, U32 limit);
    // The bytes of a guest iovec array for a sender: 0 or a negative errno.
    static S32 gatherFrom(KThread* thread, U32 iov, U32 count, std::vector<U8>& bytes);
    // Spreads the bytes over them in order.
    static void scatter(KMemory* memory, const Pieces& pieces, const U8* bytes, size_t length);

    // Reads the msghdr after checking that it can be read (a send) or also written (a receive):
    // 0 or -EFAULT.
    static S32 readMsgHdr(KThread* thread, U32 address, MsgHdr& hdr, bool forReceive);
    // The SOL_SOCKET options every kind answers alike from the socket's fields: SO_TYPE,
    // SO_PROTOCOL, SO_DOMAIN, SO_ERROR, SO_SNDBUF and SO_RCVBUF; handled is false for any other
    // name.
    U32 getCommonOption(KThread* thread, U32 name, U32 value, U32 len, bool& handled);
    // The protocol SO_PROTOCOL reports: an Internet socket made with protocol 0 has the one its
    // type implies (TCP or UDP), as Linux resolves it when the socket is made.
    U32 effectiveProtocol() const;
    // SO_SNDBUF and SO_RCVBUF (and their FORCE forms) kept in the socket's fields; handled is false
    // for any other name.
    U32 setBufferOption(KThread* thread, U32 name, U32 value, U32 len, bool& handled);
    // setsockopt for the kinds the emulator carries wholly itself: the buffer sizes are kept,
    // SO_PASSCRED and SO_ATTACH_FILTER are accepted without effect, and any other option is
    // logged under kind and accepted.
    U32 setEmulatedOption(KThread* thread, U32 level, U32 name, U32 value, U32 len, const char* kind);
    // The interface queries, which every kind answers alike; handled is false for any other
    // request.
    U32 commonIoctl(KThread* thread, U32 request, bool& handled);
    static void readCMsgHdr(KThread* thread, U32 address, CMsgHdr& hdr);
    static void writeCMsgHdr(KThread* thread, U32 address, U32 len, U32 level, U32 type);

    const U32 domain;
    const U32 type;
    const U32 protocol;
    U64 lastModifiedTime = 0;
    // Read by readiness checks without a lock; the subclasses change them under their locks.
    std::atomic<bool> blocking{true};
    std::atomic<bool> listening{false};
    std::atomic<bool> connected{false};
    KSocketAddress address;  // guarded by the subclass's lock
    U32 recvBufferSize = 1048576;
    U32 sendBufferSize = 1048576;
    std::atomic<bool> inClosed{false};
    std::atomic<bool> outClosed{false};
    std::atomic<S32> error{0};
};

// A guest socket address in words for log lines.
BString socketAddressName(KMemory* memory, U32 address, U32 length);

// The socket calls. Each looks the descriptor up in the thread's process and forwards to its
// socket object.
U32 ksocket(U32 domain, U32 type, U32 protocol);
U32 ksocketpair(KThread* thread, U32 domain, U32 type, U32 protocol, U32 socks, U32 flags);
// pipe2: a stream pair whose first end only reads and second only writes.
U32 kpipe(KThread* thread, U32 fds, U32 flags);
U32 kbind(KThread* thread, S32 fd, U32 address, U32 len);
U32 kconnect(KThread* thread, S32 fd, U32 address, U32 len);
U32 klisten(KThread* thread, S32 fd, U32 backlog);
U32 kaccept(KThread* thread, S32 fd, U32 address, U32 len, U32 flags);
U32 kgetsockname(KThread* thread, S32 fd, U32 address, U32 len);
U32 kgetpeername(KThread* thread, S32 fd, U32 address, U32 len);
U32 ksend(KThread* thread, S32 fd, U32 buffer, U32 len, U32 flags);
U32 krecv(KThread* thread, S32 fd, U32 buffer, U32 len, U32 flags);
U32 ksendto(KThread* thread, S32 fd, U32 message, U32 length, U32 flags, U32 destAddress, U32 destLen);
U32 krecvfrom(KThread* thread, S32 fd, U32 buffer, U32 length, U32 flags, U32 address, U32 addressLength);
U32 kshutdown(KThread* thread, S32 fd, U32 how);
U32 ksetsockopt(KThread* thread, S32 fd, U32 level, U32 name, U32 value, U32 len);
U32 kgetsockopt(KThread* thread, S32 fd, U32 level, U32 name, U32 value, U32 len);
U32 ksendmsg(KThread* thread, S32 fd, U32 message, U32 flags);
U32 krecvmsg(KThread* thread, S32 fd, U32 message, U32 flags);
U32 ksendmmsg(KThread* thread, S32 fd, U32 address, U32 vlen, U32 flags);

#endif
