// The socket calls: descriptor look-up and forwarding to the socket objects, socket pairs and
// pipes, and the guest message-header records.

#include "kernel/ksocket.h"

#include <algorithm>
#include <mutex>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/knativesocket.h"
#include "kernel/knetlink.h"
#include "kernel/knetworkinterfaces.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/kunixsocket.h"
#include "util/log.h"

namespace {

// The access values follow Linux's open flags: the low two bits choose the direction, and
// ACCESS_NONBLOCK is or-ed in as O_NONBLOCK.
constexpr U32 ACCESS_READ = 0;
constexpr U32 ACCESS_WRITE = 1;
constexpr U32 ACCESS_READ_WRITE = 2;
constexpr U32 ACCESS_NONBLOCK = 0x800;
constexpr U32 FD_CLOEXEC = 1;

// Either error is 0 and socket is set, or error is a negative errno and socket is empty.
struct SocketCall {
    std::shared_ptr<KFileDescriptor> descriptor;
    std::shared_ptr<KSocketObject> socket;
    S32 error = 0;
};

// The socket behind a descriptor, both held for the whole call.
SocketCall lookUp(KThread* thread, S32 fd) {
    SocketCall call;
    call.descriptor = thread->process->getFileDescriptor(fd);
    if (!call.descriptor) {
        call.error = -K_EBADF;
        return call;
    }
    const std::shared_ptr<KObject>& object = call.descriptor->kobject;
    // This check is what makes the static cast below valid: an object of another type, such as a
    // plain file, ends here with ENOTSOCK.
    if (object->type != KTYPE_UNIX_SOCKET && object->type != KTYPE_NATIVE_SOCKET) {
        call.error = -K_ENOTSOCK;
        return call;
    }
    call.socket = std::static_pointer_cast<KSocketObject>(object);
    return call;
}

// Runs the operation on the socket behind fd, or returns the look-up error without running it. The
// local SocketCall owns both references until the operation returns, so a close of fd by another
// thread meanwhile cannot destroy the socket under it.
template <typename Operation>
U32 forward(KThread* thread, S32 fd, Operation&& operation) {
    SocketCall call = lookUp(thread, fd);
    if (call.error) {
        return static_cast<U32>(call.error);
    }
    return operation(call.socket.get(), call.descriptor);
}

}  // namespace

U32 KSocketObject::commonIoctl(KThread* thread, U32 request, bool& handled) {
    // Linux answers the interface queries on a socket of any family; the C library asks them on
    // a local socket (if_nametoindex).
    U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
    // The helper reports through handled whether it knew the request; its result counts only then,
    // and other requests get ENOTTY.
    S32 result = emulatedInterfaceIoctl(thread->memory, request, argument, handled);
    return static_cast<U32>(handled ? result : -K_ENOTTY);
}

// Copies the guest's iovec array into pieces, checking each buffer before any data moves. An entry
// is 8 bytes, the base and then the length, so entry 2 of an array at 0x1000 has its base at
// 0x1010 and its length at 0x1014. On an error pieces may already hold the entries before the bad
// one, so callers must drop it.
S32 KSocketObject::readIovecs(KThread* thread, U32 iov, U32 count, bool forReceive, Pieces& pieces) {
    KMemory* memory = thread->memory;
    // Linux's UIO_MAXIOV.
    if (count > 1024) {
        return -K_EMSGSIZE;
    }
    // The count is at most 1024 here, so count * 8 is at most 8192 and cannot overflow.
    if (count && !memory->canRead(iov, count * 8)) {
        return -K_EFAULT;
    }
    for (U32 i = 0; i < count; i++) {
        U32 base = memory->readd(iov + i * 8);
        U32 length = memory->readd(iov + i * 8 + 4);
        if (length > 0x7FFFFFFF) {
            return -K_EINVAL;
        }
        // A receive writes into the buffers and a send reads from them, hence the two checks. An
        // empty entry may have any base, since none of its bytes are touched.
        if (length && !(forReceive ? memory->canWrite(base, length) : memory->canRead(base, length))) {
            return -K_EFAULT;
        }
        pieces.emplace_back(base, length);
    }
    return 0;
}

// The sum is kept in 64 bits because the pieces can pass 4 GB together: three of 0x60000000 add up
// to 0x120000000, which 32 bits would cut to 0x20000000. The result is clamped to limit, so a
// return equal to limit means that much or more.
U32 KSocketObject::totalLength(const Pieces& pieces, U32 limit) {
    U64 total = 0;
    for (const auto& piece : pieces) {
        total += piece.second;
    }
    return static_cast<U32>(std::min<U64>(total, limit));
}

// Appends guest memory to bytes. The limit applies to the final size of bytes, including what it
// held on entry: with bytes empty, limit 10 and pieces of 6 and 8, it copies 6 and then 4.
void KSocketObject::gather(KMemory* memory, const Pieces& pieces, std::vector<U8>& bytes, U32 limit) {
    for (const auto& piece : pieces) {
        // The inner min keeps the subtraction from wrapping when bytes is already longer than
        // limit; the room left is then 0 and the piece is skipped.
        U32 count = std::min<U32>(piece.second, limit - static_cast<U32>(std::min<size_t>(bytes.size(), limit)));
        if (!count) {
            continue;
        }
        size_t at = bytes.size();
        bytes.resize(at + count);
        memory->memcpy(bytes.data() + at, piece.first, count);
    }
}

S32 KSocketObject::gatherFrom(KThread* thread, U32 iov, U32 count, std::vector<U8>& bytes) {
    Pieces pieces;
    if (S32 checked = readIovecs(thread, iov, count, false, pieces)) {
        return checked;
    }
    // The clamped total equals the limit for every sum that reaches it, so the longest message
    // accepted is 0x7FFFFFFE bytes. Refusing before gather leaves bytes untouched and avoids
    // sending a silently shortened message.
    if (totalLength(pieces, 0x7FFFFFFF) == 0x7FFFFFFF) {
        return -K_EINVAL;
    }
    gather(thread->memory, pieces, bytes, 0x7FFFFFFF);
    return 0;
}

// Fills the pieces in order until the data runs out: 10 bytes over pieces of 4, 4 and 8 go out as
// 4, 4 and 2. If the pieces are shorter than the data, the rest is not copied, so a caller that
// must report truncation has to compare the lengths itself.
void KSocketObject::scatter(KMemory* memory, const Pieces& pieces, const U8* bytes, size_t length) {
    size_t offset = 0;
    for (const auto& piece : pieces) {
        if (offset >= length) {
            break;
        }
        U32 count = static_cast<U32>(std::min<size_t>(piece.second, length - offset));
        memory->memcpy(piece.first, bytes + offset, count);
        offset += count;
    }
}

// Reads the 32-bit guest's msghdr, seven words or 28 bytes. For a receive the header must be
// writable, as recvmsg also hands results back through it. Only the header is checked here; the
// name, iovec and control addresses in it are still unchecked guest values.
S32 KSocketObject::readMsgHdr(KThread* thread, U32 address, MsgHdr& hdr, bool forReceive) {
    KMemory* memory = thread->memory;
    if (!(forReceive ? memory->canWrite(address, 28) : memory->canRead(address, 28))) {
        return -K_EFAULT;
    }
    hdr.msg_name = memory->readd(address);
    hdr.msg_namelen = memory->readd(address + 4);
    hdr.msg_iov = memory->readd(address + 8);
    hdr.msg_iovlen = memory->readd(address + 12);
    hdr.msg_control = memory->readd(address + 16);
    hdr.msg_controllen = memory->readd(address + 20);
    hdr.msg_flags = memory->readd(address + 24);
    return 0;
}

// Gives the protocol that a program gets by passing 0 to socket(): an AF_INET stream socket made
// with 0 answers 6 and a datagram one 17. An explicit protocol, or a socket of another family,
// keeps the stored value.
U32 KSocketObject::effectiveProtocol() const {
    constexpr U32 K_IPPROTO_TCP = 6;
    constexpr U32 K_IPPROTO_UDP = 17;
    if (protocol != 0 || domain != K_AF_INET) {
        return protocol;
    }
    if (type == K_SOCK_STREAM) {
        return K_IPPROTO_TCP;
    }
    return type == K_SOCK_DGRAM ? K_IPPROTO_UDP : protocol;
}

// Here len is the guest address of the length, read as the room available and then overwritten
// with the size of the answer. When handled comes back false nothing was written and the 0
// returned is no answer, so the caller must deal with the option itself.
U32 KSocketObject::getCommonOption(KThread* thread, U32 name, U32 value, U32 len, bool& handled) {
    U32 answer;
    switch (name) {
    case K_SO_TYPE: answer = type; break;
    case K_SO_PROTOCOL: answer = effectiveProtocol(); break;
    case K_SO_DOMAIN: answer = domain; break;
    case K_SO_ERROR: answer = static_cast<U32>(error.load()); break;
    case K_SO_SNDBUF: answer = sendBufferSize; break;
    case K_SO_RCVBUF: answer = recvBufferSize; break;
    default:
        handled = false;
        return 0;
    }
    handled = true;
    KMemory* memory = thread->memory;
    if (!memory->canWrite(len, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    // The answers are whole 32-bit values, so a room under 4 is refused rather than filled in
    // part.
    if (memory->readd(len) < 4 || !memory->canWrite(value, 4)) {
        return static_cast<U32>(-K_EINVAL);
    }
    memory->writed(value, answer);
    memory->writed(len, 4);
    return 0;
}

// Unlike in getCommonOption, len is the length itself and not an address. A recognised option sets
// handled even when its value is refused, so callers must return the result whenever handled is
// true.
U32 KSocketObject::setBufferOption(KThread* thread, U32 name, U32 value, U32 len, bool& handled) {
    bool send = name == K_SO_SNDBUF || name == K_SO_SNDBUFFORCE;
    handled = send || name == K_SO_RCVBUF || name == K_SO_RCVBUFFORCE;
    if (!handled) {
        return 0;
    }
    if (len < 4 || !thread->memory->canRead(value, 4)) {
        return static_cast<U32>(-K_EINVAL);
    }
    (send ? sendBufferSize : recvBufferSize) = thread->memory->readd(value);
    return 0;
}

// Options outside those known here are logged and answered with 0, so the guest sees success and
// carries on. For the two names accepted without a warning, result is the 0 that setBufferOption
// gives for an option it does not handle.
U32 KSocketObject::setEmulatedOption(KThread* thread, U32 level, U32 name, U32 value, U32 len, const char* kind) {
    if (level != K_SOL_SOCKET) {
        kwarn_fmt("%s::setsockopt level %d not implemented", kind, level);
        return 0;
    }
    bool handled;
    U32 result = setBufferOption(thread, name, value, len, handled);
    if (handled || name == K_SO_PASSCRED || name == K_SO_ATTACH_FILTER) {
        return result;
    }
    kwarn_fmt("%s::setsockopt name %d not implemented", kind, name);
    return 0;
}

// The control header is three words, 12 bytes. No access check is made, so the caller must have
// checked that range; writeCMsgHdr needs the same for writing.
void KSocketObject::readCMsgHdr(KThread* thread, U32 address, CMsgHdr& hdr) {
    KMemory* memory = thread->memory;
    hdr.cmsg_len = memory->readd(address);
    hdr.cmsg_level = memory->readd(address + 4);
    hdr.cmsg_type = memory->readd(address + 8);
}

void KSocketObject::writeCMsgHdr(KThread* thread, U32 address, U32 len, U32 level, U32 type) {
    KMemory* memory = thread->memory;
    memory->writed(address, len);
    memory->writed(address + 4, level);
    memory->writed(address + 8, type);
}

// Builds readable text for an address, choosing the layout by the 16-bit family at its start. A
// null address gives the empty string.
BString socketAddressName(KMemory* memory, U32 address, U32) {
    if (!address) {
        return BString::empty;
    }
    char text[300];
    switch (memory->readw(address)) {
    case K_AF_NETLINK:
        snprintf(text, sizeof(text), "port %u", memory->readd(address + 4));
        return BString::copy(text);
    // The port is stored in network byte order, so it is put together high byte first: bytes 0x1F
    // and 0x90 give 31 * 256 + 144 = 8080.
    case K_AF_INET:
        snprintf(text, sizeof(text), "AF_INET %u.%u.%u.%u:%u", memory->readb(address + 4), memory->readb(address + 5),
                 memory->readb(address + 6), memory->readb(address + 7),
                 memory->readb(address + 2) * 256u + memory->readb(address + 3));
        return BString::copy(text);
    case K_AF_UNIX:
        return memory->readString(address + 2);
    default:
        return BString::copy("Unknown address family");
    }
}

U32 ksocket(U32 domain, U32 type, U32 protocol) {
    KThread* thread = KThread::runningThread;
    // As on Linux the type's high bits ask for a non-blocking socket and a close-on-exec
    // descriptor; dropping them would leave a program that relies on EAGAIN blocked for good.
    U32 flags = type & (K_SOCK_NONBLOCK | K_SOCK_CLOEXEC);
    // The flags were taken out above, so that the socket objects see only the plain type and can
    // compare it with the K_SOCK values.
    type &= 0xFF;
    std::shared_ptr<KSocketObject> socket;
    switch (domain) {
    case K_AF_UNIX:
        socket = std::make_shared<KUnixSocketObject>(domain, type, protocol);
        break;
    case K_AF_NETLINK:
        socket = std::make_shared<KNetLinkObject>(domain, type, protocol);
        break;
    case K_AF_INET:
        socket = std::make_shared<KNativeSocketObject>(domain, type, protocol);
        // The constructor cannot return a failure, so it leaves a positive errno in error; it is
        // negated here for the guest, and no descriptor is allocated.
        if (S32 refused = socket->error) {
            return static_cast<U32>(-refused);
        }
        break;
    default:
        return static_cast<U32>(-K_EAFNOSUPPORT);
    }
    U32 accessFlags = ACCESS_READ_WRITE;
    // Non-blocking mode is recorded twice, in the socket object and in the descriptor's access
    // flags, and the two must agree.
    if (flags & K_SOCK_NONBLOCK) {
        socket->setBlocking(false);
        accessFlags |= ACCESS_NONBLOCK;
    }
    U32 descriptorFlags = (flags & K_SOCK_CLOEXEC) ? FD_CLOEXEC : 0;
    return static_cast<U32>(thread->process->allocFileDescriptorHandle(socket, accessFlags, descriptorFlags));
}

namespace {

// Two linked local sockets on new descriptors; as a pipe, the first only reads and the second
// only writes, their descriptors opened O_RDONLY and O_WRONLY as Linux opens a pipe's.
U32 makePair(KThread* thread, U32 domain, U32 type, U32 protocol, U32 socks, U32 flags, bool pipe) {
    KProcess* process = thread->process.get();
    // Held until the return, so that both allocations, and the removal of the first handle if the
    // second fails, are one step to whoever else takes this mutex.
    std::scoped_lock lock(process->fdsMutex);
    // socketpair() carries the pipe2 flags in the type, as socket() does.
    flags |= type & (K_SOCK_NONBLOCK | K_SOCK_CLOEXEC);
    type &= ~(K_SOCK_NONBLOCK | K_SOCK_CLOEXEC);
    if (domain != K_AF_UNIX) {
        kwarn_fmt("socketpair with adress family %d not implemented", domain);
        return static_cast<U32>(-1);
    }
    if (type != K_SOCK_STREAM && type != K_SOCK_DGRAM) {
        kwarn_fmt("socketpair with type %d not implemented", type);
        return static_cast<U32>(-1);
    }
    // Checked before anything is created, so a bad address leaves no open descriptors whose
    // numbers the guest never learns.
    if (!thread->memory->canWrite(socks, 8)) {
        return static_cast<U32>(-K_EFAULT);
    }
    auto first = std::make_shared<KUnixSocketObject>(domain, type, protocol);
    auto second = std::make_shared<KUnixSocketObject>(domain, type, protocol);
    KUnixSocketObject::pair(first, second, process);
    if (pipe) {
        first->pipeEnd = KUnixSocketObject::PipeEnd::Read;
        second->pipeEnd = KUnixSocketObject::PipeEnd::Write;
    }
    U32 descriptorFlags = (flags & K_SOCK_CLOEXEC) ? FD_CLOEXEC : 0;
    U32 blockingFlag = (flags & K_SOCK_NONBLOCK) ? ACCESS_NONBLOCK : 0;
    if (flags & K_SOCK_NONBLOCK) {
        first->setBlocking(false);
        second->setBlocking(false);
    }
    S32 firstHandle = process->allocFileDescriptorHandle(first, (pipe ? ACCESS_READ : ACCESS_READ_WRITE) | blockingFlag,
                                                         descriptorFlags);
    if (firstHandle < 0) {
        return static_cast<U32>(firstHandle);
    }
    S32 secondHandle = process->allocFileDescriptorHandle(
        second, (pipe ? ACCESS_WRITE : ACCESS_READ_WRITE) | blockingFlag, descriptorFlags);
    if (secondHandle < 0) {
        // The guest gets both descriptors or none; without this the first would stay open with its
        // number unreported.
        process->clearFdHandle(firstHandle);
        return static_cast<U32>(secondHandle);
    }
    thread->memory->writed(socks, static_cast<U32>(firstHandle));
    thread->memory->writed(socks + 4, static_cast<U32>(secondHandle));
    // Unknown flags only cause a warning: the pair already exists and the call still succeeds.
    if (flags & ~(K_SOCK_CLOEXEC | K_SOCK_NONBLOCK)) {
        kwarn_fmt("Unknow flags sent to pipe2: %X", flags);
    }
    return 0;
}

}  // namespace

U32 ksocketpair(KThread* thread, U32 domain, U32 type, U32 protocol, U32 socks, U32 flags) {
    return makePair(thread, domain, type, protocol, socks, flags, false);
}

// A pipe is a linked pair of local stream sockets: the word at fds receives the reading end and
// the word at fds + 4 the writing end.
U32 kpipe(KThread* thread, U32 fds, U32 flags) {
    return makePair(thread, K_AF_UNIX, K_SOCK_STREAM, 0, fds, flags, true);
}

U32 kbind(KThread* thread, S32 fd, U32 address, U32 len) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->bind(thread, d, address, len); });
}

// A connected stream socket stays with its peer; a datagram socket connects again to another, or
// dissolves its association with AF_UNSPEC, as on Linux.
U32 kconnect(KThread* thread, S32 fd, U32 address, U32 len) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) {
        // A stream socket whose connect is still in progress is let through, so that the socket's
        // own connect decides what a repeated call returns.
        if (s->type == K_SOCK_STREAM && s->connected && !s->connectInProgress()) {
            return static_cast<U32>(-K_EISCONN);
        }
        return s->connect(thread, d, address, len);
    });
}

U32 klisten(KThread* thread, S32 fd, U32 backlog) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->listen(thread, d, backlog); });
}

U32 kaccept(KThread* thread, S32 fd, U32 address, U32 len, U32 flags) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) {
        // Tested here for every socket kind, so an accept implementation is reached from this call
        // only with a listening socket.
        if (!s->listening) {
            return static_cast<U32>(-K_EINVAL);
        }
        return s->accept(thread, d, address, len, flags);
    });
}

U32 kgetsockname(KThread* thread, S32 fd, U32 address, U32 len) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->getsockname(thread, d, address, len); });
}

U32 kgetpeername(KThread* thread, S32 fd, U32 address, U32 len) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->getpeername(thread, d, address, len); });
}

// A destination address and length of 0 stand for no address; krecv does the same for the sender's
// address it does not want.
U32 ksend(KThread* thread, S32 fd, U32 buffer, U32 len, U32 flags) {
    return ksendto(thread, fd, buffer, len, flags, 0, 0);
}

U32 krecv(KThread* thread, S32 fd, U32 buffer, U32 len, U32 flags) {
    return krecvfrom(thread, fd, buffer, len, flags, 0, 0);
}

U32 ksendto(KThread* thread, S32 fd, U32 message, U32 length, U32 flags, U32 destAddress, U32 destLen) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) {
        return s->sendto(thread, d, message, length, flags, destAddress, destLen);
    });
}

U32 krecvfrom(KThread* thread, S32 fd, U32 buffer, U32 length, U32 flags, U32 address, U32 addressLength) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) {
        return s->recvfrom(thread, d, buffer, length, flags, address, addressLength);
    });
}

U32 kshutdown(KThread* thread, S32 fd, U32 how) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->shutdown(thread, d, how); });
}

U32 ksetsockopt(KThread* thread, S32 fd, U32 level, U32 name, U32 value, U32 len) {
    return forward(thread, fd,
                   [&](KSocketObject* s, auto& d) { return s->setsockopt(thread, d, level, name, value, len); });
}

U32 kgetsockopt(KThread* thread, S32 fd, U32 level, U32 name, U32 value, U32 len) {
    return forward(thread, fd,
                   [&](KSocketObject* s, auto& d) { return s->getsockopt(thread, d, level, name, value, len); });
}

U32 ksendmsg(KThread* thread, S32 fd, U32 message, U32 flags) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->sendmsg(thread, d, message, flags); });
}

U32 krecvmsg(KThread* thread, S32 fd, U32 message, U32 flags) {
    return forward(thread, fd, [&](KSocketObject* s, auto& d) { return s->recvmsg(thread, d, message, flags); });
}

// Each record is 32 bytes, the 28-byte message header followed by a word that receives the number
// of bytes sent. Messages go out in order and the first failure stops the loop: if the third of
// five fails, the call returns 2 and the error itself is not reported. The descriptor is looked up
// again for each message, so closing it midway ends the loop in the same way.
U32 ksendmmsg(KThread* thread, S32 fd, U32 address, U32 vlen, U32 flags) {
    for (U32 i = 0; i < vlen; i++) {
        U32 record = address + 32 * i;
        S32 result = static_cast<S32>(ksendmsg(thread, fd, record, flags));
        if (result < 0) {
            // Linux reports the error only when no message went out.
            return i ? i : static_cast<U32>(result);
        }
        thread->memory->writed(record + 28, static_cast<U32>(result));
    }
    return vlen;
}
