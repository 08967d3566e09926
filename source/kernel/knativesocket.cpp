// Internet sockets over host sockets, and the select thread that wakes their pollers.

#include "kernel/knativesocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/knetworkinterfaces.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// These are numbers in the guest's ABI. They are compared with or returned to the guest as they
// stand, while the host's own macros are used in host calls, so the two sets must not be mixed.
constexpr U32 FIONREAD_REQUEST = 0x541B;
constexpr U32 SIOCGIWNAME = 0x8B01;
constexpr U32 K_MSG_OOB = 0x1;
constexpr U32 ACCESS_READ_WRITE = 2;
constexpr U32 ACCESS_NONBLOCK = 0x800;
constexpr U32 FD_CLOEXEC_FLAG = 1;
constexpr S32 K_EPROTOTYPE = 91;
constexpr S32 K_ENETUNREACH = 101;
// The most one call moves through its host buffer; a stream call moves the rest later.
constexpr U32 MAX_TRANSFER = 1 << 20;
// How long a blocked call sleeps in the host before it looks at the guest thread's signals.
constexpr int WAIT_SLICE_MILLIES = 20;

// Maps the host's errno macros to the negative Linux numbers the guest expects, whatever values
// the host gives them. ECONNREFUSED, for instance, comes out as -111. An error without a case here
// becomes -K_EIO, so a host error the guest must tell apart needs its own line.
S32 translateNativeSocketError(int hostErrno) {
    switch (hostErrno) {
    case EPERM: return -1;
    case EACCES: return -13;
    case EINVAL: return -22;
    case EPIPE: return -32;
    case EAGAIN: return -11;
    case EINPROGRESS: return -115;
    case EALREADY: return -114;
    case EDESTADDRREQ: return -89;
    case EMSGSIZE: return -90;
    case EAFNOSUPPORT: return -97;
    case EADDRINUSE: return -98;
    case EADDRNOTAVAIL: return -99;
    case ENETUNREACH: return -101;
    case ECONNABORTED: return -103;
    case ECONNRESET: return -104;
    case ENOBUFS: return -105;
    case EISCONN: return -106;
    case ENOTCONN: return -107;
    case ETIMEDOUT: return -110;
    case ECONNREFUSED: return -111;
    case EHOSTUNREACH: return -113;
    default: return -K_EIO;
    }
}

bool supportedProtocol(U32 protocol) {
    switch (protocol) {
    case 0: case 1: case 2: case 6: case 12: case 17: case 22: case 255:
        return true;
    default:
        return false;
    }
}

// A guest sockaddr_in (port and address are kept in network order) as a host one.
bool readInetAddress(KMemory* memory, U32 address, U32 length, sockaddr_in& host) {
    // Eight bytes are enough: two of family, two of port, four of address. The padding behind them
    // is not read. bind, sendto and sendmsg insist on 16 bytes themselves, while connect relies on
    // this test and so accepts a length of 8.
    if (length < 8 || !memory->canRead(address, 8)) {
        return false;
    }
    host = sockaddr_in();
    host.sin_family = AF_INET;
    memory->memcpy(&host.sin_port, address + 2, 2);
    memory->memcpy(&host.sin_addr, address + 4, 4);
    return true;
}

// Writes a host sockaddr_in into the guest's room and the full length into its length word.
void writeInetAddress(KMemory* memory, const sockaddr_in& host, U32 address, U32 lengthAddress) {
    // Without a usable length word nothing is written and no error is raised, so the calling
    // system call still succeeds.
    if (!lengthAddress || !memory->canWrite(lengthAddress, 4)) {
        return;
    }
    U32 room = memory->readd(lengthAddress);
    if (address && room) {
        U8 guest[16] = {};
        U16 family = 2;
        memcpy(guest, &family, 2);
        memcpy(guest + 2, &host.sin_port, 2);
        memcpy(guest + 4, &host.sin_addr, 4);
        // The copy is cut to the guest's room but the length word still gets 16. With room for 8,
        // the guest receives family, port and address and can tell from the 16 that its buffer was
        // short.
        U32 count = std::min<U32>(room, 16);
        if (memory->canWrite(address, count)) {
            memory->memcpy(address, guest, count);
        }
    }
    memory->writed(lengthAddress, 16);
}

// A signal the guest thread would take now, or its end, cuts a host wait short.
S32 guestWaitInterrupted(KThread* thread) {
    // A host thread with no guest thread behind it has no signals to take, so its wait is not
    // interrupted from here.
    if (!thread) {
        return 0;
    }
    if (S32 woken = wakeUpResult()) {
        return woken;
    }
    // Signals the thread has masked are left out: they stay pending without ending the wait.
    return (pendingSignalsOf(thread) & ~thread->currentSignalMask()) ? K_WAIT_INTERRUPTED : 0;
}

// The select thread: watches the host sockets pollers wait on and wakes those pollers.
class NativeSocketsThread {
public:
    // Built on first use, which C++ makes safe between threads. The host thread itself starts
    // later, with the first socket added.
    static NativeSocketsThread& instance() {
        static NativeSocketsThread thread;
        return thread;
    }

    // A run that ends without the system's shutdown still stops the thread before its object
    // goes away.
    ~NativeSocketsThread() { stop(); }

    void add(const std::shared_ptr<KNativeSocketObject>& socket) {
        std::scoped_lock lock(mutex);
        // One entry per host descriptor is enough, because the list stores no event mask:
        // checkWaitingNativeSockets derives the events from the socket's waiter counts at each
        // pass.
        for (const auto& entry : waiting) {
            if (entry->nativeSocket == socket->nativeSocket) {
                return;
            }
        }
        // The entry goes in before the thread starts. A new thread's first pass blocks on the
        // mutex until this call returns and then finds the socket. A thread already sleeping in
        // poll is brought back by wake to rebuild its descriptor set.
        waiting.push_back(socket);
        start();
        wake();
    }

    void remove(int descriptor) {
        // Declared before the lock, so it is destroyed after the lock is released. If this was the
        // last reference, the socket's destructor and its host close run with the mutex free.
        std::shared_ptr<KNativeSocketObject> removed;  // dropped outside the lock
        std::scoped_lock lock(mutex);
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if ((*it)->nativeSocket == descriptor) {
                removed = *it;
                waiting.erase(it);
                break;
            }
        }
        // Makes a poll in progress return, so that the next set is built without this descriptor.
        // When the select thread itself calls remove, the byte merely costs it one more short
        // pass.
        wake();
    }

    // Ends the thread and leaves the object ready to start again on a later add. It must not be
    // called on the select thread, which cannot join itself.
    void stop() {
        std::thread running;
        {
            std::scoped_lock lock(mutex);
            if (!thread.joinable()) {
                return;
            }
            done = true;
            wake();
            // Moving the thread out leaves the member not joinable, so a second stop returns at
            // once. The join has to happen outside the lock, because the thread needs the mutex to
            // see done.
            running = std::move(thread);
        }
        running.join();
        std::scoped_lock lock(mutex);
        // Reset after the join and not before, or the thread could miss the request and keep
        // running.
        done = false;
        waiting.clear();
    }

private:
    // Caller holds mutex.
    void start() {
        if (thread.joinable()) {
            return;
        }
        // The pipe outlives a stop and is reused by the next start. If it cannot be made, no
        // thread runs, and the next add tries again.
        if (wakePipe[0] < 0) {
            // Both ends are non-blocking: wake can then write while holding the mutex without
            // stalling on a full pipe, and the loop that drains the pipe ends when it is empty.
            if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
                kwarn("NativeSockeThread: no wake-up pipe");
                wakePipe[0] = wakePipe[1] = -1;
                return;
            }
        }
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "NativeSockeThread");
            // The timeout is in milliseconds, so the set is rebuilt at least about once a second
            // even when nothing wakes the thread.
            while (!checkWaitingNativeSockets(1000)) {
            }
        });
    }

    // Caller holds mutex.
    void wake() {
        if (wakePipe[1] >= 0) {
            U8 byte = 2;
            // The value of the byte carries no meaning. A write refused because the pipe is full
            // loses nothing, since unread bytes already guarantee that poll will return.
            ssize_t ignored = ::write(wakePipe[1], &byte, 1);
            (void)ignored;
        }
    }

    // One pass; true when the thread is to stop. poll, not select: any descriptor number works.
    bool checkWaitingNativeSockets(int millies) {
        // A pass takes a snapshot under the mutex, polls without it, then removes and notifies.
        // Entry 0 of fds is the wake pipe, so fds[i] belongs to sockets[i - 1]. The shared
        // pointers in sockets keep the host descriptors from being closed, and their numbers
        // reused, while poll is using them.
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<KNativeSocketObject>> sockets;
        {
            std::scoped_lock lock(mutex);
            if (done) {
                return true;
            }
            fds.push_back({wakePipe[0], POLLIN, 0});
            for (const auto& socket : waiting) {
                short events = 0;
                if (socket->readWaiters.count()) {
                    events |= POLLIN | POLLPRI;
                }
                if (socket->writeWaiters.count()) {
                    events |= POLLOUT;
                }
                // A socket without waiters stays out of the set, because poll would report an
                // error or hang-up on it even with an empty event mask.
                if (events) {
                    fds.push_back({socket->nativeSocket, events, 0});
                    sockets.push_back(socket);
                }
            }
        }
        int ready = poll(fds.data(), fds.size(), millies);
        // Timeout and failure, an interrupted poll included, are treated alike: the next pass
        // rebuilds the set and looks at done again.
        if (ready <= 0) {
            return false;
        }
        if (fds[0].revents) {
            U8 bytes[64];
            // Reads until the pipe is empty, so several wake-ups sent close together cost one pass
            // and not one each.
            while (::read(wakePipe[0], bytes, sizeof(bytes)) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            short revents = fds[i].revents;
            if (!revents) {
                continue;
            }
            const auto& socket = sockets[i - 1];
            // A socket that fired leaves the list; its pollers register it again when they wait
            // again, so a level that stays ready does not spin this thread.
            remove(socket->nativeSocket);
            // The removal comes before the notifications because a woken poller may register again
            // at once, and a later removal would throw that new entry away. Errors and hang-ups
            // wake both groups: a POLLHUP without POLLIN or POLLOUT still reaches readers and
            // writers, who then look at the socket's state themselves.
            if (revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) {
                socket->readWaiters.notify();
            }
            if (revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) {
                socket->writeWaiters.notify();
            }
        }
        return false;
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<KNativeSocketObject>> waiting;  // guarded by mutex
    int wakePipe[2] = {-1, -1};                                 // made once under mutex
    std::thread thread;                                         // guarded by mutex
    bool done = false;                                          // guarded by mutex
};

// The host socket is non-blocking whatever the guest asked for. A blocking guest call is built on
// top of it by transfer and waitReady, so that a guest signal can end the wait.
int openHostSocket(U32 type, U32 protocol) {
    return ::socket(AF_INET, static_cast<int>(type) | SOCK_NONBLOCK | SOCK_CLOEXEC, static_cast<int>(protocol));
}

}  // namespace

void stopNativeSocketsThread() {
    NativeSocketsThread::instance().stop();
}

// A type or protocol that is turned down, like a host that refuses to open the socket, leaves
// nativeSocket at -1. The methods below test for that before they use the descriptor. A rejected
// argument is additionally recorded as K_EPROTOTYPE.
KNativeSocketObject::KNativeSocketObject(U32 domain, U32 type, U32 protocol)
    : KSocketObject(KTYPE_NATIVE_SOCKET, domain, type, protocol),
      nativeSocket(type >= 1 && type <= 5 && supportedProtocol(protocol) ? openHostSocket(type, protocol) : -1) {
    if (type < 1 || type > 5 || !supportedProtocol(protocol)) {
        error = K_EPROTOTYPE;
    }
}

// Takes ownership of a descriptor that accept4 has already returned, and the destructor closes it.
KNativeSocketObject::KNativeSocketObject(U32 domain, U32 type, U32 protocol, int accepted)
    : KSocketObject(KTYPE_NATIVE_SOCKET, domain, type, protocol), nativeSocket(accepted) {}

KNativeSocketObject::~KNativeSocketObject() {
    if (nativeSocket >= 0) {
        ::close(nativeSocket);
    }
}

// Keeps the error positive for a later SO_ERROR while returning it negative as the call's result:
// ECONNRESET returns -104 and stores 104. Paths that must not leave an error behind call
// translateNativeSocketError directly.
S32 KNativeSocketObject::fail(int hostErrno) {
    S32 result = translateNativeSocketError(hostErrno);
    error = -result;
    return result;
}

bool KNativeSocketObject::hostReady(short events) {
    if (nativeSocket < 0) {
        return false;
    }
    pollfd entry = {nativeSocket, events, 0};
    if (poll(&entry, 1, 0) <= 0) {
        return false;
    }
    // POLLERR and POLLHUP come whether asked or not; errorEvents reports them.
    return (entry.revents & events) != 0;
}

// Sleeps in slices so that a guest signal is noticed within about 20 ms even though nothing
// interrupts the host poll. Zero means "try the host call again", not that data is there, since
// poll also returns for errors and hang-ups. Any other value is the interruption result for the
// guest.
S32 KNativeSocketObject::waitReady(short events) {
    KThread* thread = KThread::runningThread;
    for (;;) {
        if (S32 interrupted = guestWaitInterrupted(thread)) {
            return interrupted;
        }
        pollfd entry = {nativeSocket, events, 0};
        int ready = poll(&entry, 1, WAIT_SLICE_MILLIES);
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return 0;  // the transfer that follows reports the host's error
        }
    }
}

// Runs a non-blocking host call with the guest's blocking behaviour. On EAGAIN a blocking socket
// waits for the given events and calls again, so hostCall may run several times and must reset
// whatever the host overwrites, as the lambdas in receive and accept do. It must also leave errno
// as the host call set it.
template <typename Transfer>
S32 KNativeSocketObject::transfer(short events, bool dontWait, Transfer&& hostCall) {
    if (nativeSocket < 0) {
        error = K_ENETUNREACH;
        return -K_ENETUNREACH;
    }
    for (;;) {
        ssize_t result = hostCall();
        if (result >= 0) {
            error = 0;
            return static_cast<S32>(result);
        }
        int hostErrno = errno;
        if (hostErrno == EINTR) {
            continue;
        }
        // With a non-blocking socket or dontWait, EAGAIN falls through to fail and reaches the
        // guest as -11.
        if ((hostErrno == EAGAIN || hostErrno == EWOULDBLOCK) && blocking && !dontWait) {
            if (S32 waited = waitReady(events)) {
                return waited;
            }
            continue;
        }
        return fail(hostErrno);
    }
}

S32 KNativeSocketObject::receive(U8* buffer, U32 length, U32 flags, void* from, U32* fromLength, bool* truncated) {
    // Held for the whole transfer, waits included, so that receives on one socket reach the host
    // one at a time.
    std::scoped_lock lock(receiveMutex);
    int hostFlags = ((flags & K_MSG_OOB) ? MSG_OOB : 0) | ((flags & K_MSG_PEEK) ? MSG_PEEK : 0);
    // K_MSG_DONTWAIT is not handed to the host, whose socket never blocks anyway. It only tells
    // transfer not to wait.
    S32 result = transfer(POLLIN, flags & K_MSG_DONTWAIT, [&] {
        iovec piece = {buffer, length};
        msghdr header = {};
        header.msg_iov = &piece;
        header.msg_iovlen = 1;
        header.msg_name = from;
        header.msg_namelen = fromLength ? *fromLength : 0;
        ssize_t r = ::recvmsg(nativeSocket, &header, hostFlags);
        if (r >= 0) {
            if (fromLength) {
                *fromLength = header.msg_namelen;
            }
            if (truncated) {
                *truncated = (header.msg_flags & MSG_TRUNC) != 0;
            }
        }
        return r;
    });
    // Peeked bytes stay queued and will be received again, so counting them here would count them
    // twice.
    if (result > 0 && !(flags & K_MSG_PEEK)) {
        recordEth0Rx(static_cast<U64>(result));
    }
    return result;
}

S32 KNativeSocketObject::send(const U8* buffer, U32 length, U32 flags, const void* to) {
    // MSG_NOSIGNAL always: a closed peer is the guest's EPIPE, never the host's SIGPIPE.
    int hostFlags = MSG_NOSIGNAL | ((flags & K_MSG_OOB) ? MSG_OOB : 0);
    S32 result = transfer(POLLOUT, flags & K_MSG_DONTWAIT, [&] {
        return ::sendto(nativeSocket, buffer, length, hostFlags, static_cast<const sockaddr*>(to),
                        to ? sizeof(sockaddr_in) : 0);
    });
    if (result > 0) {
        recordEth0Tx(static_cast<U64>(result));
    }
    // The host signal is suppressed, so the guest's SIGPIPE is raised here by hand. It is skipped
    // when the guest passed K_MSG_NOSIGNAL or ignores signal 13 (handler 1). The call returns
    // -K_EPIPE in either case.
    if (result == -K_EPIPE && !(flags & K_MSG_NOSIGNAL)) {
        if (KThread* thread = KThread::runningThread) {
            if (thread->process->getSigHandler(13) != 1 && thread->readyForSignal(13)) {
                thread->queuePendingSignal(13);
            }
        }
    }
    return result;
}

bool KNativeSocketObject::isOpen() {
    if (nativeSocket < 0) {
        return false;
    }
    // connected is already set while a connect is under way, so a stream socket counts as open
    // from that moment. A datagram socket needs no connection.
    return type == K_SOCK_DGRAM || listening || connected;
}

bool KNativeSocketObject::isReadReady() {
    return hostReady(POLLIN);
}

bool KNativeSocketObject::isPriorityReadReady() {
    return hostReady(POLLPRI);
}

U32 KNativeSocketObject::errorEvents() {
    if (nativeSocket < 0) {
        return 0;
    }
    // Asking for no events makes poll answer with error conditions alone.
    pollfd entry = {nativeSocket, 0, 0};
    if (poll(&entry, 1, 0) <= 0) {
        return 0;
    }
    return ((entry.revents & POLLERR) ? K_POLLERR : 0) | ((entry.revents & POLLHUP) ? K_POLLHUP : 0);
}

// More than a query: a writable socket means that a non-blocking connect has ended, so the stored
// K_EINPROGRESS is dropped here. getsockopt relies on this for SO_ERROR.
bool KNativeSocketObject::isWriteReady() {
    bool ready = hostReady(POLLOUT);
    if (ready && error == K_EINPROGRESS) {
        error = 0;
    }
    return ready;
}

void KNativeSocketObject::waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) {
    // K_POLLOUT goes to the write waiters and everything else to the read waiters, matching the
    // two notifications of the select thread. Both lists are updated before the socket is added,
    // because the thread takes its event mask from their counts.
    readWaiters.update(parentCondition, events & ~K_POLLOUT);
    writeWaiters.update(parentCondition, events & K_POLLOUT);
    if (nativeSocket < 0) {
        return;
    }
    if (!events) {
        // A poller that leaves must not cut off the others: the socket is withdrawn from the
        // select thread once neither list has a waiter.
        if (!readWaiters.count() && !writeWaiters.count()) {
            NativeSocketsThread::instance().remove(nativeSocket);
        }
        return;
    }
    NativeSocketsThread::instance().add(std::static_pointer_cast<KNativeSocketObject>(shared_from_this()));
}

U32 KNativeSocketObject::write(KThread* thread, U32 buffer, U32 len) {
    // A longer write is a short write: a request for 3 MiB moves at most 1048576 bytes and returns
    // the number the host took. The bytes are copied out first, so a send that has to wait works
    // on host memory alone.
    len = std::min(len, MAX_TRANSFER);
    if (len && !thread->memory->canRead(buffer, len)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> bytes(len);
    thread->memory->memcpy(bytes.data(), buffer, len);
    return static_cast<U32>(send(bytes.data(), len, 0, nullptr));
}

U32 KNativeSocketObject::writeNative(U8* buffer, U32 len) {
    return static_cast<U32>(send(buffer, len, 0, nullptr));
}

U32 KNativeSocketObject::read(KThread* thread, U32 buffer, U32 len) {
    return recvfrom(thread, nullptr, buffer, len, 0, 0, 0);
}

U32 KNativeSocketObject::readNative(U8* buffer, U32 len) {
    return static_cast<U32>(receive(buffer, len, 0, nullptr, nullptr, nullptr));
}

U32 KNativeSocketObject::stat(KProcess* process, U32 address, bool is64) {
    KSystem::writeStat(process, BString::empty, address, is64, 1, 0, 0xC180, 0, 0, 4096, 0, 0, 0, 0, 0, 0, 0, 1);
    return 0;
}

BString KNativeSocketObject::selfFd() {
    // The host descriptor number stands in the inode's place: descriptor 12 gives "socket:[12]".
    return BString::copy("socket:[") + BString::valueOf(static_cast<unsigned>(nativeSocket)) + "]";
}

U32 KNativeSocketObject::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    // The request's argument is not a parameter of this method but is taken from the guest's
    // register 2.
    U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
    switch (request) {
    case FIONREAD_REQUEST: {
        if (!memory->canWrite(argument, 4)) {
            return static_cast<U32>(-K_EFAULT);
        }
        // Stays 0 when there is no host socket, so the guest is told that nothing is waiting
        // instead of getting an error.
        int available = 0;
        if (nativeSocket >= 0 && ::ioctl(nativeSocket, FIONREAD, &available) != 0) {
            return static_cast<U32>(fail(errno));
        }
        memory->writed(argument, static_cast<U32>(available));
        return 0;
    }
    case SIOCGIWNAME:
        return static_cast<U32>(-K_EOPNOTSUPP);
    default: {
        bool handled;
        S32 result = emulatedInterfaceIoctl(memory, request, argument, handled);
        if (handled) {
            return static_cast<U32>(result);
        }
        kwarn_fmt("KNativeSocketObject::ioctl request=%x not implemented", request);
        return static_cast<U32>(-K_ENOTTY);
    }
    }
}

U32 KNativeSocketObject::bind(KThread* thread, const Descriptor&, U32 address, U32 len) {
    if (len < 2 || !thread->memory->canRead(address, 2)) {
        return static_cast<U32>(-K_EINVAL);
    }
    // The family is judged before the full length. Two readable bytes with another family give
    // -K_EAFNOSUPPORT, while an AF_INET address of 8 bytes passes this test and fails the next
    // with -K_EINVAL.
    if (thread->memory->readw(address) != K_AF_INET) {
        return static_cast<U32>(-K_EAFNOSUPPORT);
    }
    sockaddr_in host;
    if (len < 16 || !readInetAddress(thread->memory, address, len, host)) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (nativeSocket < 0) {
        return static_cast<U32>(-K_ENETUNREACH);
    }
    if (::bind(nativeSocket, reinterpret_cast<sockaddr*>(&host), sizeof(host)) != 0) {
        return static_cast<U32>(fail(errno));
    }
    error = 0;
    return 0;
}

U32 KNativeSocketObject::connect(KThread* thread, const Descriptor&, U32 address, U32 len) {
    KMemory* memory = thread->memory;
    if (len < 2 || len >= 1025 || !memory->canRead(address, len)) {
        // A length of 1025 or more answers EINVAL. Everything else that fails the test, a length
        // of 0 or 1 included, answers EFAULT.
        return static_cast<U32>(len >= 1025 ? -K_EINVAL : -K_EFAULT);
    }
    if (nativeSocket < 0) {
        return static_cast<U32>(-K_ENETUNREACH);
    }
    sockaddr_in host;
    U16 family = memory->readw(address);
    if (family == 0 && type == K_SOCK_DGRAM) {
        // AF_UNSPEC dissolves a datagram socket's association.
        sockaddr unspecified = {};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(nativeSocket, &unspecified, sizeof(unspecified));
        connected = false;
        return 0;
    }
    if (family != K_AF_INET) {
        return static_cast<U32>(-K_EAFNOSUPPORT);
    }
    if (!readInetAddress(memory, address, len, host)) {
        return static_cast<U32>(-K_EINVAL);
    }
    // The printing service's port on this machine is never the guest's to reach.
    if (host.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && host.sin_port == htons(631)) {
        return static_cast<U32>(-K_ECONNREFUSED);
    }
    // Takes the "connect under way" mark and clears it in one step. Each path below that leaves
    // the connect running must set it again, or the next call would not recognise the host's
    // EALREADY as its own.
    bool wasConnecting = connecting.exchange(false);
    if (::connect(nativeSocket, reinterpret_cast<sockaddr*>(&host), sizeof(host)) == 0) {
        connected = true;
        error = 0;
        // When the guest calls again after an earlier connect has completed, the success belongs
        // to that first call, so its traffic is not counted anew.
        if (!wasConnecting) {
            recordEth0Tx(64);
            recordEth0Rx(64);
        }
        return 0;
    }
    // A failed connect reports its error once, as its result: SO_ERROR stays clear.
    int hostErrno = errno;
    // Still under way: a non-blocking socket hears so, a blocking one (its call made again after
    // a handler) waits for the end.
    bool underWay = hostErrno == EALREADY && wasConnecting;
    if (underWay && !blocking) {
        connecting = true;
        return static_cast<U32>(-K_EALREADY);
    }
    // Final failures end here. An EISCONN on a connected socket returns -106 and leaves it
    // connected, while ECONNREFUSED returns -111 and marks it unconnected.
    if (hostErrno != EINPROGRESS && hostErrno != EAGAIN && !underWay) {
        connected = connected && hostErrno == EISCONN;
        error = 0;
        return static_cast<U32>(translateNativeSocketError(hostErrno));
    }
    connected = true;
    if (!underWay) {
        recordEth0Tx(64);
    }
    if (!blocking) {
        connecting = true;
        // Held until isWriteReady sees the socket writable or the guest reads SO_ERROR.
        error = K_EINPROGRESS;
        return static_cast<U32>(-K_EINPROGRESS);
    }
    if (S32 waited = waitReady(POLLOUT)) {
        connecting = true;  // it goes on without the caller, as on Linux
        error = K_EINPROGRESS;
        return static_cast<U32>(waited);
    }
    // Writability tells that the connect has ended but not how, so the host's SO_ERROR decides.
    // Reading it also clears it in the host.
    int pending = 0;
    socklen_t size = sizeof(pending);
    ::getsockopt(nativeSocket, SOL_SOCKET, SO_ERROR, &pending, &size);
    if (pending) {
        // A blocking connect that fails leaves the socket unconnected: not readable, and reads
        // answer ENOTCONN rather than the end of a stream. The host does so once the connect is
        // made again after the failure, as its own blocking connect does.
        ::connect(nativeSocket, reinterpret_cast<sockaddr*>(&host), sizeof(host));
        connected = false;
        return static_cast<U32>(translateNativeSocketError(pending));
    }
    error = 0;
    return 0;
}

U32 KNativeSocketObject::listen(KThread*, const Descriptor&, U32 backlog) {
    if (nativeSocket < 0) {
        return static_cast<U32>(-K_ENETUNREACH);
    }
    // The cap also protects the conversion to int: a backlog of 0xFFFFFFFF becomes 4096 rather
    // than a negative number.
    if (::listen(nativeSocket, static_cast<int>(std::min<U32>(backlog, 4096))) != 0) {
        listening = false;
        return static_cast<U32>(fail(errno));
    }
    listening = true;
    return 0;
}

U32 KNativeSocketObject::accept(KThread* thread, const Descriptor&, U32 address, U32 len, U32 flags) {
    // As on Linux, a full descriptor table leaves the connection queued.
    if (thread->process->getNextFileDescriptorHandle(0) < 0) {
        return static_cast<U32>(-K_EMFILE);
    }
    sockaddr_in peer = {};
    socklen_t peerLength = sizeof(peer);
    int accepted = -1;
    S32 result = transfer(POLLIN, false, [&] {
        // accept4 overwrites the length, and transfer may run this more than once after a wait, so
        // the length is set afresh each time.
        peerLength = sizeof(peer);
        accepted = accept4(nativeSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return static_cast<ssize_t>(accepted);
    });
    if (result < 0) {
        return static_cast<U32>(result);
    }
    // From here the object owns the accepted descriptor. If no guest handle can be allocated
    // below, dropping the object closes the connection.
    auto created = std::make_shared<KNativeSocketObject>(domain, type, protocol, accepted);
    created->connected = true;
    // The host socket is non-blocking in both cases. The flag decides whether the guest's calls on
    // it wait.
    if (flags & K_SOCK_NONBLOCK) {
        created->blocking = false;
    }
    S32 handle = thread->process->allocFileDescriptorHandle(
        created, ACCESS_READ_WRITE | ((flags & K_SOCK_NONBLOCK) ? ACCESS_NONBLOCK : 0),
        (flags & K_SOCK_CLOEXEC) ? FD_CLOEXEC_FLAG : 0);
    if (handle < 0) {
        return static_cast<U32>(handle);
    }
    if (address) {
        writeInetAddress(thread->memory, peer, address, len);
    }
    error = 0;
    return static_cast<U32>(handle);
}

U32 KNativeSocketObject::writeHostName(KThread* thread, U32 address, U32 plen, bool peer) {
    if (nativeSocket < 0) {
        return static_cast<U32>(-K_ENETUNREACH);
    }
    sockaddr_in host = {};
    socklen_t size = sizeof(host);
    auto query = peer ? ::getpeername : ::getsockname;
    if (query(nativeSocket, reinterpret_cast<sockaddr*>(&host), &size) != 0) {
        return static_cast<U32>(fail(errno));
    }
    writeInetAddress(thread->memory, host, address, plen);
    return 0;
}

U32 KNativeSocketObject::getsockname(KThread* thread, const Descriptor&, U32 address, U32 plen) {
    return writeHostName(thread, address, plen, false);
}

U32 KNativeSocketObject::getpeername(KThread* thread, const Descriptor&, U32 address, U32 plen) {
    return writeHostName(thread, address, plen, true);
}

U32 KNativeSocketObject::shutdown(KThread*, const Descriptor&, U32 how) {
    if (nativeSocket < 0) {
        return static_cast<U32>(-K_ENETUNREACH);
    }
    // The guest's 0, 1 and 2 match the host's values for read, write and both, so how is passed on
    // unchanged after this check. A host failure is translated without fail, which leaves the
    // stored error alone.
    if (how > 2) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (::shutdown(nativeSocket, static_cast<int>(how)) != 0) {
        return static_cast<U32>(translateNativeSocketError(errno));
    }
    return 0;
}

U32 KNativeSocketObject::sendto(KThread* thread, const Descriptor&, U32 message, U32 length, U32 flags,
                                U32 destAddress, U32 destLen) {
    // Flags outside this set are logged and otherwise ignored, so the send still goes ahead.
    if (flags & ~(K_MSG_OOB | K_MSG_NOSIGNAL | K_MSG_DONTWAIT)) {
        kwarn_fmt("KNativeSocketObject::sendto unsupported flags: %d", flags & ~(K_MSG_OOB | K_MSG_NOSIGNAL));
    }
    length = std::min(length, MAX_TRANSFER);
    if (length && !thread->memory->canRead(message, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    // Filled in when a destination is given and otherwise not used: send then gets a null address
    // and the host uses the socket's own peer.
    sockaddr_in host;
    if (destAddress && (destLen < 16 || !readInetAddress(thread->memory, destAddress, destLen, host))) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::vector<U8> bytes(length);
    thread->memory->memcpy(bytes.data(), message, length);
    return static_cast<U32>(send(bytes.data(), length, flags, destAddress ? &host : nullptr));
}

U32 KNativeSocketObject::recvfrom(KThread* thread, const Descriptor&, U32 buffer, U32 length, U32 flags, U32 address,
                                  U32 addressLength) {
    length = std::min(length, MAX_TRANSFER);
    // Tested before the host call, over the full length, because bytes taken from the host socket
    // could not be put back if the guest's buffer turned out to be unwritable.
    if (length && !thread->memory->canWrite(buffer, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    if (flags & ~(K_MSG_OOB | K_MSG_PEEK | K_MSG_DONTWAIT)) {
        kwarn_fmt("krecvfrom unsupported flags: %d", flags);
    }
    // At least one byte, so that a zero-length receive still hands the host a real buffer.
    std::vector<U8> bytes(std::max<U32>(length, 1));
    sockaddr_in from = {};
    U32 fromLength = sizeof(from);
    S32 result = receive(bytes.data(), length, flags, addressLength ? &from : nullptr,
                         addressLength ? &fromLength : nullptr, nullptr);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    thread->memory->memcpy(buffer, bytes.data(), static_cast<U32>(result));
    if (addressLength) {
        writeInetAddress(thread->memory, from, address, addressLength);
    }
    return static_cast<U32>(result);
}

U32 KNativeSocketObject::sendmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    KMemory* memory = thread->memory;
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, false)) {
        return static_cast<U32>(unreadable);
    }
    // Control data is dropped with a warning, and the ordinary bytes are still sent.
    if (header.msg_control && header.msg_controllen) {
        kwarn("KNativeSocketObject::sendmsg does not support sending file handles");
    }
    Pieces pieces;
    if (S32 checked = readIovecs(thread, header.msg_iov, header.msg_iovlen, false, pieces)) {
        return static_cast<U32>(checked);
    }
    std::vector<U8> bytes;
    // The pieces are joined into one host buffer, up to MAX_TRANSFER, so that a datagram described
    // by several pieces leaves as one message.
    gather(memory, pieces, bytes, MAX_TRANSFER);
    sockaddr_in host;
    bool named = header.msg_name && header.msg_namelen;
    if (named && (header.msg_namelen < 16 || !readInetAddress(memory, header.msg_name, header.msg_namelen, host))) {
        return static_cast<U32>(-K_EINVAL);
    }
    return static_cast<U32>(send(bytes.data(), static_cast<U32>(bytes.size()), flags, named ? &host : nullptr));
}

U32 KNativeSocketObject::recvmsg(KThread* thread, const Descriptor&, U32 address, U32 flags) {
    KMemory* memory = thread->memory;
    MsgHdr header;
    if (S32 unreadable = readMsgHdr(thread, address, header, true)) {
        return static_cast<U32>(unreadable);
    }
    Pieces pieces;
    if (S32 checked = readIovecs(thread, header.msg_iov, header.msg_iovlen, true, pieces)) {
        return static_cast<U32>(checked);
    }
    U32 length = totalLength(pieces, MAX_TRANSFER);
    std::vector<U8> bytes(std::max<U32>(length, 1));
    sockaddr_in from = {};
    U32 fromLength = sizeof(from);
    bool truncated = false;
    S32 result = receive(bytes.data(), length, flags, header.msg_name ? &from : nullptr,
                         header.msg_name ? &fromLength : nullptr, &truncated);
    // Offsets 4, 20 and 24 of the guest's 32-bit msghdr are the name length, the control length
    // and the flags. No control data is ever delivered here, so its length is zeroed, even when
    // the receive failed.
    memory->writed(address + 20, 0);
    if (result < 0) {
        return static_cast<U32>(result);
    }
    scatter(memory, pieces, bytes.data(), static_cast<size_t>(result));
    // A stream carries no sender address per message, so its name length is set to 0 and the name
    // buffer is left untouched.
    if (header.msg_name && type != K_SOCK_STREAM) {
        writeInetAddress(memory, from, header.msg_name, address + 4);
    } else {
        memory->writed(address + 4, 0);
    }
    // A 100-byte datagram received into pieces totalling 60 returns 60 with K_MSG_TRUNC set, which
    // is how the guest learns that the rest was lost.
    memory->writed(address + 24, truncated ? K_MSG_TRUNC : 0);
    return static_cast<U32>(result);
}

namespace {

// The kind fixes how much setsockopt reads: four bytes for Int, eight for Linger and Timeout.
// Accepted takes any length, and its host fields are unused.
enum class OptionKind { Int, Linger, Timeout, Accepted };

struct OptionEntry {
    U32 level;
    U32 name;
    int hostLevel;
    int hostName;
    OptionKind kind;
};

// Guest (level, name) -> host option. Accepted ones are taken without a host call.
constexpr OptionEntry OPTIONS[] = {
    {6, 1, IPPROTO_TCP, TCP_NODELAY, OptionKind::Int},
    {6, 4, IPPROTO_TCP, TCP_KEEPIDLE, OptionKind::Int},
    {6, 5, IPPROTO_TCP, TCP_KEEPINTVL, OptionKind::Int},
    {6, 7, 0, 0, OptionKind::Accepted},
    {1, 2, SOL_SOCKET, SO_REUSEADDR, OptionKind::Int},
    {1, 6, SOL_SOCKET, SO_BROADCAST, OptionKind::Int},
    {1, 7, SOL_SOCKET, SO_SNDBUF, OptionKind::Int},
    {1, 8, SOL_SOCKET, SO_RCVBUF, OptionKind::Int},
    {1, 9, SOL_SOCKET, SO_KEEPALIVE, OptionKind::Int},
    {1, 10, SOL_SOCKET, SO_OOBINLINE, OptionKind::Int},
    {1, 13, SOL_SOCKET, SO_LINGER, OptionKind::Linger},
    {1, K_SO_REUSEPORT, SOL_SOCKET, SO_REUSEPORT, OptionKind::Int},
    {1, 20, SOL_SOCKET, SO_RCVTIMEO, OptionKind::Timeout},
    {1, 21, SOL_SOCKET, SO_SNDTIMEO, OptionKind::Timeout},
    {1, 29, 0, 0, OptionKind::Accepted},
    {0, 1, IPPROTO_IP, IP_TOS, OptionKind::Int},
    {0, 10, 0, 0, OptionKind::Accepted},
    {0, 11, 0, 0, OptionKind::Accepted},
    {0, 13, IPPROTO_IP, IP_RECVTOS, OptionKind::Int},
};

// Null means the option is unknown, which setsockopt answers with -K_ENOPROTOOPT. Supporting
// another integer option for setting takes a table line, but getsockopt has its own switch and
// needs a case too.
const OptionEntry* findOption(U32 level, U32 name) {
    for (const OptionEntry& entry : OPTIONS) {
        if (entry.level == level && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

U32 KNativeSocketObject::setsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    const OptionEntry* option = findOption(level, name);
    if (!option) {
        kwarn_fmt("KNativeSocketObject::setsockopt level %d name %d not implemented", level, name);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
    U32 needed = option->kind == OptionKind::Linger || option->kind == OptionKind::Timeout ? 8 : 4;
    if (option->kind != OptionKind::Accepted && len < needed) {
        return static_cast<U32>(-K_EINVAL);
    }
    // Only the bytes that will be used have to be readable, so an Int option passed with a length
    // of 16 is checked for 4. An Accepted option may come with length 0 and no readable value.
    if (len && !thread->memory->canRead(value, std::min(len, needed))) {
        return static_cast<U32>(-K_EFAULT);
    }
    if (option->kind == OptionKind::Accepted) {
        return 0;
    }
    U32 first = thread->memory->readd(value);
    U32 second = needed == 8 ? thread->memory->readd(value + 4) : 0;
    // The requested sizes are remembered even if the host then refuses them. getsockopt falls back
    // on them when the host cannot answer.
    if (level == 1 && name == 7) {
        sendBufferSize = first;
    } else if (level == 1 && name == 8) {
        recvBufferSize = first;
    }
    if (option->kind == OptionKind::Timeout) {
        // The host socket never blocks; the timeouts are kept for getsockopt.
        std::scoped_lock lock(optionsMutex);
        U32* kept = name == 20 ? receiveTimeout : sendTimeout;
        kept[0] = first;
        kept[1] = second;
        return 0;
    }
    // With no host socket the option is reported as set, although nothing beyond the values kept
    // above has been stored.
    if (nativeSocket < 0) {
        return 0;
    }
    int result;
    if (option->kind == OptionKind::Linger) {
        linger host = {static_cast<int>(first), static_cast<int>(second)};
        result = ::setsockopt(nativeSocket, option->hostLevel, option->hostName, &host, sizeof(host));
    } else {
        int host = static_cast<int>(first);
        result = ::setsockopt(nativeSocket, option->hostLevel, option->hostName, &host, sizeof(host));
    }
    if (result != 0) {
        return static_cast<U32>(fail(errno));
    }
    error = 0;
    return 0;
}

U32 KNativeSocketObject::getsockopt(KThread* thread, const Descriptor&, U32 level, U32 name, U32 value, U32 len) {
    KMemory* memory = thread->memory;
    // len is the address of the length word, not a length: it holds the guest's room on entry and
    // the size of the answer on return.
    if (!memory->canWrite(len, 4)) {
        return static_cast<U32>(-K_EFAULT);
    }
    U32 room = memory->readd(len);
    // Common end of the options answered below. With room for 4, an 8-byte timeout fails with
    // -K_EINVAL. With room for 16, a 4-byte value succeeds and the length word becomes 4. Nothing
    // is written unless both checks pass.
    auto answer = [&](U32 first, U32 second, U32 size) {
        if (room < size) {
            return static_cast<U32>(-K_EINVAL);
        }
        if (!memory->canWrite(value, size)) {
            return static_cast<U32>(-K_EFAULT);
        }
        memory->writed(value, first);
        if (size == 8) {
            memory->writed(value + 4, second);
        }
        memory->writed(len, size);
        return 0u;
    };
    // Asks the host for an integer option and gives the fallback when there is no host socket or
    // the host refuses, so the callers have no error path of their own.
    auto hostInt = [&](int hostLevel, int hostName, U32 fallback) {
        int host = 0;
        socklen_t size = sizeof(host);
        if (nativeSocket < 0 || ::getsockopt(nativeSocket, hostLevel, hostName, &host, &size) != 0) {
            return fallback;
        }
        return static_cast<U32>(host);
    };
    // The flag options, this one and those in the switch below, are reduced to 0 or 1, as the host
    // may report another nonzero number for "on".
    if (level == 6 && name == 1) {
        return answer(hostInt(IPPROTO_TCP, TCP_NODELAY, 0) ? 1 : 0, 0, 4);
    }
    if (level != K_SOL_SOCKET) {
        kwarn_fmt("KNativeSocketObject::getsockopt level %d not implemented", level);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
    switch (name) {
    case K_SO_TYPE:
        return answer(type, 0, 4);
    case K_SO_PROTOCOL:
        return answer(effectiveProtocol(), 0, 4);
    case K_SO_DOMAIN:
        return answer(domain, 0, 4);
    case K_SO_ERROR: {
        // The host's pending error first (a failed non-blocking connect), then our own.
        int pending = static_cast<int>(hostInt(SOL_SOCKET, SO_ERROR, 0));
        U32 reported = pending ? static_cast<U32>(-translateNativeSocketError(pending)) : static_cast<U32>(error.load());
        // A connect that has meanwhile succeeded is reported as 0 although the local copy still
        // held K_EINPROGRESS. After a refused one the host's error comes first, and the guest
        // reads 111.
        if (reported == static_cast<U32>(K_EINPROGRESS) && isWriteReady()) {
            reported = 0;
        }
        U32 result = answer(reported, 0, 4);
        // The stored error is cleared only once the guest has received it. A bad value pointer or
        // too little room leaves it for the next call.
        if (result == 0) {
            error = 0;
        }
        return result;
    }
    case 6:
        return answer(hostInt(SOL_SOCKET, SO_BROADCAST, 0) ? 1 : 0, 0, 4);
    case K_SO_SNDBUF:
        // The host's figure is preferred to the remembered one, so the guest may read a size
        // different from the one it set.
        return answer(hostInt(SOL_SOCKET, SO_SNDBUF, sendBufferSize), 0, 4);
    case K_SO_RCVBUF:
        return answer(hostInt(SOL_SOCKET, SO_RCVBUF, recvBufferSize), 0, 4);
    case 2:
        return answer(hostInt(SOL_SOCKET, SO_REUSEADDR, 0) ? 1 : 0, 0, 4);
    case K_SO_REUSEPORT:
        return answer(hostInt(SOL_SOCKET, SO_REUSEPORT, 0) ? 1 : 0, 0, 4);
    case 9:
        return answer(hostInt(SOL_SOCKET, SO_KEEPALIVE, 0) ? 1 : 0, 0, 4);
    case 10:
        return answer(hostInt(SOL_SOCKET, SO_OOBINLINE, 0) ? 1 : 0, 0, 4);
    case 20:
    case 21: {
        // The same mutex as in setsockopt, so that the two words of a timeout come from one
        // setting and are not mixed with those of another.
        std::scoped_lock lock(optionsMutex);
        const U32* kept = name == 20 ? receiveTimeout : sendTimeout;
        return answer(kept[0], kept[1], 8);
    }
    case 30:
        return answer(listening ? 1 : 0, 0, 4);
    default:
        kwarn_fmt("KNativeSocketObject::getsockopt name %d not implemented", name);
        return static_cast<U32>(-K_ENOPROTOOPT);
    }
}
