// Route netlink: the link and address dumps of the emulated interfaces.

#include "kernel/knetlink.h"

#include <cstring>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/knetworkinterfaces.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

// Answers route netlink dump requests from the emulated interface table, with no host netlink
// involved. The guest's send calls end in handleRequest, which builds the complete reply at once
// and appends it to recvQueue; the receive calls drain that queue through take. The queue, its
// size mirror queuedBytes, the bound port id and the groups change under lockCond's mutex, and new
// data wakes both blocked readers and pollers. Binding is optional: until then replies carry port
// 0 and getsockname fails.
constexpr U16 RTM_NEWLINK = 16;
constexpr U16 RTM_GETLINK = 18;
constexpr U16 RTM_NEWADDR = 20;
constexpr U16 RTM_GETADDR = 22;
constexpr U16 NLMSG_DONE = 3;
constexpr U16 NLM_F_MULTI = 2;
constexpr U16 IFLA_ADDRESS = 1;
constexpr U16 IFLA_BROADCAST = 2;
constexpr U16 IFLA_IFNAME = 3;
constexpr U16 IFLA_MTU = 4;
constexpr U16 IFA_ADDRESS = 1;
constexpr U16 IFA_LOCAL = 2;
constexpr U16 IFA_LABEL = 3;
constexpr U16 IFA_BROADCAST = 4;
constexpr U16 IFA_FLAGS = 8;
constexpr U32 IFA_F_PERMANENT = 0x80;
constexpr U8 RT_SCOPE_HOST = 254;
constexpr U32 HEADER_SIZE = 16;

// Little-endian records, each padded to 4 bytes.
class Answer {
public:
    void u8(U8 value) { bytes.push_back(value); }
    void u16(U16 value) { raw(&value, 2); }
    void u32(U32 value) { raw(&value, 4); }
    void raw(const void* data, size_t length) {
        const U8* at = static_cast<const U8*>(data);
        bytes.insert(bytes.end(), at, at + length);
    }
    // Counts from the start of the buffer, not of the record. That works because each message
    // starts on a multiple of 4 and its fixed part is a multiple of 4 long.
    void pad() {
        while (bytes.size() % 4) {
            bytes.push_back(0);
        }
    }
    // The stored length covers the 4-byte attribute header and the data but not the padding. A
    // four-letter interface name with its terminator is 5 bytes, so the field says 9 while the
    // attribute occupies 12.
    void attribute(U16 kind, const void* data, U16 length) {
        u16(static_cast<U16>(4 + length));
        u16(kind);
        raw(data, length);
        pad();
    }
    // Starts a message; finish fills in its length.
    size_t header(U16 kind, U32 sequence, U32 port) {
        // An offset rather than a pointer, since later appends may reallocate the vector.
        size_t start = bytes.size();
        u32(0);
        u16(kind);
        u16(NLM_F_MULTI);
        u32(sequence);
        u32(port);
        return start;
    }
    void finish(size_t start) {
        U32 length = static_cast<U32>(bytes.size() - start);
        // Overwrites the zero that header left as the first field. It must run after the last
        // attribute, because the length includes the header and all padding up to here.
        memcpy(bytes.data() + start, &length, 4);
    }

    std::vector<U8> bytes;
};

}  // namespace

KNetLinkObject::KNetLinkObject(U32 domain, U32 type, U32 protocol)
    : KSocketObject(KTYPE_UNIX_SOCKET, domain, type, protocol),
      lockCond(std::make_shared<ZembrelCondition>(BString::copy("KNetLinkObject::lockCond"))) {}

bool KNetLinkObject::isReadReady() {
    return inClosed || queuedBytes.load() != 0;
}

// Handles one request, the one at the front of the buffer, and queues its whole reply. It takes
// lockCond's mutex itself, so callers must not hold it. On success it returns the request's size,
// which the guest sees as the number of bytes sent.
S32 KNetLinkObject::handleRequest(const std::vector<U8>& request) {
    if (request.size() < HEADER_SIZE) {
        return -1;
    }
    U16 kind;
    U32 sequence;
    // In the netlink header the type is at offset 4 and the sequence number at offset 8. The
    // sequence is echoed in each reply message so that the client can match them to its request.
    memcpy(&kind, request.data() + 4, 2);
    memcpy(&sequence, request.data() + 8, 4);
    std::scoped_lock lock(lockCond->mutex);
    U32 port = listening ? portId : 0;
    Answer answer;
    const auto& interfaces = getEmulatedNetworkInterfaces();
    if (kind == RTM_GETADDR) {
        // The first byte after the header is the address family; a request that ends at the header
        // counts as 0, meaning any family. Another family than K_AF_INET is no error: its dump
        // holds just the closing NLMSG_DONE.
        U8 family = request.size() > HEADER_SIZE ? request[HEADER_SIZE] : 0;
        if (family == 0 || family == K_AF_INET) {
            for (const KEmulatedNetworkInterface& entry : interfaces) {
                size_t start = answer.header(RTM_NEWADDR, sequence, port);
                answer.u8(static_cast<U8>(K_AF_INET));
                answer.u8(static_cast<U8>(entry.prefixLength));
                answer.u8(static_cast<U8>(IFA_F_PERMANENT));
                // Index 1 gets host scope here and an all-zero broadcast address in the link dump,
                // as loopback has on Linux.
                answer.u8(entry.index == 1 ? RT_SCOPE_HOST : 0);
                answer.u32(entry.index);
                answer.attribute(IFA_ADDRESS, &entry.ip, 4);
                answer.attribute(IFA_LOCAL, &entry.ip, 4);
                answer.attribute(IFA_LABEL, entry.name.c_str(), static_cast<U16>(entry.name.length() + 1));
                if (entry.broadcast) {
                    answer.attribute(IFA_BROADCAST, &entry.broadcast, 4);
                }
                // Repeats the flags as a 32-bit attribute, since the field in the fixed part above
                // has room for 8 bits only.
                answer.attribute(IFA_FLAGS, &IFA_F_PERMANENT, 4);
                answer.finish(start);
            }
        }
    } else if (kind == RTM_GETLINK) {
        for (const KEmulatedNetworkInterface& entry : interfaces) {
            size_t start = answer.header(RTM_NEWLINK, sequence, port);
            // The fixed part is 16 bytes (family, padding, hardware type, index, flags, change
            // mask), so the attributes after it start aligned.
            answer.u8(0);
            answer.u8(0);
            answer.u16(entry.hardwareType);
            answer.u32(entry.index);
            answer.u32(entry.flags);
            answer.u32(0xFFFFFFFF);
            answer.attribute(IFLA_ADDRESS, entry.mac, 6);
            U8 broadcast[6];
            memset(broadcast, entry.index == 1 ? 0 : 0xFF, 6);
            answer.attribute(IFLA_BROADCAST, broadcast, 6);
            answer.attribute(IFLA_IFNAME, entry.name.c_str(), static_cast<U16>(entry.name.length() + 1));
            answer.attribute(IFLA_MTU, &entry.mtu, 4);
            answer.finish(start);
        }
    } else {
        kwarn_fmt("KNetLinkObject::sendto unhandled type %x", kind);
        return -1;
    }
    // Linux ends a dump with the dump's error code (0) after the header; netlink clients check
    // that the record is long enough to hold it.
    size_t done = answer.header(NLMSG_DONE, sequence, port);
    answer.u32(0);
    answer.finish(done);
    // Appended behind any answer not yet read, so replies come out in request order.
    recvQueue.insert(recvQueue.end(), answer.bytes.begin(), answer.bytes.end());
    // Updated before the wake-ups: isReadReady looks at this count without taking the mutex, and a
    // poller woken earlier could still find it 0.
    queuedBytes = recvQueue.size();
    lockCond->signalAll();
    pollWaiters.notify();
    return static_cast<S32>(request.size());
}

// Moves up to capacity bytes from the queue into bytes, waiting while the queue is empty and the
// socket blocks. Closing the input does not discard data: inClosed is looked at only once the
// queue is empty, and then gives 0, end of file.
S32 KNetLinkObject::take(std::vector<U8>& bytes, U32 capacity, U32 flags) {
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    while (recvQueue.empty()) {
        if (inClosed) {
            return 0;
        }
        if (!blocking || (flags & K_MSG_DONTWAIT)) {
            return -K_EAGAIN;
        }
        // The wait releases the mutex so that handleRequest can queue data. The loop then tests
        // the queue again, because another reader may have emptied it first.
        lockCond->wait(lock);
        if (S32 woken = wakeUpResult()) {
            return woken;
        }
    }
    size_t queued = recvQueue.size();
    // Bytes beyond capacity stay queued for the next read. With 300 queued and room for 100, this
    // takes 100 and leaves 200.
    size_t count = std::min<size_t>(capacity, queued);
    bytes.assign(recvQueue.begin(), recvQueue.begin() + static_cast<std::ptrdiff_t>(count));
    // MSG_PEEK leaves the answer queued for the read that follows.
    if (!(flags & K_MSG_PEEK)) {
        recvQueue.erase(recvQueue.begin(), recvQueue.begin() + static_cast<std::ptrdiff_t>(count));
        queuedBytes = recvQueue.size();
    }
    // With K_MSG_TRUNC the result is the size queued before the read, so it can exceed
    // bytes.size() (300 against 100 above). Callers must copy by bytes.size(), not by the result.
    return static_cast<S32>((flags & K_MSG_TRUNC) ? queued : count);
}

U32 KNetLinkObject::write(KThread* thread, U32 buffer, U32 len) {
    return sendto(thread, nullptr, buffer, len, 0, 0, 0);
}

U32 KNetLinkObject::writev(KThread* thread, U32 iov, S32 iovcnt) {
    if (iovcnt < 0) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::vector<U8> request;
    // The pieces are joined first because a netlink header may be split across them.
    if (S32 gathered = gatherFrom(thread, iov, static_cast<U32>(iovcnt), request)) {
        return static_cast<U32>(gathered);
    }
    return request.empty() ? 0 : static_cast<U32>(handleRequest(request));
}

U32 KNetLinkObject::writeNative(U8* buffer, U32 len) {
    std::scoped_lock lock(lockCond->mutex);
    // These bytes go straight into this socket's own receive queue; they are not parsed as a
    // request.
    recvQueue.insert(recvQueue.end(), buffer, buffer + len);
    queuedBytes = recvQueue.size();
    lockCond->signalAll();
    pollWaiters.notify();
    return len;
}

U32 KNetLinkObject::read(KThread* thread, U32 buffer, U32 len) {
    return recvfrom(thread, nullptr, buffer, len, 0, 0, 0);
}

U32 KNetLinkObject::readNative(U8* buffer, U32 len) {
    std::vector<U8> bytes;
    // Without flags the result equals bytes.size() and is at most len, so the copy below stays
    // within buffer.
    S32 result = take(bytes, len, 0);
    if (result > 0) {
        memcpy(buffer, bytes.data(), bytes.size());
    }
    return static_cast<U32>(result);
}

U32 KNetLinkObject::stat(KProcess* process, U32 address, bool is64) {
    KSystem::writeStat(process, BString::empty, address, is64, 1, 0, 0xC180, 0, 0, 4096, 0, lastModifiedTime, 0,
                       lastModifiedTime, 0, lastModifiedTime, 0, 1);
    return 0;
}

U32 KNetLinkObject::bind(KThread* thread, const Descriptor&, U32 address, U32 len) {
    if (len < 12 || !thread->memory->canRead(address, 12)) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::scoped_lock lock(lockCond->mutex);
    portId = thread->memory->readd(address + 4);
    // Port id 0 asks for one to be chosen; the process id serves, as is usual on Linux.
    if (!portId) {
        portId = thread->process->id;
    }
    groups = thread->memory->readd(address + 8);
    // Marks the socket as bound: from here on replies carry portId and getsockname succeeds.
    listening = true;
    return 0;
}

// Fills in the sender's address for a finished receive. It locks the mutex itself, so it must be
// called after take has released it. An address that can't be written is skipped without an error.
void KNetLinkObject::writeName(KMemory* memory, U32 address, U32 lengthAddress) {
    U32 boundGroups;
    {
        std::scoped_lock lock(lockCond->mutex);
        boundGroups = groups;
    }
    // Answers come from the kernel: port id 0.
    if (address && memory->canWrite(address, 12)) {
        memory->writew(address, static_cast<U16>(K_AF_NETLINK));
        memory->writew(address + 2, 0);
        memory->writed(address + 4, 0);
        memory->writed(address + 8, listening ? boundGroups : 0);
    }
    if (lengthAddress && memory->canWrite(lengthAddress, 4)) {
        memory->writed(lengthAddress, 12);
    }
}

U32 KNetLinkObject::getsockname(KThread* thread, const Descriptor&, U32 address, U32 plen) {
    KMemory* memory = thread->memory;
    if (!listening) {
        return static_cast<U32>(-K_ENOTCONN);
    }
    if (!memory->canWrite(address, 12) || !memory->canWrite(plen, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::scoped_lock lock(lockCond->mutex);
    memory->writew(address, static_cast<U16>(K_AF_NETLINK));
    memory->writew(address + 2, 0);
    memory->writed(address + 4, portId);
    memory->writed(address + 8, groups);
    memory->writed(plen, 12);
    return 0;
}

U32 KNetLinkObject::setsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    return setEmulatedOption(thread, level, name, value, len, "KNetLinkObject");
}

U32 KNetLinkObject::getsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    if (level != K_SOL_SOCKET) {
        kwarn_fmt("KNetLinkObject::getsockopt level %d not implemented", level);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
    bool handled;
    U32 result = getCommonOption(thread, name, value, len, handled);
    // The result has meaning only if handled comes back true.
    if (!handled) {
        kwarn_fmt("KNetLinkObject::getsockopt name %d not implemented", name);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
    return result;
}

U32 KNetLinkObject::sendto(KThread* thread, const Descriptor&, U32 message, U32 length, U32, U32, U32) {
    // The limit of 1 MiB is checked before the vector is allocated, so the guest's length can't
    // force a huge host allocation.
    if (length > 0x100000 || (length && !thread->memory->canRead(message, length))) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> request(length);
    thread->memory->memcpy(request.data(), message, length);
    return static_cast<U32>(handleRequest(request));
}

U32 KNetLinkObject::sendmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, false)) {
        return static_cast<U32>(unreadable);
    }
    if (flags & ~K_MSG_NOSIGNAL) {
        kwarn_fmt("KNetLinkObject::sendmsg unhandled flags=%x", flags);
    }
    if (header.msg_control || header.msg_controllen) {
        kwarn("KNetLinkObject::sendmsg ignoring control data");
    }
    // A piece count above 0x7FFFFFFF turns negative in the cast, and writev refuses it with
    // K_EINVAL.
    return writev(thread, header.msg_iov, static_cast<S32>(header.msg_iovlen));
}

U32 KNetLinkObject::recvfrom(KThread* thread, const Descriptor&, U32 buffer, U32 length, U32 flags, U32 address,
                             U32 addressLength) {
    KMemory* memory = thread->memory;
    length = std::min<U32>(length, 0x100000);
    // Checked before take, so that a bad buffer fails without consuming the queued answer.
    if (length && !memory->canWrite(buffer, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> bytes;
    S32 result = take(bytes, length, flags);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    memory->memcpy(buffer, bytes.data(), static_cast<U32>(bytes.size()));
    if (address) {
        writeName(memory, address, addressLength);
    }
    return static_cast<U32>(result);
}

U32 KNetLinkObject::recvmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    KMemory* memory = thread->memory;
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, true)) {
        return static_cast<U32>(unreadable);
    }
    Pieces pieces;
    if (S32 checked = readIovecs(thread, header.msg_iov, header.msg_iovlen, true, pieces)) {
        return static_cast<U32>(checked);
    }
    std::vector<U8> bytes;
    // The pieces were checked above, before anything leaves the queue. The room offered is their
    // total length, limited to 1 MiB.
    S32 result = take(bytes, totalLength(pieces, 0x100000), flags);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    scatter(memory, pieces, bytes.data(), bytes.size());
    // In the guest's 32-bit msghdr, offset 20 is the control length, zero as no control data is
    // delivered, and offset 24 is the returned flags.
    memory->writed(address + 20, 0);
    memory->writed(address + 24, static_cast<U32>(result) > bytes.size() ? K_MSG_TRUNC : 0);
    if (header.msg_name) {
        // Offset 4 of the msghdr is the name length, so writeName stores its 12 there.
        writeName(memory, header.msg_name, address + 4);
    } else {
        memory->writed(address + 4, 0);
    }
    return static_cast<U32>(result);
}
