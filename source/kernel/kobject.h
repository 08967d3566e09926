#ifndef ZEMBREL_KERNEL_KOBJECT_H
#define ZEMBREL_KERNEL_KOBJECT_H

#include <atomic>
#include <memory>
#include <optional>

#include "io/fsnode.h"
#include "util/bstring.h"
#include "util/types.h"

class KProcess;
class KThread;
class ZembrelCondition;

// Type codes of kernel objects; callers test them before they cast.
enum KObjectType : U32 {
    KTYPE_FILE = 0,
    KTYPE_UNIX_SOCKET = 1,
    KTYPE_NATIVE_SOCKET = 2,
    KTYPE_EPOLL = 3,
    KTYPE_SIGNAL = 4,
    KTYPE_TIMER = 5,
    KTYPE_EVENT = 6,
    KTYPE_INOTIFY = 7,
};

// The base of every object a guest file descriptor refers to. Always held by shared references.
// Results that can fail carry a count or a negative Linux errno.
class KObject : public std::enable_shared_from_this<KObject> {
public:
    explicit KObject(U32 type) : type(type) {}
    virtual ~KObject() = default;
    KObject(const KObject&) = delete;
    KObject& operator=(const KObject&) = delete;

    virtual U32 ioctl(KThread* thread, U32 request) = 0;
    virtual S64 seek(S64 pos) = 0;
    virtual S64 length() = 0;
    virtual S64 getPos() = 0;
    virtual void setBlocking(bool blocking) = 0;
    virtual bool isBlocking() = 0;
    virtual void setAsync(bool isAsync) = 0;
    // O_APPEND from fcntl(F_SETFL); only files write differently with it.
    virtual void setAppend(bool) {}
    virtual bool isAsync() = 0;
    virtual std::optional<KFileLock> getLock(const KFileLock& lock) = 0;
    virtual U32 setLock(const KFileLock& lock, bool wait) = 0;
    virtual void unlockAll(U32) {}
    virtual bool supportsLocks() = 0;
    virtual bool isOpen() = 0;
    virtual bool isReadReady() = 0;
    // Urgent data (POLLPRI): of the objects a guest can open, only an Internet socket has any.
    virtual bool isPriorityReadReady() { return false; }
    virtual bool isWriteReady() = 0;
    // POLLERR and POLLHUP that poll reports whatever was asked for, beyond the hang-up of !isOpen().
    virtual U32 errorEvents() { return 0; }
    virtual void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) = 0;
    virtual U32 write(KThread* thread, U32 buffer, U32 len);
    virtual U32 writeNative(U8* buffer, U32 len) = 0;
    virtual U32 writev(KThread* thread, U32 iov, S32 iovcnt);
    virtual U32 read(KThread* thread, U32 buffer, U32 len);
    virtual U32 readNative(U8* buffer, U32 len) = 0;
    virtual U32 stat(KProcess* process, U32 address, bool is64) = 0;
    virtual U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) = 0;
    virtual bool canMap() = 0;
    virtual BString selfFd() = 0;

    const U32 type;
    // Counts the guest's calls that looked up a descriptor of this object: an edge-triggered
    // epoll registration reports a ready object again once the guest has used it since.
    std::atomic<U32> uses{0};
};

// Signal-driven input (fcntl O_ASYNC): the process that asked and the descriptor of its fcntl
// call, which the SIGIO carries. The object holding it guards it with its own lock.
struct KAsyncOwner {
    U32 process = 0;  // process id, 0 for none
    U32 fd = 0;

    // Sets or clears the owner for the running thread's process; without a running thread only
    // clearing does anything. With keepFirst a second process asking while one owns it is refused
    // (the result is false) and the first stays.
    bool set(bool on, bool keepFirst);
    bool ownedByRunningProcess() const;
    // Raises SIGIO with POLL_IN at the owner if there is one and it still lives; call it on a copy
    // taken under the holder's lock, after releasing that lock.
    void signalInput() const;
};

#endif
