#ifndef ZEMBREL_KERNEL_KINOTIFY_H
#define ZEMBREL_KERNEL_KINOTIFY_H

#include <deque>
#include <list>
#include <memory>

#include "kernel/kobject.h"
#include "kernel/kwaitable.h"

class FsNode;

// inotify: events about entries of watched directories, queued in the inotify_event layout.
// The file operations report changes through the static hooks, which reach every live object.
class KInotifyObject : public KWaitableObject {
public:
    KInotifyObject();
    ~KInotifyObject() override;

    // The system calls: a descriptor number, a watch descriptor, 0, or a negative errno.
    static S32 create(KThread* thread, U32 flags);
    static S32 addWatch(KThread* thread, S32 fd, const BString& path, U32 mask);
    static S32 removeWatch(KThread* thread, S32 fd, S32 wd);

    // A change of one guest path (IN_MODIFY, IN_CREATE, IN_DELETE, IN_ATTRIB, with IN_ISDIR).
    static void notifyPath(const BString& path, U32 mask);
    // A rename: IN_MOVED_FROM and IN_MOVED_TO sharing one cookie.
    static void notifyMove(const BString& oldPath, const BString& newPath, bool isDirectory);

    S32 addWatch(KProcess* process, const BString& path, U32 mask);
    S32 removeWatch(S32 wd);

    // Signal-driven input (fcntl O_ASYNC): the process that asks owns it and gets SIGIO with
    // the descriptor it asked through whenever events are queued.
    void setAsync(bool isAsync) override;
    bool isAsync() override;
    bool isReadReady() override;
    bool isWriteReady() override { return true; }
    U32 write(KThread*, U32, U32) override { return static_cast<U32>(-22); }
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 stat(KProcess* process, U32 address, bool is64) override;
    BString selfFd() override { return BString::copy("anon_inode:inotify"); }

private:
    struct Watch {
        S32 wd;
        BString path;
        std::shared_ptr<FsNode> node;
        U32 mask;
    };

    void queueEvent(const BString& directory, const std::shared_ptr<FsNode>& directoryNode, const BString& name,
                    U32 mask, U32 cookie);
    // Takes whole events that fit in size, waiting while none are queued.
    S32 take(std::vector<U8>& bytes, U32 size);

    std::list<Watch> watches;  // guarded by lockCond's mutex
    std::deque<U8> events;     // guarded by lockCond's mutex
    S32 nextWd = 1;            // guarded by lockCond's mutex
    KAsyncOwner async;         // guarded by lockCond's mutex
    std::atomic<U32> queued{0};  // bytes in events, for readiness checks
    const U64 creationTime;
};

#endif
