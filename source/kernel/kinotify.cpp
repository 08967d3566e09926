// inotify: watches on directories and the events the file operations report.

#include "kernel/kinotify.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "io/fs.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/fileutil.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 IN_MOVED_FROM = 0x40;
constexpr U32 IN_MOVED_TO = 0x80;
constexpr U32 IN_ISDIR = 0x40000000;
constexpr U32 IN_ONLYDIR = 0x1000000;
constexpr U32 IN_DONT_FOLLOW = 0x2000000;
constexpr U32 IN_MASK_ADD = 0x20000000;
constexpr U32 IN_CLOEXEC = 0x80000;
constexpr U32 IN_NONBLOCK = 0x800;
// The low twelve bits name kinds of event; the flag constants above from IN_NONBLOCK up, apart
// from that one, lie outside them and never select an event by themselves.
constexpr U32 EVENT_BITS = 0xFFF;
// Bytes before the name in a queued event: wd, mask, cookie and name length, four U32 values in
// that order. take() finds the length at offset 12.
constexpr U32 EVENT_HEADER = 16;
constexpr S32 K_ENOTDIR = 20;

// Recursive because the destructor locks it too: a thread that already holds it may drop an
// object's last reference without deadlocking.
std::recursive_mutex& gInotifyMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Guarded by gInotifyMutex.
std::vector<std::weak_ptr<KInotifyObject>>& gInotifyObjects() {
    // Weak references, so that the registry never keeps an inotify object alive after its
    // descriptors are gone.
    static std::vector<std::weak_ptr<KInotifyObject>> objects;
    return objects;
}

std::atomic<U32> gNextInotifyCookie{1};

// Takes a snapshot of strong references, pruning dead entries on the way. The registry mutex is
// released on return, so callers take each object's own mutex without holding it, and no object
// can vanish while they work through the list.
std::vector<std::shared_ptr<KInotifyObject>> liveObjects() {
    std::vector<std::shared_ptr<KInotifyObject>> live;
    std::scoped_lock lock(gInotifyMutex());
    auto& objects = gInotifyObjects();
    std::erase_if(objects, [](const auto& entry) { return entry.expired(); });
    for (const auto& entry : objects) {
        if (auto object = entry.lock()) {
            live.push_back(std::move(object));
        }
    }
    return live;
}

// Lowest byte first, as the guest reads it: 0x40000002 is queued as 02 00 00 40. take() decodes
// the length the same way.
void appendU32(std::deque<U8>& queue, U32 value) {
    for (int i = 0; i < 4; i++) {
        queue.push_back(static_cast<U8>(value >> (8 * i)));
    }
}

}  // namespace

KInotifyObject::KInotifyObject()
    : KWaitableObject(KTYPE_INOTIFY, "KInotifyObject::lockCond"),
      creationTime(KSystem::getSystemTimeAsMicroSeconds() / 1000000) {}

KInotifyObject::~KInotifyObject() {
    std::scoped_lock lock(gInotifyMutex());
    std::erase_if(gInotifyObjects(), [](const auto& entry) { return entry.expired(); });
}

// Flags other than the two accepted ones are refused before anything is allocated. The object
// joins the registry only once it has a descriptor, so a failed allocation leaves no entry behind.
S32 KInotifyObject::create(KThread* thread, U32 flags) {
    if (flags & ~(IN_CLOEXEC | IN_NONBLOCK)) {
        return -K_EINVAL;
    }
    auto object = std::make_shared<KInotifyObject>();
    object->blocking = !(flags & IN_NONBLOCK);
    S32 handle = thread->process->allocFileDescriptorHandle(object, flags & IN_NONBLOCK, (flags & IN_CLOEXEC) ? 1 : 0);
    if (handle < 0) {
        return handle;
    }
    std::scoped_lock lock(gInotifyMutex());
    gInotifyObjects().push_back(object);
    return handle;
}

S32 KInotifyObject::addWatch(KThread* thread, S32 fd, const BString& path, U32 mask) {
    std::shared_ptr<KInotifyObject> object;
    if (S32 found = lookUpObject(thread, fd, KTYPE_INOTIFY, object)) {
        return found;
    }
    return object->addWatch(thread->process.get(), path, mask);
}

S32 KInotifyObject::removeWatch(KThread* thread, S32 fd, S32 wd) {
    std::shared_ptr<KInotifyObject> object;
    if (S32 found = lookUpObject(thread, fd, KTYPE_INOTIFY, object)) {
        return found;
    }
    return object->removeWatch(wd);
}

// Resolves the path first and takes the object's mutex only for the watch list. A mask must select
// at least one event kind; flags alone give -K_EINVAL.
S32 KInotifyObject::addWatch(KProcess* process, const BString& path, U32 mask) {
    if (!(mask & EVENT_BITS)) {
        return -K_EINVAL;
    }
    FsPathLookupOptions options;
    options.followLastLink = !(mask & IN_DONT_FOLLOW);
    FsPathResult resolved = Fs::resolvePath(process->getCurrentDirectory(), path, options);
    if (resolved.error) {
        // The error may come with either sign; the guest has to get it negative.
        return resolved.error < 0 ? resolved.error : -resolved.error;
    }
    if (!resolved.node) {
        return -K_ENOENT;
    }
    if ((mask & IN_ONLYDIR) && !resolved.node->isDirectory) {
        return -K_ENOTDIR;
    }
    std::scoped_lock lock(lockCond->mutex);
    // One node has one watch: adding it again, even through another path, keeps its descriptor.
    // The new mask replaces the old one unless IN_MASK_ADD asks for the union: 0x2 followed by
    // 0x100 leaves 0x100 without the flag, and both bits with it.
    for (Watch& watch : watches) {
        if (watch.node == resolved.node) {
            watch.mask = (mask & IN_MASK_ADD) ? watch.mask | mask : mask;
            return watch.wd;
        }
    }
    watches.push_back({nextWd, resolved.node->getPath(), resolved.node, mask});
    // Descriptors only count upwards, so one freed by removeWatch() is not handed to a later watch
    // while old events may still carry it.
    return nextWd++;
}

S32 KInotifyObject::removeWatch(S32 wd) {
    std::scoped_lock lock(lockCond->mutex);
    for (auto it = watches.begin(); it != watches.end(); ++it) {
        if (it->wd == wd) {
            watches.erase(it);
            return 0;
        }
    }
    return -K_EINVAL;
}

// Splits the path into directory and entry name, because watches are matched on the directory. The
// node is looked up once for all objects, and not at all when no inotify object exists. Cookie 0
// marks an event that has no partner.
void KInotifyObject::notifyPath(const BString& path, U32 mask) {
    BString directory = Fs::getParentPath(path);
    BString name = Fs::getFileNameFromPath(path);
    std::vector<std::shared_ptr<KInotifyObject>> live = liveObjects();
    if (live.empty()) {
        return;
    }
    std::shared_ptr<FsNode> directoryNode = Fs::getNodeFromLocalPath(BString::empty, directory, true);
    for (const auto& object : live) {
        object->queueEvent(directory, directoryNode, name, mask, 0);
    }
}

void KInotifyObject::notifyMove(const BString& oldPath, const BString& newPath, bool isDirectory) {
    std::vector<std::shared_ptr<KInotifyObject>> live = liveObjects();
    if (live.empty()) {
        return;
    }
    U32 cookie;
    // The counter can wrap, and 0 stands for no cookie, so that value is passed over.
    do {
        cookie = gNextInotifyCookie.fetch_add(1);
    } while (cookie == 0);
    U32 directoryFlag = isDirectory ? IN_ISDIR : 0;
    BString oldDirectory = Fs::getParentPath(oldPath);
    BString newDirectory = Fs::getParentPath(newPath);
    std::shared_ptr<FsNode> oldNode = Fs::getNodeFromLocalPath(BString::empty, oldDirectory, true);
    std::shared_ptr<FsNode> newNode = Fs::getNodeFromLocalPath(BString::empty, newDirectory, true);
    for (const auto& object : live) {
        // The old name is queued before the new one on each object, so a reader that watches both
        // directories meets the pair in that order.
        object->queueEvent(oldDirectory, oldNode, Fs::getFileNameFromPath(oldPath), IN_MOVED_FROM | directoryFlag,
                           cookie);
        object->queueEvent(newDirectory, newNode, Fs::getFileNameFromPath(newPath), IN_MOVED_TO | directoryFlag,
                           cookie);
    }
}

// Appends one event for each matching watch, then wakes readers and signals the async owner once
// for the whole batch.
void KInotifyObject::queueEvent(const BString& directory, const std::shared_ptr<FsNode>& directoryNode,
                                const BString& name, U32 mask, U32 cookie) {
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    bool appended = false;
    for (const Watch& watch : watches) {
        // Path or node may match: the node catches a directory watched under another path, and the
        // path still works when the directory's node could not be found.
        bool sameDirectory = watch.path == directory || (directoryNode && watch.node == directoryNode);
        if (!sameDirectory || !(mask & EVENT_BITS & watch.mask)) {
            continue;
        }
        U32 nameLength = static_cast<U32>(name.length());
        // Rounds up to a multiple of 4 with at least one terminating zero: a name of 5 bytes takes
        // 8, one of 4 also takes 8, and an empty name takes none.
        U32 len = nameLength ? (nameLength / 4 + 1) * 4 : 0;
        appendU32(events, static_cast<U32>(watch.wd));
        appendU32(events, mask);
        appendU32(events, cookie);
        appendU32(events, len);
        events.insert(events.end(), name.c_str(), name.c_str() + nameLength);
        events.insert(events.end(), len - nameLength, 0);
        appended = true;
    }
    if (!appended) {
        return;
    }
    queued = static_cast<U32>(events.size());
    wake();
    // The owner is copied under the mutex and signalled after it is released, so the signal path
    // never runs with this object's mutex held.
    KAsyncOwner owner = async;
    lock.unlock();
    owner.signalInput();
}

void KInotifyObject::setAsync(bool on) {
    std::scoped_lock lock(lockCond->mutex);
    async.set(on, false);
}

bool KInotifyObject::isAsync() {
    std::scoped_lock lock(lockCond->mutex);
    return async.ownedByRunningProcess();
}

bool KInotifyObject::isReadReady() {
    // Reads the atomic copy of the queue's size, so readiness checks need no mutex. Whoever
    // changes events must update queued before unlocking.
    return queued.load() != 0;
}

S32 KInotifyObject::take(std::vector<U8>& bytes, U32 size) {
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    // Checked again after each wake-up, since another reader may have emptied the queue first. A
    // nonzero result of the wait ends the read with that value.
    while (events.empty()) {
        if (!blocking) {
            return -K_EAGAIN;
        }
        if (S32 woken = waitOnce(lock)) {
            return woken;
        }
    }
    // Whole events only.
    size_t fits = 0;
    // Adds up whole events while they fit. With two events of 24 bytes queued and a size of 40,
    // the first ends at 24 and the second at 48, so 24 bytes are taken.
    while (fits + EVENT_HEADER <= events.size()) {
        U32 len = 0;
        for (int i = 0; i < 4; i++) {
            len |= static_cast<U32>(events[fits + 12 + i]) << (8 * i);
        }
        size_t next = fits + EVENT_HEADER + len;
        if (next > size || next > events.size()) {
            break;
        }
        fits = next;
    }
    // Not even the first event fits. It stays queued, so a retry with a larger buffer still gets
    // it.
    if (!fits) {
        return -K_EINVAL;
    }
    bytes.assign(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(fits));
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(fits));
    queued = static_cast<U32>(events.size());
    return static_cast<S32>(fits);
}

U32 KInotifyObject::read(KThread* thread, U32 buffer, U32 len) {
    // Tested before take(), which removes events from the queue: a bad buffer found afterwards
    // would lose them.
    if (!thread->memory->canWrite(buffer, len)) {
        return static_cast<U32>(-K_EFAULT);
    }
    std::vector<U8> bytes;
    S32 result = take(bytes, len);
    if (result > 0) {
        thread->memory->memcpy(buffer, bytes.data(), static_cast<U32>(bytes.size()));
    }
    return static_cast<U32>(result);
}

U32 KInotifyObject::readNative(U8* buffer, U32 len) {
    std::vector<U8> bytes;
    S32 result = take(bytes, len);
    if (result > 0) {
        memcpy(buffer, bytes.data(), bytes.size());
    }
    return static_cast<U32>(result);
}

U32 KInotifyObject::stat(KProcess* process, U32 address, bool is64) {
    // creationTime is in seconds, the stat writer is given milliseconds; all three times are the
    // creation time.
    U64 millies = creationTime * 1000;
    KSystem::writeStat(process, BString::empty, address, is64, 1, 0, 0xC180, 0, 0, 4096, 0, millies, 0, millies, 0,
                       millies, 0, 1);
    return 0;
}
