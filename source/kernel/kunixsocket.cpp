// Local sockets and pipes: streams, datagrams, passed descriptors and the connect/accept
// handshake.

#include "kernel/kunixsocket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "emulation/cpu/common/cpu.h"
#include "io/fs.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 K_SIGPIPE = 13;
constexpr U32 K_MSG_CTRUNC = 0x8;
constexpr U32 K_SCM_CREDENTIALS = 2;
constexpr U32 K_SO_ACCEPTCONN = 30;
constexpr U32 ACCESS_READ_WRITE = 2;
constexpr U32 ACCESS_NONBLOCK = 0x800;
constexpr U32 FD_CLOEXEC = 1;
constexpr U32 MAX_ADDRESS_LENGTH = 258;
// sizeof(struct sockaddr_un): an abstract name fills at most its sun_path.
constexpr U32 MAX_ABSTRACT_ADDRESS_LENGTH = 110;
// Linux's autobind names are five hex digits.
constexpr U32 AUTOBIND_NAMES = 0x100000;
// Linux passes at most this many descriptors in one message.
constexpr U32 MAX_PASSED_DESCRIPTORS = 253;
// Linux's default net.core.somaxconn: a larger (or negative) listen() backlog is cut to it.
constexpr U32 MAX_LISTEN_BACKLOG = 4096;

U32 alignCmsg(U32 length) {
    return (length + 3) & ~3u;
}

// The path of a guest sockaddr_un, at most length - 2 bytes and never past its NUL.
BString readSocketPath(KMemory* memory, U32 address, U32 length) {
    char path[MAX_ADDRESS_LENGTH] = {};
    U32 count = std::min(length - 2, MAX_ADDRESS_LENGTH - 2);
    memory->memcpy(path, address + 2, count);
    path[std::min<U32>(count, sizeof(path) - 1)] = 0;
    return BString::copy(path);
}

void setAddress(KSocketAddress& address, const BString& path) {
    address = KSocketAddress();
    address.family = static_cast<U16>(K_AF_UNIX);
    strncpy(address.data, path.c_str(), sizeof(address.data) - 1);
}

// A guest sockaddr_un whose sun_path starts with a NUL names an abstract socket: every byte up
// to the length is the name. Family 0 when it is not one.
KSocketAddress readAbstractAddress(KMemory* memory, U32 address, U32 length) {
    KSocketAddress name;
    if (length > 2 && length <= MAX_ADDRESS_LENGTH && memory->readb(address + 2) == 0) {
        name.family = static_cast<U16>(K_AF_UNIX);
        name.abstractLength = static_cast<U16>(length - 2);
        memory->memcpy(name.data, address + 2, length - 2);
    }
    return name;
}

// Writes a local address and its length the way Linux sizes it: the family alone for an
// unnamed socket, else family and path with its NUL, or family and abstract name; the copy is
// cut to the guest's room, the length never.
void writeAddress(KMemory* memory, const KSocketAddress& address, U32 buffer, U32 lengthAddress) {
    if (!buffer || !lengthAddress) {
        return;
    }
    U32 room = memory->readd(lengthAddress);
    U32 nameLength = address.abstractLength ? address.abstractLength
                     : address.data[0]      ? static_cast<U32>(strlen(address.data)) + 1
                                            : 0;
    if (room >= 2) {
        memory->writew(buffer, static_cast<U16>(K_AF_UNIX));
    }
    if (room > 2 && nameLength) {
        memory->memcpy(buffer + 2, address.data, std::min(room - 2, nameLength));
    }
    memory->writed(lengthAddress, 2 + nameLength);
}

// The abstract names of the whole emulator, which is one network namespace. Each socket type
// has names of its own, as on Linux. An entry's owner removes it when destroyed; until then an
// expired one still reads as free.
struct AbstractNames {
    struct Entry {
        const KUnixSocketObject* owner = nullptr;
        std::weak_ptr<KUnixSocketObject> socket;
    };
    using Key = std::pair<U32, std::string>;
    static Key key(U32 type, const KSocketAddress& name) {
        return {type, std::string(name.data, name.abstractLength)};
    }

    std::mutex mutex;
    std::map<Key, Entry> entries;  // guarded by mutex
    U32 nextAutobind = 0;          // guarded by mutex
};

AbstractNames& abstractNames() {
    static AbstractNames names;
    return names;
}

std::shared_ptr<KUnixSocketObject> socketAtPath(KThread* thread, const BString& path) {
    std::shared_ptr<FsNode> found = Fs::getNodeFromLocalPath(thread->process->getCurrentDirectory(), path, true);
    if (!found) {
        return nullptr;
    }
    std::shared_ptr<KObject> object = found->kobject.lock();
    if (!object || object->type != KTYPE_UNIX_SOCKET) {
        return nullptr;
    }
    return std::static_pointer_cast<KUnixSocketObject>(object);
}

std::shared_ptr<KUnixSocketObject> socketAtName(KThread* thread, U32 type, const KSocketAddress& name) {
    if (name.abstractLength) {
        return KUnixSocketObject::atAbstractName(type, name);
    }
    return socketAtPath(thread, BString::copy(name.data));
}

}  // namespace

struct KUnixSocketObject::Receive {
    U32 capacity = 0;
    U32 flags = 0;
    bool wantsObjects = false;
    bool hostSide = false;  // a host thread of the emulator reads: no guest thread to interrupt
    std::vector<U8> bytes;
    std::vector<KSocketMsgObject> objects;
    KSocketAddress from;
    bool truncated = false;
};

// A node id of its own: a listing shows no entry whose inode number is 0 (glibc's readdir skips
// those as deleted), so a socket's name would be missing from its folder.
UnixSocketNode::UnixSocketNode(const BString& path, const std::shared_ptr<FsNode>& parent)
    : FsNode(FsNode::Socket, Fs::nextNodeId.fetch_add(1), 2, path, BString::empty, BString::empty, false, parent) {}

bool UnixSocketNode::remove() {
    if (!getParent()) {
        return false;
    }
    removeNodeFromParent();
    return true;
}

FsOpenNode* UnixSocketNode::open(U32) {
    // Only the name of a socket that is gone comes here (a live one opens as its socket): Linux
    // answers ENXIO for opening a socket's name.
    errno = ENXIO;
    return nullptr;
}

KUnixSocketObject::KUnixSocketObject(U32 domain, U32 type, U32 protocol)
    : KSocketObject(KTYPE_UNIX_SOCKET, domain, type, protocol),
      lockCond(std::make_shared<ZembrelCondition>(BString::copy("KUnixSocketObject::lockCond"))) {}

// The name a bound socket made in the file tree stays when the socket closes, as on Linux: a
// program removes it itself (and fails if it is gone); connecting to it is refused and binding
// it is EADDRINUSE. An abstract name is free again at once.
KUnixSocketObject::~KUnixSocketObject() {
    if (address.abstractLength) {
        AbstractNames& names = abstractNames();
        std::scoped_lock lock(names.mutex);
        auto found = names.entries.find(AbstractNames::key(type, address));
        if (found != names.entries.end() && found->second.owner == this) {
            names.entries.erase(found);
        }
    }
    // As on Linux, a stream socket that goes while data sent to it lies unread resets its peer:
    // the peer reads what it holds, then fails once with ECONNRESET, then reads end of file.
    bool unread;
    {
        std::scoped_lock lock(lockCond->mutex);
        unread = type == K_SOCK_STREAM && (recvBuffer.size_used() > 0 || !msgs.empty());
        lockCond->signalAll();  // writers waiting for room find this reader gone
    }
    std::shared_ptr<KUnixSocketObject> other = getPeer();
    if (other) {
        std::scoped_lock lock(other->lockCond->mutex);
        if (unread) {
            other->error = K_ECONNRESET;
        }
        other->inClosed = true;
        other->outClosed = true;
        other->wake();
    }
    std::list<std::shared_ptr<KUnixSocketObject>> abandoned;
    {
        std::scoped_lock lock(lockCond->mutex);
        if (backlog) {
            backlog->closed = true;
            abandoned.swap(backlog->connections);
            pendingConnectionsCount = 0;
            lockCond->signalAll();  // connects waiting for room are refused
        }
        msgs.clear();
    }
    // As on Linux, a client whose connection was never accepted is reset: its next read fails
    // with ECONNRESET, then reads end of file, and writes fail with EPIPE.
    for (const auto& server : abandoned) {
        if (std::shared_ptr<KUnixSocketObject> client = server->getPeer()) {
            std::scoped_lock lock(client->lockCond->mutex);
            client->error = K_ECONNRESET;
            client->inClosed = true;
            client->outClosed = true;
            client->wake();
        }
    }
}

void KUnixSocketObject::pair(const std::shared_ptr<KUnixSocketObject>& first,
                             const std::shared_ptr<KUnixSocketObject>& second, KProcess* process) {
    first->setPeer(second);
    second->setPeer(first);
    first->connected = true;
    second->connected = true;
    for (auto* socket : {first.get(), second.get()}) {
        std::scoped_lock lock(socket->credentialsMutex);
        socket->credentials = {process->id, process->uid, process->gid};
    }
}

std::shared_ptr<KUnixSocketObject> KUnixSocketObject::atAbstractName(U32 type, const KSocketAddress& name) {
    AbstractNames& names = abstractNames();
    std::scoped_lock lock(names.mutex);
    auto found = names.entries.find(AbstractNames::key(type, name));
    return found == names.entries.end() ? nullptr : found->second.socket.lock();
}

std::shared_ptr<KUnixSocketObject> KUnixSocketObject::getPeer() {
    std::scoped_lock lock(peerMutex);
    return peer.lock();
}

void KUnixSocketObject::setPeer(const std::shared_ptr<KUnixSocketObject>& other) {
    std::scoped_lock lock(peerMutex);
    peer = other;
}

void KUnixSocketObject::recordUser(KThread* thread) {
    if (!thread) {
        return;
    }
    std::scoped_lock lock(credentialsMutex);
    credentials = {thread->process->id, thread->process->uid, thread->process->gid};
}

void KUnixSocketObject::wake() {
    lockCond->signalAll();
    pollWaiters.notify();
}

S32 KUnixSocketObject::waitOnce(std::unique_lock<std::mutex>& lock) {
    lockCond->wait(lock);
    return wakeUpResult();
}

U32 KUnixSocketObject::writePipeClosed(KThread* thread, bool noSignal) {
    if (!thread) {
        return static_cast<U32>(-K_EPIPE);
    }
    bool ignored = thread->process->getSigHandler(K_SIGPIPE) == 1;
    if (!noSignal && !ignored && thread->readyForSignal(K_SIGPIPE)) {
        // As Linux does: the write fails with EPIPE and SIGPIPE is pending for the thread, so a
        // handler runs once after the call instead of the call repeating into it.
        thread->queuePendingSignal(K_SIGPIPE);
        if (thread->cpu) {
            thread->cpu->yield = 1;
        }
    }
    return static_cast<U32>(-K_EPIPE);
}

void KUnixSocketObject::setBlocking(bool value) {
    std::scoped_lock lock(lockCond->mutex);
    blocking = value;
}

U32 KUnixSocketObject::ioctl(KThread* thread, U32 request) {
    bool handled;
    return commonIoctl(thread, request, handled);
}

bool KUnixSocketObject::isOpen() {
    if (pipeEnd == PipeEnd::Write) {
        return true;
    }
    if (listening) {
        return true;
    }
    // As on Linux, a stream socket that is not connected reads as hung up, a datagram socket
    // only once both directions are closed: a bound datagram socket waiting for its first
    // message is not (a poller would read it and block).
    if (!connected && type == K_SOCK_STREAM) {
        return false;
    }
    return !(inClosed && outClosed);
}

bool KUnixSocketObject::isReadReady() {
    if (pipeEnd != PipeEnd::None) {
        // A pipe's read end with its writers gone reports the hang-up alone once it is empty.
        return pipeEnd == PipeEnd::Read && recvBuffer.size_used() > 0;
    }
    return inClosed || recvBuffer.size_used() > 0 || (listening && pendingConnectionsCount > 0) ||
           (type != K_SOCK_STREAM && msgsCount > 0);
}

U32 KUnixSocketObject::errorEvents() {
    if (pipeEnd == PipeEnd::Write && outClosed) {
        return K_POLLERR;  // the reader has gone
    }
    return error.load() ? K_POLLERR : 0;
}

bool KUnixSocketObject::isWriteReady() {
    if (pipeEnd == PipeEnd::Read) {
        return false;
    }
    if (outClosed) {
        return true;  // the peer has gone or writing was shut down: a write fails at once (EPIPE)
    }
    std::shared_ptr<KUnixSocketObject> other = getPeer();
    if (type != K_SOCK_STREAM) {
        return true;  // a datagram goes out at once, or its send fails at once (no peer by then)
    }
    if (!other) {
        return false;
    }
    // A pipe is writable while a write of PIPE_BUF bytes fits, as Linux's is while a page is free.
    size_t used = other->recvBuffer.size_used();
    size_t limit = other->queueLimit();
    size_t wanted = other->pipeEnd == PipeEnd::Read ? PIPE_ATOMIC_BYTES : 1;
    return used < limit && limit - used >= wanted;
}

void KUnixSocketObject::waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) {
    // Everything a poller can wait for (data, a connection, the peer going away) reaches this
    // socket and wakes its own waiters.
    pollWaiters.update(parentCondition, events);
}

U32 KUnixSocketObject::stat(KProcess* process, U32 address, bool is64) {
    U32 inode = 0;
    U32 rdev = 0;
    {
        std::scoped_lock lock(lockCond->mutex);
        if (node) {
            inode = node->id;
            rdev = node->rdev;
        }
    }
    U32 mode = pipeEnd == PipeEnd::None ? 0140600 : 010600;  // a socket or a FIFO, the owner's
    KSystem::writeStat(process, BString::empty, address, is64, 1, inode, mode, rdev, 0, 4096, 0, lastModifiedTime,
                       0, lastModifiedTime, 0, lastModifiedTime, 0, 1);
    return 0;
}

U32 KUnixSocketObject::sendStream(KThread* thread, const std::vector<U8>& data, std::vector<KSocketMsgObject> objects,
                                  bool noSignal, bool dontWait) {
    recordUser(thread);
    std::shared_ptr<KUnixSocketObject> other = getPeer();
    if (!other || outClosed) {
        return writePipeClosed(thread, noSignal);
    }
    if (data.empty()) {
        return 0;  // Linux sends nothing, not even passed descriptors, without data on a stream
    }
    // The peer takes at most its queue limit unread: a blocking writer waits for the reader to
    // make room, a non-blocking one stores what fits. A host-side writer never waits.
    bool waits = thread && blocking && !dontWait;
    size_t sent = 0;
    // The reader is not held while the writer waits for room: its close is its destructor, which
    // would otherwise never come, and the writer would wait for good (yes | head). While the weak
    // reference still locks, the reader's fields can be used under its mutex: its destructor
    // takes that mutex before it lets go of anything, and wakes the writers waiting on it.
    // No strong reference is taken under the mutex either: dropping the last one there would
    // run the destructor into the mutex this thread holds.
    std::weak_ptr<KUnixSocketObject> reader = other;
    std::shared_ptr<ZembrelCondition> readerCondition = other->lockCond;
    KUnixSocketObject* peer = other.get();
    other.reset();
    std::unique_lock<std::mutex> lock(readerCondition->mutex);
    for (;;) {
        if (reader.expired()) {
            return sent ? static_cast<U32>(sent) : writePipeClosed(thread, noSignal);
        }
        if (peer->inClosed) {
            return sent ? static_cast<U32>(sent) : writePipeClosed(thread, noSignal);
        }
        size_t used = peer->recvBuffer.size_used();
        size_t limit = peer->queueLimit();
        size_t room = used < limit ? limit - used : 0;
        if (peer->pipeEnd == PipeEnd::Read && data.size() <= PIPE_ATOMIC_BYTES && room < data.size()) {
            room = 0;  // all or nothing
        }
        if (!thread) {
            room = data.size();
        }
        if (room) {
            size_t count = std::min(room, data.size() - sent);
            if (!objects.empty()) {
                // Passed descriptors travel with the first bytes of the write.
                auto message = std::make_shared<KSocketMsg>();
                message->objects = std::move(objects);
                objects.clear();
                message->streamOffset = peer->streamWritten;
                message->streamLength = static_cast<U32>(count);
                peer->msgs.push_back(std::move(message));
                peer->msgsCount++;
            }
            peer->recvBuffer.putbytes_(data.data() + sent, count);
            peer->streamWritten += count;
            sent += count;
            peer->wake();
            if (sent == data.size()) {
                return static_cast<U32>(sent);
            }
            continue;
        }
        if (!waits) {
            return sent ? static_cast<U32>(sent) : static_cast<U32>(-K_EAGAIN);
        }
        readerCondition->wait(lock);
        if (S32 woken = wakeUpResult()) {
            return sent ? static_cast<U32>(sent) : static_cast<U32>(woken);
        }
    }
}

S32 KUnixSocketObject::datagramTarget(KThread* thread, U32 destAddress, U32 destLen,
                                      std::shared_ptr<KUnixSocketObject>& target) {
    if (destAddress) {
        // The family alone names nothing.
        if (destLen <= 2 || destLen > MAX_ADDRESS_LENGTH) {
            return -K_EINVAL;
        }
        if (!thread->memory->canRead(destAddress, destLen)) {
            return -K_EFAULT;
        }
        if (thread->memory->readw(destAddress) != K_AF_UNIX) {
            return -K_EINVAL;
        }
        KSocketAddress abstract = readAbstractAddress(thread->memory, destAddress, destLen);
        if (abstract.family) {
            if (destLen > MAX_ABSTRACT_ADDRESS_LENGTH) {
                return -K_EINVAL;
            }
            target = atAbstractName(type, abstract);
            return target ? 0 : -K_ECONNREFUSED;
        }
        BString path = readSocketPath(thread->memory, destAddress, destLen);
        if (!Fs::getNodeFromLocalPath(thread->process->getCurrentDirectory(), path, true)) {
            return -K_ENOENT;
        }
        target = socketAtPath(thread, path);
        return target && target->type == type ? 0 : -K_ECONNREFUSED;
    }
    target = getPeer();
    if (target) {
        return 0;
    }
    if (connected) {
        KSocketAddress name;
        {
            std::scoped_lock lock(lockCond->mutex);
            name = peerName;
        }
        target = socketAtName(thread, type, name);
        if (target && target->type == type) {
            return 0;
        }
        target = nullptr;
        return -K_ECONNREFUSED;
    }
    return -K_ENOTCONN;
}

U32 KUnixSocketObject::sendDatagram(KThread* thread, U32 destAddress, U32 destLen, std::vector<U8> data,
                                    std::vector<KSocketMsgObject> objects, bool noSignal) {
    recordUser(thread);
    U32 length = static_cast<U32>(data.size());
    bool toLog;
    {
        std::scoped_lock lock(lockCond->mutex);
        toLog = !destAddress && strcmp(peerName.data, "/dev/log") == 0;
    }
    std::shared_ptr<KUnixSocketObject> target;
    S32 found = datagramTarget(thread, destAddress, destLen, target);
    if (found < 0) {
        if (toLog) {
            // Nobody serves /dev/log in the guest: its messages go to the host's output.
            std::string text(reinterpret_cast<const char*>(data.data()), data.size());
            printf("%s\n", text.c_str());
            return length;
        }
        return static_cast<U32>(found);
    }
    auto message = std::make_shared<KSocketMsg>();
    message->data = std::move(data);
    message->objects = std::move(objects);
    {
        std::scoped_lock lock(lockCond->mutex);
        if (address.family) {
            message->from = address;
        }
    }
    std::scoped_lock lock(target->lockCond->mutex);
    if (target->inClosed) {
        return writePipeClosed(thread, noSignal);
    }
    target->msgs.push_back(std::move(message));
    target->msgsCount++;
    target->wake();
    return length;
}

U32 KUnixSocketObject::sendPlain(KThread* thread, std::vector<U8> data) {
    if (type == K_SOCK_STREAM) {
        return sendStream(thread, data, {}, false, false);
    }
    return sendDatagram(thread, 0, 0, std::move(data), {}, false);
}

U32 KUnixSocketObject::write(KThread* thread, U32 buffer, U32 len) {
    if (len && !thread->memory->canRead(buffer, len)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> data(len);
    thread->memory->memcpy(data.data(), buffer, len);
    return sendPlain(thread, std::move(data));
}

U32 KUnixSocketObject::writev(KThread* thread, U32 iov, S32 iovcnt) {
    if (iovcnt < 0) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::vector<U8> data;
    if (S32 gathered = gatherFrom(thread, iov, static_cast<U32>(iovcnt), data)) {
        return static_cast<U32>(gathered);
    }
    return sendPlain(thread, std::move(data));
}

U32 KUnixSocketObject::writeNative(U8* buffer, U32 len) {
    return sendPlain(KThread::runningThread, std::vector<U8>(buffer, buffer + len));
}

U32 KUnixSocketObject::sendto(KThread* thread, const Descriptor&, U32 message, U32 length, U32 flags, U32 destAddress,
                              U32 destLen) {
    if (length > 0x7FFFFFFF) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (length && !thread->memory->canRead(message, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> data(length);
    thread->memory->memcpy(data.data(), message, length);
    bool noSignal = (flags & K_MSG_NOSIGNAL) != 0;
    if (type == K_SOCK_STREAM) {
        if (destAddress) {
            return static_cast<U32>(connected ? -K_EISCONN : -K_EOPNOTSUPP);
        }
        return sendStream(thread, data, {}, noSignal, (flags & K_MSG_DONTWAIT) != 0);
    }
    return sendDatagram(thread, destAddress, destLen, std::move(data), {}, noSignal);
}

U32 KUnixSocketObject::sendmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    KMemory* memory = thread->memory;
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, false)) {
        return static_cast<U32>(unreadable);
    }
    if (flags & ~(K_MSG_NOSIGNAL | K_MSG_DONTWAIT)) {
        kwarn_fmt("KUnixSocketObject::sendmsg unhandled flag=%x", flags & ~(K_MSG_NOSIGNAL | K_MSG_DONTWAIT));
    }
    std::vector<U8> data;
    if (S32 gathered = gatherFrom(thread, header.msg_iov, header.msg_iovlen, data)) {
        return static_cast<U32>(gathered);
    }
    // Control records: SCM_RIGHTS passes the descriptors, SCM_CREDENTIALS is accepted and
    // ignored; a record may carry several descriptors.
    std::vector<KSocketMsgObject> objects;
    if (header.msg_control && header.msg_controllen) {
        if (!memory->canRead(header.msg_control, header.msg_controllen)) {
            return static_cast<U32>(-K_EFAULT);
        }
        U32 end = header.msg_control + header.msg_controllen;
        for (U32 at = header.msg_control; at + 12 <= end;) {
            CMsgHdr record;
            readCMsgHdr(thread, at, record);
            if (record.cmsg_len < 12 || record.cmsg_len > end - at) {
                return static_cast<U32>(-K_EINVAL);
            }
            if (record.cmsg_level != K_SOL_SOCKET ||
                (record.cmsg_type != K_SCM_RIGHTS && record.cmsg_type != K_SCM_CREDENTIALS)) {
                return static_cast<U32>(-K_EINVAL);
            }
            if (record.cmsg_type == K_SCM_RIGHTS) {
                U32 count = (record.cmsg_len - 12) / 4;
                if (objects.size() + count > MAX_PASSED_DESCRIPTORS) {
                    return static_cast<U32>(-K_EINVAL);
                }
                for (U32 i = 0; i < count; i++) {
                    S32 fd = static_cast<S32>(memory->readd(at + 12 + 4 * i));
                    std::shared_ptr<KFileDescriptor> passed = thread->process->getFileDescriptor(fd);
                    if (!passed) {
                        return static_cast<U32>(-K_EBADF);
                    }
                    objects.push_back({passed->kobject, passed->accessFlags.load() & 3});
                }
            }
            at += alignCmsg(record.cmsg_len);
        }
    }
    bool noSignal = (flags & K_MSG_NOSIGNAL) != 0;
    if (type == K_SOCK_STREAM) {
        // Only a socket never connected is ENOTCONN: one whose peer is going (its destructor has
        // not closed this end yet) gets EPIPE from sendStream.
        if (!connected && !outClosed) {
            return static_cast<U32>(-K_ENOTCONN);
        }
        return sendStream(thread, data, std::move(objects), noSignal, (flags & K_MSG_DONTWAIT) != 0);
    }
    return sendDatagram(thread, header.msg_name, header.msg_namelen, std::move(data), std::move(objects), noSignal);
}

S32 KUnixSocketObject::receive(KThread* thread, Receive& request) {
    if (!request.hostSide) {
        recordUser(thread);
    }
    bool peek = (request.flags & K_MSG_PEEK) != 0;
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    // Only a socket never connected is ENOTCONN. A connected one whose peer is going reads what
    // it holds first, then the end of the stream once the peer's destructor closes this end.
    if (type == K_SOCK_STREAM && !inClosed && !connected) {
        return listening ? -K_EINVAL : -K_ENOTCONN;
    }
    for (;;) {
        if (type != K_SOCK_STREAM) {
            if (!msgs.empty()) {
                std::shared_ptr<KSocketMsg> message = msgs.front();
                U32 count = static_cast<U32>(std::min<size_t>(message->data.size(), request.capacity));
                request.bytes.assign(message->data.begin(), message->data.begin() + count);
                request.truncated = count < message->data.size();
                request.from = message->from;
                if (!peek) {
                    msgs.pop_front();
                    msgsCount--;
                    request.objects = std::move(message->objects);
                }
                return static_cast<S32>(count);
            }
        } else if (size_t held = recvBuffer.size_used()) {
            // Passed descriptors arrive with the first byte they were sent with, and a read
            // never joins bytes sent with descriptors to bytes sent without.
            size_t limit = held;
            bool carriesObjects = false;
            if (!msgs.empty()) {
                const KSocketMsg& next = *msgs.front();
                if (next.streamOffset > streamRead) {
                    limit = std::min<size_t>(limit, next.streamOffset - streamRead);
                } else {
                    limit = std::min<size_t>(limit, next.streamOffset + next.streamLength - streamRead);
                    carriesObjects = true;
                }
            }
            U32 count = static_cast<U32>(std::min<size_t>(limit, request.capacity));
            request.bytes.resize(count);
            if (peek) {
                recvBuffer.peekbytes_(request.bytes.data(), count);
            } else {
                recvBuffer.getbytes_(request.bytes.data(), count);
                if (carriesObjects) {
                    request.objects = std::move(msgs.front()->objects);
                    msgs.pop_front();
                    msgsCount--;
                }
                streamRead += count;
                // Room again: a writer waiting on this socket goes on, and the peer's pollers
                // for POLLOUT look again (after this socket's lock is let go).
                lockCond->signalAll();
                lock.unlock();
                if (std::shared_ptr<KUnixSocketObject> writer = getPeer()) {
                    writer->pollWaiters.notify();
                }
            }
            return static_cast<S32>(count);
        }
        if (S32 failed = type == K_SOCK_STREAM ? error.exchange(0) : 0) {
            return -failed;  // once, as Linux reports a reset before the end of the stream
        }
        if (inClosed) {
            return 0;
        }
        if (!blocking || (request.flags & K_MSG_DONTWAIT)) {
            return -K_EAGAIN;
        }
        S32 woken = waitOnce(lock);
        if (woken) {
            return woken;
        }
    }
}

U32 KUnixSocketObject::read(KThread* thread, U32 buffer, U32 len) {
    return recvfrom(thread, nullptr, buffer, len, 0, 0, 0);
}

U32 KUnixSocketObject::readNative(U8* buffer, U32 len) {
    Receive request;
    request.capacity = len;
    request.hostSide = KThread::runningThread == nullptr;
    S32 result = receive(KThread::runningThread, request);
    if (result > 0) {
        memcpy(buffer, request.bytes.data(), request.bytes.size());
    }
    return static_cast<U32>(result);
}

U32 KUnixSocketObject::readNativeNonBlocking(U8* buffer, U32 len) {
    Receive request;
    request.capacity = len;
    request.hostSide = true;
    request.flags = K_MSG_DONTWAIT;
    S32 result = receive(nullptr, request);
    if (result > 0) {
        memcpy(buffer, request.bytes.data(), request.bytes.size());
    }
    return static_cast<U32>(result);
}

U32 KUnixSocketObject::recvfrom(KThread* thread, const Descriptor&, U32 buffer, U32 length, U32 flags, U32 address,
                                U32 addressLength) {
    if (flags & ~(K_MSG_PEEK | K_MSG_DONTWAIT | K_MSG_CMSG_CLOEXEC)) {
        kwarn_fmt("KUnixSocketObject::recvfrom unhandled flags=%x", flags & ~(K_MSG_PEEK | K_MSG_DONTWAIT));
    }
    if (length > 0x7FFFFFFF) {
        length = 0x7FFFFFFF;
    }
    if (length && !thread->memory->canWrite(buffer, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    if (address && addressLength && !thread->memory->canWrite(addressLength, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    Receive request;
    request.capacity = length;
    request.flags = flags;
    S32 result = receive(thread, request);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    thread->memory->memcpy(buffer, request.bytes.data(), static_cast<U32>(request.bytes.size()));
    if (address && addressLength) {
        if (request.from.family) {
            writeAddress(thread->memory, request.from, address, addressLength);
        } else {
            thread->memory->writed(addressLength, 0);
        }
    }
    return static_cast<U32>(result);
}

U32 KUnixSocketObject::recvmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    KMemory* memory = thread->memory;
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, true)) {
        return static_cast<U32>(unreadable);
    }
    Pieces pieces;
    S32 checked = readIovecs(thread, header.msg_iov, header.msg_iovlen, true, pieces);
    if (checked < 0) {
        return static_cast<U32>(checked);
    }
    if (header.msg_control && header.msg_controllen && !memory->canWrite(header.msg_control, header.msg_controllen)) {
        return static_cast<U32>(-K_EFAULT);
    }
    Receive request;
    request.capacity = totalLength(pieces, 0x7FFFFFFF);
    request.flags = flags;
    S32 result = receive(thread, request);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    scatter(memory, pieces, request.bytes.data(), request.bytes.size());
    U32 outFlags = request.truncated ? K_MSG_TRUNC : 0;
    // All passed descriptors in one SCM_RIGHTS record, as many as the control room holds; the
    // rest are dropped, which MSG_CTRUNC reports.
    U32 controlLength = 0;
    if (!request.objects.empty()) {
        U32 room = header.msg_control && header.msg_controllen >= 16 ? (header.msg_controllen - 12) / 4 : 0;
        U32 count = std::min(room, static_cast<U32>(request.objects.size()));
        if (count < request.objects.size()) {
            outFlags |= K_MSG_CTRUNC;
        }
        if (count) {
            U32 descriptorFlags = (flags & K_MSG_CMSG_CLOEXEC) ? FD_CLOEXEC : 0;
            for (U32 i = 0; i < count; i++) {
                const KSocketMsgObject& passed = request.objects[i];
                S32 handle = thread->process->allocFileDescriptorHandle(passed.object, passed.accessFlags,
                                                                        descriptorFlags);
                if (handle < 0) {
                    // No room under the open-file limit: the rest are dropped, as Linux does.
                    outFlags |= K_MSG_CTRUNC;
                    count = i;
                    break;
                }
                memory->writed(header.msg_control + 12 + 4 * i, static_cast<U32>(handle));
            }
        }
        if (count) {
            writeCMsgHdr(thread, header.msg_control, 12 + 4 * count, K_SOL_SOCKET, K_SCM_RIGHTS);
            controlLength = 12 + 4 * count;
        }
    }
    memory->writed(address + 20, controlLength);
    if (header.msg_name && type != K_SOCK_STREAM && request.from.family) {
        writeAddress(memory, request.from, header.msg_name, address + 4);
    } else {
        memory->writed(address + 4, 0);
    }
    memory->writed(address + 24, outFlags);
    return static_cast<U32>(result);
}

U32 KUnixSocketObject::bind(KThread* thread, const Descriptor&, U32 address, U32 len) {
    KMemory* memory = thread->memory;
    if (len < 2 || !memory->canRead(address, std::min(len, MAX_ADDRESS_LENGTH))) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (memory->readw(address) != K_AF_UNIX) {
        return static_cast<U32>(-K_EAFNOSUPPORT);
    }
    if (len > MAX_ADDRESS_LENGTH) {
        return static_cast<U32>(-K_EINVAL);
    }
    KSocketAddress abstract = readAbstractAddress(memory, address, len);
    if (len == 2 || abstract.family) {
        if (len > MAX_ABSTRACT_ADDRESS_LENGTH) {
            return static_cast<U32>(-K_EINVAL);
        }
        return bindAbstract(abstract);
    }
    BString path = readSocketPath(memory, address, len);
    BString directory = thread->process->getCurrentDirectory();
    if (Fs::getNodeFromLocalPath(directory, path, true)) {
        return static_cast<U32>(-K_EADDRINUSE);
    }
    BString full = Fs::getFullPath(directory, path);
    std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(BString::empty, Fs::getParentPath(full), true);
    if (!parent || !parent->isDirectory) {
        return static_cast<U32>(-K_ENOENT);
    }
    std::scoped_lock lock(lockCond->mutex);
    if (this->address.family) {
        return static_cast<U32>(-K_EINVAL);
    }
    auto created = std::make_shared<UnixSocketNode>(full, parent);
    created->kobject = weak_from_this();
    parent->addChild(created);
    node = created;
    setAddress(this->address, full);
    return 0;
}

U32 KUnixSocketObject::bindAbstract(const KSocketAddress& name) {
    std::scoped_lock lock(lockCond->mutex);
    if (address.family) {
        // Linux lets autobind of a named socket pass.
        return name.family ? static_cast<U32>(-K_EINVAL) : 0;
    }
    AbstractNames& names = abstractNames();
    std::scoped_lock namesLock(names.mutex);
    auto isFree = [&](const KSocketAddress& candidate) {
        auto found = names.entries.find(AbstractNames::key(type, candidate));
        return found == names.entries.end() || found->second.socket.expired();
    };
    KSocketAddress chosen = name;
    if (!name.family) {
        chosen.family = static_cast<U16>(K_AF_UNIX);
        chosen.abstractLength = 6;
        U32 tried = 0;
        do {
            if (tried++ == AUTOBIND_NAMES) {
                return static_cast<U32>(-K_ENOSPC);
            }
            snprintf(chosen.data + 1, sizeof(chosen.data) - 1, "%05x", names.nextAutobind);
            names.nextAutobind = (names.nextAutobind + 1) % AUTOBIND_NAMES;
        } while (!isFree(chosen));
    } else if (!isFree(chosen)) {
        return static_cast<U32>(-K_EADDRINUSE);
    }
    auto self = std::static_pointer_cast<KUnixSocketObject>(shared_from_this());
    names.entries[AbstractNames::key(type, chosen)] = {this, self};
    address = chosen;
    return 0;
}

U32 KUnixSocketObject::listen(KThread* thread, const Descriptor&, U32 backlogSize) {
    std::scoped_lock lock(lockCond->mutex);
    if (!address.family) {
        return static_cast<U32>(-K_EDESTADDRREQ);
    }
    if (connected) {
        return static_cast<U32>(-K_EINVAL);
    }
    // Linux gives each client the credentials of the listen() call as its peer's.
    recordUser(thread);
    if (!backlog) {
        backlog = std::make_shared<Backlog>();
    }
    backlog->limit = std::min(backlogSize, MAX_LISTEN_BACKLOG);
    listening = true;
    lockCond->signalAll();  // a larger backlog may let waiting connects in
    return 0;
}

U32 KUnixSocketObject::connect(KThread* thread, const Descriptor&, U32 address, U32 len) {
    KMemory* memory = thread->memory;
    if (len < 2 || len > MAX_ADDRESS_LENGTH) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (!memory->canRead(address, len)) {
        return static_cast<U32>(-K_EFAULT);
    }
    recordUser(thread);
    U16 family = memory->readw(address);
    if (family == 0 && type == K_SOCK_DGRAM) {
        // AF_UNSPEC dissolves a datagram socket's association, as on Linux.
        std::scoped_lock lock(lockCond->mutex);
        peerName = KSocketAddress();
        connected = false;
        return 0;
    }
    if (family != K_AF_UNIX) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (type != K_SOCK_STREAM && type != K_SOCK_DGRAM) {
        kwarn_fmt("connect not implemented for type %d", type);
        return static_cast<U32>(-K_ECONNREFUSED);
    }
    if (len == 2) {
        return static_cast<U32>(-K_EINVAL);  // the family alone names nothing
    }
    KSocketAddress name = readAbstractAddress(memory, address, len);
    std::shared_ptr<KUnixSocketObject> listener;
    bool isLog = false;
    if (name.family) {
        if (len > MAX_ABSTRACT_ADDRESS_LENGTH) {
            return static_cast<U32>(-K_EINVAL);
        }
        // Only a socket of this type holds the name here; nobody holding it is a refusal.
        listener = atAbstractName(type, name);
        if (!listener) {
            return static_cast<U32>(-K_ECONNREFUSED);
        }
    } else {
        BString path = readSocketPath(memory, address, len);
        listener = socketAtPath(thread, path);
        isLog = path == "/dev/log";
        if (!listener && !isLog && !Fs::getNodeFromLocalPath(thread->process->getCurrentDirectory(), path, true)) {
            return static_cast<U32>(-K_ENOENT);  // as on Linux: a name that is not there is no refusal
        }
        setAddress(name, Fs::getFullPath(thread->process->getCurrentDirectory(), path));
    }
    if (type == K_SOCK_DGRAM) {
        // The default destination of later sends. /dev/log without a server is kept as a
        // connected name whose messages go to the host's output.
        if (!listener && !isLog) {
            return static_cast<U32>(-K_ECONNREFUSED);
        }
        {
            std::scoped_lock lock(lockCond->mutex);
            peerName = name;
        }
        connected = true;
        return static_cast<U32>(listener ? 0 : -K_EISCONN);
    }
    if (!listener || listener.get() == this || listener->type != K_SOCK_STREAM) {
        return static_cast<U32>(-K_ECONNREFUSED);
    }
    if (listening) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (connected) {
        return static_cast<U32>(-K_EISCONN);
    }
    // As on Linux, the server's end is made now and queued on the listener: connect returns at
    // once while the backlog has room, and what the client writes waits there for accept().
    auto server = std::make_shared<KUnixSocketObject>(domain, type, protocol);
    server->connected = true;
    std::shared_ptr<KUnixSocketObject> self = std::static_pointer_cast<KUnixSocketObject>(shared_from_this());
    std::weak_ptr<KUnixSocketObject> target = listener;
    std::shared_ptr<ZembrelCondition> listenerCond = listener->lockCond;
    listener.reset();
    for (;;) {
        std::shared_ptr<Backlog> queue;
        {
            // Declared before the lock: if this is the listener's last reference, it goes (and
            // the destructor takes the listener's mutex) after the lock is let go.
            std::shared_ptr<KUnixSocketObject> alive = target.lock();
            if (!alive) {
                return static_cast<U32>(-K_ECONNREFUSED);
            }
            std::unique_lock<std::mutex> lock(listenerCond->mutex);
            queue = alive->backlog;
            if (!alive->listening || !queue) {
                return static_cast<U32>(-K_ECONNREFUSED);
            }
            if (queue->connections.size() <= queue->limit) {
                // Nobody else knows the new end yet: its fields need no lock of its own.
                server->address = alive->address;
                {
                    std::scoped_lock credentialsLock(alive->credentialsMutex);
                    server->credentials = alive->credentials;
                }
                server->setPeer(self);
                setPeer(server);
                connected = true;
                queue->connections.push_back(server);
                alive->pendingConnectionsCount++;
                alive->wake();
                return 0;
            }
            if (!blocking) {
                return static_cast<U32>(-K_EAGAIN);
            }
        }
        // Waits for accept() to make room without holding the listener: closing it refuses us.
        std::unique_lock<std::mutex> lock(listenerCond->mutex);
        if (!queue->closed && queue->connections.size() > queue->limit) {
            listenerCond->wait(lock);
            if (S32 woken = wakeUpResult()) {
                return static_cast<U32>(woken);
            }
        }
    }
}

U32 KUnixSocketObject::accept(KThread* thread, const Descriptor&, U32 address, U32 len, U32 flags) {
    if (address && len && !thread->memory->canWrite(len, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    // As on Linux, a full descriptor table leaves the connection queued.
    if (thread->process->getNextFileDescriptorHandle(0) < 0) {
        return static_cast<U32>(-K_EMFILE);
    }
    std::shared_ptr<KUnixSocketObject> server;
    {
        std::unique_lock<std::mutex> lock(lockCond->mutex);
        for (;;) {
            if (!listening || !backlog) {
                return static_cast<U32>(-K_EINVAL);
            }
            if (!backlog->connections.empty()) {
                server = backlog->connections.front();
                backlog->connections.pop_front();
                pendingConnectionsCount--;
                lockCond->signalAll();  // room for a connect waiting on a full backlog
                break;
            }
            if (!blocking) {
                return static_cast<U32>(-K_EAGAIN);
            }
            S32 woken = waitOnce(lock);
            if (woken) {
                return static_cast<U32>(woken);
            }
        }
    }
    server->recordUser(thread);
    if (flags & K_SOCK_NONBLOCK) {
        server->setBlocking(false);
    }
    S32 handle = thread->process->allocFileDescriptorHandle(
        server, ACCESS_READ_WRITE | ((flags & K_SOCK_NONBLOCK) ? ACCESS_NONBLOCK : 0),
        (flags & K_SOCK_CLOEXEC) ? FD_CLOEXEC : 0);
    if (handle < 0) {
        // Another thread took the last room meanwhile: the connection stays first in line.
        server->setBlocking(true);
        std::scoped_lock lock(lockCond->mutex);
        if (backlog) {
            backlog->connections.push_front(server);
            pendingConnectionsCount++;
        }
        return static_cast<U32>(handle);
    }
    if (address && len) {
        KSocketAddress unnamed;
        writeAddress(thread->memory, unnamed, address, len);
    }
    return static_cast<U32>(handle);
}

U32 KUnixSocketObject::getsockname(KThread* thread, const Descriptor&, U32 address, U32 plen) {
    if (!thread->memory->canWrite(plen, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    U32 room = thread->memory->readd(plen);
    if (static_cast<S32>(room) < 0) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (room && !thread->memory->canWrite(address, std::min(room, MAX_ADDRESS_LENGTH))) {
        return static_cast<U32>(-K_EFAULT);
    }
    KSocketAddress name;
    {
        std::scoped_lock lock(lockCond->mutex);
        name = this->address;
    }
    writeAddress(thread->memory, name, address, plen);
    return 0;
}

U32 KUnixSocketObject::getpeername(KThread* thread, const Descriptor& fd, U32 address, U32 plen) {
    std::shared_ptr<KUnixSocketObject> other = getPeer();
    if (!other) {
        if (type == K_SOCK_DGRAM && connected) {
            // A datagram socket's peer is the name it connected to.
            if (!thread->memory->canWrite(plen, 4)) {
                return static_cast<U32>(-K_EFAULT);
            }
            KSocketAddress name;
            {
                std::scoped_lock lock(lockCond->mutex);
                name = peerName;
            }
            writeAddress(thread->memory, name, address, plen);
            return 0;
        }
        return static_cast<U32>(-K_ENOTCONN);
    }
    return other->getsockname(thread, fd, address, plen);
}

U32 KUnixSocketObject::setsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    return setEmulatedOption(thread, level, name, value, len, "KUnixSocketObject");
}

U32 KUnixSocketObject::getsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    KMemory* memory = thread->memory;
    if (level != K_SOL_SOCKET) {
        kwarn_fmt("KUnixSocketObject::getsockopt level %d not implemented", level);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
    if (!memory->canWrite(len, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    U32 room = memory->readd(len);
    auto answer = [&](U32 word) {
        if (room < 4) {
            return static_cast<U32>(-K_EINVAL);
        }
        if (!memory->canWrite(value, 4)) {
            return static_cast<U32>(-K_EFAULT);
        }
        memory->writed(value, word);
        memory->writed(len, 4);
        return 0u;
    };
    if (name == K_SO_ERROR) {
        return answer(static_cast<U32>(error.exchange(0)));  // read once, as on Linux
    }
    bool handled;
    U32 common = getCommonOption(thread, name, value, len, handled);
    if (handled) {
        return common;
    }
    switch (name) {
    case K_SO_ACCEPTCONN:
        return answer(listening ? 1 : 0);
    case K_SO_PEERCRED: {
        std::shared_ptr<KUnixSocketObject> other = getPeer();
        if (domain != K_AF_UNIX || !other) {
            return static_cast<U32>(-K_EINVAL);
        }
        if (room < 12) {
            return static_cast<U32>(-K_EINVAL);
        }
        if (!memory->canWrite(value, 12)) {
            return static_cast<U32>(-K_EFAULT);
        }
        KSocketCredentials sender;
        {
            std::scoped_lock lock(other->credentialsMutex);
            sender = other->credentials;
        }
        memory->writed(value, sender.pid);
        memory->writed(value + 4, sender.uid);
        memory->writed(value + 8, sender.gid);
        memory->writed(len, 12);
        return 0;
    }
    default:
        kwarn_fmt("KUnixSocketObject::getsockopt name %d not implemented", name);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
}

U32 KUnixSocketObject::shutdown(KThread*, const Descriptor&, U32 how) {
    if (type == K_SOCK_DGRAM) {
        kwarn("shutdown on SOCK_DGRAM not implemented");
        return static_cast<U32>(-1);
    }
    std::shared_ptr<KUnixSocketObject> other = getPeer();
    if (!other) {
        return static_cast<U32>(-K_ENOTCONN);
    }
    if (how > 2) {
        return static_cast<U32>(-K_EINVAL);
    }
    bool readSide = how == 0 || how == 2;
    bool writeSide = how == 1 || how == 2;
    {
        std::scoped_lock lock(lockCond->mutex);
        if (readSide) {
            inClosed = true;
        }
        if (writeSide) {
            outClosed = true;
        }
        wake();
    }
    {
        std::scoped_lock lock(other->lockCond->mutex);
        if (readSide) {
            other->outClosed = true;
        }
        if (writeSide) {
            other->inClosed = true;
        }
        other->wake();
    }
    return 0;
}
