#ifndef ZEMBREL_IO_FSNODE_H
#define ZEMBREL_IO_FSNODE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/klist.h"
#include "util/types.h"
#include "util/zembrelcondition.h"

class FsOpenNode;
class KObject;
class KThread;
class MappedFileCache;

// One file's data as opposed to its names: hard links share it, so they share its write lock
// and its page cache.
class FsFileIdentity {
public:
    // Held by every writer of the data and by the page-cache operations of the open file.
    std::mutex mutex;
    // Guarded by KSystem::fileCacheMutex, never by mutex.
    std::weak_ptr<MappedFileCache> fileCache;
};

// One lock on a file: a byte-range lock as fcntl places it, owned by a process, or a whole-file
// lock of flock, owned by one open file. The two kinds never stand in each other's way, as on
// Linux.
struct KFileLock {
    U32 type = 0;  // 0 read, 1 write, 2 unlock
    U32 whence = 0;  // kept and written back, never applied: start is absolute
    S64 start = 0;
    S64 len = 0;   // 0 reaches to the end
    U32 pid = 0;
    const void* flockOwner = nullptr;  // the open file of a flock lock; empty for fcntl's

    static constexpr U32 READ = 0;
    static constexpr U32 WRITE = 1;
    static constexpr U32 UNLOCK = 2;

    bool operator==(const KFileLock&) const = default;

    // The Linux i386 flock (is64 false) or flock64 record at a guest address.
    static KFileLock readFileLock(KThread* thread, U32 address, bool is64);
    void writeFileLock(KThread* thread, U32 address, bool is64) const;
};

// Everything one guest stat reports about a node, gathered with a single host stat.
struct FsNodeStat {
    S64 size = 0;
    U32 mode = 0;
    U32 id = 0;
    U32 hardLinkCount = 1;
    U64 accessedMs = 0;
    U32 accessedNs = 0;
    U64 modifiedMs = 0;
    U32 modifiedNs = 0;
    U64 statusChangedMs = 0;
    U32 statusChangedNs = 0;
};

// One entry of the guest file tree. Always held by shared references.
//
// Lock order: the tree lock (FsTreeLock, before all of these but a visibility mutex, whose
// folder has no host side and takes no tree lock), openNodesMutex of the node being moved or
// removed, the visibility mutex, the function-wide listing lock, childrenMutex, locationMutex.
// The mutex of lockCond is a leaf.
class FsNode : public std::enable_shared_from_this<FsNode> {
public:
    enum Type : U32 { File = 0, Virtual = 2, Socket = 3, Memory = 4 };

    FsNode(Type type, U32 id, U32 rdev, const BString& path, const BString& link,
           const BString& nativePath, bool isDirectory, const std::shared_ptr<FsNode>& parent);
    virtual ~FsNode();
    FsNode(const FsNode&) = delete;
    FsNode& operator=(const FsNode&) = delete;

    virtual U32 rename(const BString& path) = 0;
    virtual bool remove() = 0;
    virtual U64 lastModified() = 0;
    virtual U32 lastModifiedNano() { return static_cast<U32>(lastModified() % 1000) * 1000000; }
    virtual U64 lastAccessed() { return lastModified(); }
    virtual U32 lastAccessedNano() { return static_cast<U32>(lastAccessed() % 1000) * 1000000; }
    virtual U64 lastStatusChanged() { return lastModified(); }
    virtual U32 lastStatusChangedNano() { return lastModifiedNano(); }
    virtual S64 length() = 0;
    virtual FsOpenNode* open(U32 flags) = 0;
    // Whether the mode chmod gave a host file refuses the access of open flags: the kernel asks
    // for a caller that may not override file modes (not root) before it opens.
    virtual bool modeRefuses(U32 flags) {
        (void)flags;
        return false;
    }
    virtual U32 getType(bool checkForLink) = 0;
    virtual U32 getMode() = 0;
    virtual U32 setMode(U32) { return 0; }
    virtual U32 removeDir() = 0;
    virtual U32 setTimes(U64 accessSeconds, U32 accessNanos, U64 modifiedSeconds,
                         U32 modifiedNanos) = 0;
    virtual U32 getId() { return id; }
    virtual U32 getHardLinkCount() { return hardLinkCount; }
    // A name was made in this folder or left it (not by a listing): its modification time moves.
    virtual void entriesChanged() {}
    virtual BString getNativePathForData() { return getNativePath(); }
    virtual bool canRead() { return (getMode() & 0400) != 0; }
    virtual bool canWrite() { return (getMode() & 0200) != 0; }
    // By the mode: the owner's execute bit, or any of the three for a caller that overrides
    // modes (root), who may run only what someone may run, as on Linux.
    bool canExecute(bool overridesModes) { return (getMode() & (overridesModes ? 0111 : 0100)) != 0; }
    virtual BString getLink() { return link; }
    virtual bool isLink() { return !link.isEmpty(); }
    // The stat fields in one go; host-backed nodes answer from a single host stat.
    virtual void getStat(FsNodeStat& stat);

    // Child operations: visibility mutex, listing, then childrenMutex.
    std::shared_ptr<FsNode> getChildByName(const BString& name);
    std::shared_ptr<FsNode> getChildByNameIgnoreCase(const BString& name);
    U32 getChildCount();
    void addChild(const std::shared_ptr<FsNode>& child);
    void removeChildByName(const BString& name);
    void getAllChildren(std::vector<std::shared_ptr<FsNode>>& result);
    void reserveChildren(U32 count);
    void removeNodeFromParent();
    void setChildrenVisibilityMutex(std::recursive_mutex* mutex);
    void loadChildren();

    void addOpenNode(KListNode<FsOpenNode*>* entry);
    void removeOpenNode(FsOpenNode* openNode);

    // Locks. A lock stands in the way of a wanted one when it is of the same kind and another
    // owner (for fcntl's, another process than the calling guest thread's), covers some of the
    // same bytes, and one of the two writes. Taking a lock replaces the owner's own locks it
    // covers whole (a flock lock: the open file's one lock), so a lock changes type in place.
    U32 addLock(const KFileLock& lock);
    U32 addLockAndWait(const KFileLock& lock, bool otherProcess);
    // Removes whole every own lock that overlaps (a flock lock: the open file's lock).
    bool unlock(const KFileLock& lock);
    // The fcntl locks of the process.
    void unlockAll(U32 pid);
    std::optional<KFileLock> getLock(const KFileLock& lock, bool otherProcess);

    // Where the node is: its guest path, host path, name and parent. A rename changes them while
    // other threads walk, open and stat, so each is read under the lock that writes it.
    BString getPath() const;
    BString getNativePath() const;
    BString getName() const;
    std::shared_ptr<FsNode> getParent() const;
    // The host path alone changes when a removed file that is still open is parked elsewhere.
    void setNativePath(const BString& nativePath);

    // Moves the node (renames hold the tree-wide rename lock): its new place, and that of the
    // children already listed below it, whose host paths move along when they lay in its folder.
    void movedTo(const BString& newPath, const BString& newNativePath, const std::shared_ptr<FsNode>& newParent);

    BString link;  // set at creation, and for a few files by start-up before any guest runs
    const U32 id;
    const U32 rdev;
    const U32 hardLinkCount = 1;
    const Type type;
    std::weak_ptr<KObject> kobject;  // set and read by the local sockets under their own lock
    // Set before the node joins the tree (a hard-linked name takes its file's) and never after.
    std::shared_ptr<FsFileIdentity> identity;
    KList<FsOpenNode*> openNodes;  // guarded by openNodesMutex
    std::recursive_mutex openNodesMutex;
    const bool isDirectory;

protected:
    // Set once the host folder has been listed whole; read without the listing lock.
    std::atomic<bool> childrenLoaded{false};
    bool childrenListing = false;  // guarded by the listing lock: the listing has begun
    // A leaf: held only to read or write the fields it guards.
    mutable std::mutex locationMutex;

private:
    const KFileLock* findConflict(const KFileLock& wanted, bool otherProcess);
    // Drops the caller's own locks that the wanted one replaces; true when one went.
    bool dropReplacedLocks(const KFileLock& wanted);
    template <typename F> auto withChildren(F&& f);

    // A child moved by a rename of this folder while it was being made carries its old place.
    void placeBelowThis(FsNode& child);

    BString path;        // guarded by locationMutex
    BString nativePath;  // guarded by locationMutex
    BString name;        // guarded by locationMutex
    std::weak_ptr<FsNode> parent;  // guarded by locationMutex
    BHashTable<BString, std::shared_ptr<FsNode>> children;  // guarded by childrenMutex
    std::recursive_mutex childrenMutex;
    std::atomic<std::recursive_mutex*> childrenVisibilityMutex{nullptr};
    std::vector<KFileLock> locks;  // guarded by lockCond->mutex
    std::shared_ptr<ZembrelCondition> lockCond;
};

#endif
