#include "io/fsnode.h"

#include <cstring>
#include <optional>

#include "io/fs.h"
#include "io/fsfilenode.h"
#include "io/fsopennode.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// One listing at a time across all nodes: a listing inserts into its own node, and a second
// lister of the same node must wait until the first is complete.
std::recursive_mutex& listingMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

U32 callingProcessId() {
    KThread* thread = KThread::runningThread;
    return thread && thread->process ? thread->process->id : 0;
}

U64 lockEnd(const KFileLock& lock) {
    if (lock.len == 0) {
        return 0xFFFFFFFFull;
    }
    return static_cast<U64>(lock.start) + static_cast<U64>(lock.len) - 1;
}

bool overlaps(const KFileLock& a, const KFileLock& b) {
    U64 aStart = static_cast<U64>(a.start);
    U64 bStart = static_cast<U64>(b.start);
    return aStart <= lockEnd(b) && bStart <= lockEnd(a);
}

}  // namespace

FsNode::FsNode(Type type, U32 id, U32 rdev, const BString& path, const BString& link,
               const BString& nativePath, bool isDirectory, const std::shared_ptr<FsNode>& parent)
    : link(link),
      id(id),
      rdev(rdev),
      type(type),
      identity(std::make_shared<FsFileIdentity>()),
      isDirectory(isDirectory),
      path(path),
      nativePath(nativePath),
      name(Fs::getFileNameFromPath(path)),
      parent(parent),
      lockCond(std::make_shared<ZembrelCondition>(BString::copy("FsNode.lockCS"))) {}

FsNode::~FsNode() = default;

BString FsNode::getPath() const {
    std::scoped_lock lock(locationMutex);
    return path;
}

BString FsNode::getNativePath() const {
    std::scoped_lock lock(locationMutex);
    return nativePath;
}

BString FsNode::getName() const {
    std::scoped_lock lock(locationMutex);
    return name;
}

std::shared_ptr<FsNode> FsNode::getParent() const {
    std::scoped_lock lock(locationMutex);
    return parent.lock();
}

void FsNode::setNativePath(const BString& newNativePath) {
    std::scoped_lock lock(locationMutex);
    nativePath = newNativePath;
}

void FsNode::getStat(FsNodeStat& stat) {
    stat.size = length();
    stat.mode = getMode();
    // Generated files (/proc, /sys) carry only permission bits; stat shows their kind as the
    // listing does, so they read as regular files and not as an unknown type. Directory-entry
    // types are the file-type field of the mode shifted down by 12.
    if (!(stat.mode & 0170000)) {
        stat.mode |= getType(false) << 12;
    }
    stat.id = getId();
    stat.hardLinkCount = getHardLinkCount();
    stat.accessedMs = lastAccessed();
    stat.accessedNs = lastAccessedNano();
    stat.modifiedMs = lastModified();
    stat.modifiedNs = lastModifiedNano();
    stat.statusChangedMs = lastStatusChanged();
    stat.statusChangedNs = lastStatusChangedNano();
}

template <typename F> auto FsNode::withChildren(F&& f) {
    std::recursive_mutex* visibility = childrenVisibilityMutex.load();
    std::unique_lock<std::recursive_mutex> visible;
    if (visibility) {
        visible = std::unique_lock<std::recursive_mutex>(*visibility);
    }
    loadChildren();
    std::scoped_lock lock(childrenMutex);
    return f();
}

std::shared_ptr<FsNode> FsNode::getChildByName(const BString& childName) {
    return withChildren([&]() -> std::shared_ptr<FsNode> {
        auto* slot = children.get_slot(childName);
        return slot ? slot->value : nullptr;
    });
}

std::shared_ptr<FsNode> FsNode::getChildByNameIgnoreCase(const BString& childName) {
    return withChildren([&]() -> std::shared_ptr<FsNode> {
        for (auto& slot : children) {
            if (slot.key.length() == childName.length() && slot.key.compareTo(childName, true) == 0) {
                return slot.value;
            }
        }
        return nullptr;
    });
}

U32 FsNode::getChildCount() {
    return withChildren([&]() { return static_cast<U32>(children.size()); });
}

void FsNode::addChild(const std::shared_ptr<FsNode>& child) {
    withChildren([&]() {
        placeBelowThis(*child);
        children.set(child->getName(), child);
        return 0;
    });
    // The listing's own entries are no change.
    if (childrenLoaded.load()) {
        entriesChanged();
    }
}

// Under childrenMutex, which a move of this folder holds while it changes the folder's place: a
// child made from the folder's old place (the creating call looked the folder up before the
// move) takes the new one, so it is never left behind under a path that no longer exists.
void FsNode::placeBelowThis(FsNode& child) {
    BString folderPath = getPath();
    BString folderNative = getNativePath();
    std::scoped_lock lock(child.locationMutex);
    if (Fs::getParentPath(child.path) == folderPath || (folderPath == "/" && Fs::getParentPath(child.path).isEmpty())) {
        return;
    }
    child.path = (folderPath.endsWith('/') ? folderPath : folderPath + "/") + child.name;
    if (!child.nativePath.isEmpty() && !folderNative.isEmpty() &&
        Fs::getNativeParentPath(child.nativePath) != folderNative) {
        child.nativePath = folderNative.stringByApppendingPath(Fs::getFileNameFromNativePath(child.nativePath));
    }
}

void FsNode::removeChildByName(const BString& childName) {
    withChildren([&]() {
        children.remove(childName);
        return 0;
    });
    entriesChanged();
}

void FsNode::getAllChildren(std::vector<std::shared_ptr<FsNode>>& result) {
    withChildren([&]() {
        for (auto& slot : children) {
            result.push_back(slot.value);
        }
        return 0;
    });
}

void FsNode::reserveChildren(U32 count) {
    withChildren([&]() {
        children.reserve(count);
        return 0;
    });
}

void FsNode::removeNodeFromParent() {
    std::shared_ptr<FsNode> owner = getParent();
    if (!owner) {
        return;
    }
    BString ownName = getName();
    {
        std::scoped_lock lock(owner->childrenMutex);
        // Only this very node leaves: a newer node of the same name stays.
        auto* slot = owner->children.get_slot(ownName);
        if (!slot || slot->value.get() != this) {
            return;
        }
        owner->children.remove(ownName);
    }
    owner->entriesChanged();
}

void FsNode::setChildrenVisibilityMutex(std::recursive_mutex* mutex) {
    std::recursive_mutex* expected = nullptr;
    if (!mutex) {
        if (childrenVisibilityMutex.load()) {
            kpanic("attempted to replace an FsNode child visibility mutex");
        }
        return;
    }
    if (!childrenVisibilityMutex.compare_exchange_strong(expected, mutex) && expected != mutex) {
        kpanic("attempted to replace an FsNode child visibility mutex");
    }
}

void FsNode::loadChildren() {
    if (childrenLoaded.load()) {
        return;
    }
    // A listing makes entries from this folder's place: a rename must not move the host folder
    // away between the two. Folders without a host side list nothing and take no tree lock.
    std::optional<FsTreeLock::Making> making;
    if (!getNativePath().isEmpty()) {
        making.emplace();
    }
    std::scoped_lock listing(listingMutex());
    // The listing's own insertions come back here on the thread that holds the listing lock;
    // every other thread waits for that lock and finds the children complete.
    if (childrenLoaded.load() || childrenListing) {
        return;
    }
    childrenListing = true;
    struct Done {
        FsNode& node;
        ~Done() { node.childrenLoaded.store(true); }
    } done{*this};
    // A move of this folder waits for the listing lock, so the place read here holds throughout.
    BString path = getPath();
    BString nativePath = getNativePath();
    if (nativePath.isEmpty()) {
        return;
    }
    std::vector<FsNativeEntry> entries;
    Fs::listNativeNodes(nativePath, entries);
    std::shared_ptr<FsNode> self = shared_from_this();
    for (const FsNativeEntry& entry : entries) {
        BString hostName = entry.name;
        BString hostPath = nativePath.stringByApppendingPath(hostName);
        const char* suffix = nullptr;
        Fs::hasReservedSuffix(hostName, &suffix);
        // Suffixes are recognised on the host name: a guest name that ends in one is stored with
        // its dot escaped, so only the system's own files carry them.
        BString stem = suffix ? hostName.substr(0, hostName.length() - static_cast<int>(strlen(suffix)))
                              : hostName;
        BString localName = stem;
        Fs::remoteNameToLocal(localName);
        BString guestPath = path;
        if (!guestPath.endsWith('/')) {
            guestPath += "/";
        }
        guestPath += localName;
        if (!suffix || !strcmp(suffix, ".mixed")) {
            Fs::addFileNode(guestPath, BString(), hostPath, entry.isDirectory, self);
        } else if (!strcmp(suffix, ".hardlink")) {
            std::shared_ptr<FsHardLinkState> state = FsFileNode::readHardLinkMetadata(hostPath);
            if (state) {
                BString dataName = hostPath.substr(0, hostPath.length() - 9);
                std::shared_ptr<FsFileNode> node =
                    Fs::createFileNode(guestPath, BString(), dataName, false, self);
                // The names are counted when the count is first asked for: they may lie in
                // folders not listed yet.
                node->setHardLinkState(state);
                addChild(node);
            } else {
                kwarn_fmt("Could not read hard link file from filesystem: %s", guestPath.c_str());
            }
        } else if (!strcmp(suffix, ".link")) {
            U8 buffer[1024] = {};
            U32 read = entry.isDirectory ? 0 : Fs::readNativeFile(hostPath, buffer, 1023);
            if (read > 0) {
                BString target = BString::copy(reinterpret_cast<const char*>(buffer),
                                               static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer), read)));
                Fs::addFileNode(guestPath, target, hostPath, entry.isDirectory, self);
            } else {
                kwarn_fmt("Could not read link file from filesystem: %s", guestPath.c_str());
            }
        }
        // Attribute sidecars and hard-link data files make no node.
    }
}

void FsNode::addOpenNode(KListNode<FsOpenNode*>* entry) {
    std::scoped_lock lock(openNodesMutex);
    openNodes.addToBack(entry);
}

void FsNode::removeOpenNode(FsOpenNode* openNode) {
    std::scoped_lock lock(openNodesMutex);
    if (openNode->listNode.list == &openNodes) {
        openNode->listNode.remove();
    }
}

namespace {

// The lock belongs to the caller of the moment: the same open file for flock, the same process
// for fcntl.
bool ownedByCaller(const KFileLock& lock, const KFileLock& wanted, U32 callerPid) {
    return wanted.flockOwner ? lock.flockOwner == wanted.flockOwner : lock.pid == callerPid;
}

bool sameKind(const KFileLock& a, const KFileLock& b) {
    return (a.flockOwner != nullptr) == (b.flockOwner != nullptr);
}

bool covers(const KFileLock& outer, const KFileLock& inner) {
    return static_cast<U64>(outer.start) <= static_cast<U64>(inner.start) && lockEnd(inner) <= lockEnd(outer);
}

}  // namespace

// otherProcess: locks of other owners that stand in the way (one of the two writes); otherwise
// the caller's own locks of any type.
const KFileLock* FsNode::findConflict(const KFileLock& wanted, bool otherProcess) {
    U32 pid = callingProcessId();
    for (const KFileLock& lock : locks) {
        if (!sameKind(lock, wanted) || !overlaps(lock, wanted) || ownedByCaller(lock, wanted, pid) == otherProcess) {
            continue;
        }
        if (otherProcess && lock.type == KFileLock::READ && wanted.type == KFileLock::READ) {
            continue;
        }
        return &lock;
    }
    return nullptr;
}

bool FsNode::dropReplacedLocks(const KFileLock& wanted) {
    U32 pid = callingProcessId();
    return std::erase_if(locks, [&](const KFileLock& lock) {
               return sameKind(lock, wanted) && ownedByCaller(lock, wanted, pid) &&
                      (wanted.flockOwner || covers(wanted, lock));
           }) > 0;
}

U32 FsNode::addLock(const KFileLock& lock) {
    std::scoped_lock guard(lockCond->mutex);
    // flock lets go of the old lock before it looks for conflicts, as Linux does: a conversion
    // that fails leaves the open file without a lock.
    if (lock.flockOwner && dropReplacedLocks(lock)) {
        lockCond->signalAll();
    }
    if (findConflict(lock, true)) {
        return static_cast<U32>(-11);
    }
    if (dropReplacedLocks(lock)) {
        lockCond->signalAll();
    }
    locks.push_back(lock);
    return 0;
}

U32 FsNode::addLockAndWait(const KFileLock& lock, bool otherProcess) {
    std::unique_lock<std::mutex> guard(lockCond->mutex);
    KThread* thread = KThread::runningThread;
    if (lock.flockOwner && dropReplacedLocks(lock)) {
        lockCond->signalAll();
    }
    while (findConflict(lock, otherProcess)) {
        lockCond->wait(guard);
        // A terminating thread returns from every wait at once; it must leave, not spin.
        if (thread && (thread->terminating.load() & 1)) {
            return static_cast<U32>(-4);
        }
        if (thread) {
            std::scoped_lock interruption(thread->waitingCondSync);
            if (thread->interrupted) {
                thread->interrupted = 0;
                return static_cast<U32>(-998);
            }
        }
    }
    if (dropReplacedLocks(lock)) {
        lockCond->signalAll();
    }
    locks.push_back(lock);
    return 0;
}

bool FsNode::unlock(const KFileLock& lock) {
    std::scoped_lock guard(lockCond->mutex);
    bool unlocked = false;
    while (const KFileLock* found = findConflict(lock, false)) {
        KFileLock copy = *found;
        std::erase(locks, copy);
        unlocked = true;
    }
    if (unlocked) {
        lockCond->signalAll();
    }
    return unlocked;
}

void FsNode::unlockAll(U32 pid) {
    std::scoped_lock guard(lockCond->mutex);
    std::erase_if(locks, [pid](const KFileLock& lock) { return !lock.flockOwner && lock.pid == pid; });
    lockCond->signalAll();
}

std::optional<KFileLock> FsNode::getLock(const KFileLock& lock, bool otherProcess) {
    std::scoped_lock guard(lockCond->mutex);
    const KFileLock* found = findConflict(lock, otherProcess);
    if (!found) {
        return std::nullopt;
    }
    return *found;
}

void FsNode::movedTo(const BString& newPath, const BString& newNativePath, const std::shared_ptr<FsNode>& newParent) {
    BString oldNativePath;
    std::vector<std::shared_ptr<FsNode>> listed;
    {
        // A listing of this folder in progress completes under the old place, and one that
        // starts later reads the new one; a child being added meanwhile is placed by addChild.
        std::scoped_lock listing(listingMutex());
        std::scoped_lock lock(childrenMutex);
        {
            std::scoped_lock location(locationMutex);
            oldNativePath = nativePath;
            path = newPath;
            nativePath = newNativePath;
            name = Fs::getFileNameFromPath(newPath);
            parent = newParent;
        }
        if (childrenLoaded.load()) {
            for (auto& slot : children) {
                listed.push_back(slot.value);
            }
        }
    }
    std::shared_ptr<FsNode> self = shared_from_this();
    for (const std::shared_ptr<FsNode>& child : listed) {
        BString childPath = newPath.endsWith('/') ? newPath + child->getName() : newPath + "/" + child->getName();
        // Only a host path in this folder's host folder moves with it: a mount below keeps its own.
        BString childNative = child->getNativePath();
        if (!childNative.isEmpty() && !newNativePath.isEmpty() && Fs::getNativeParentPath(childNative) == oldNativePath) {
            childNative = newNativePath.stringByApppendingPath(Fs::getFileNameFromNativePath(childNative));
        }
        child->movedTo(childPath, childNative, self);
    }
}
