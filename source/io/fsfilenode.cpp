#include "io/fsfilenode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "io/fs.h"
#include "io/fsfileopennode.h"
#include "io/fsopenflags.h"
#include "kernel/kerrno.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/mappedfilecache.h"
#include "util/log.h"

namespace {

const char* const hardLinkTag = "zembrel-hardlink-v1";

U32 callingUserId() {
    KThread* thread = KThread::runningThread;
    return thread && thread->process ? thread->process->uid : 0;
}

int hostAccessFlags(U32 flags) {
    switch (flags & 3) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    default: return O_RDWR;
    }
}

// The id (as written) and data path a hard-link metadata file names; false when the file cannot
// be read or is not one.
bool readHardLinkFields(const BString& metadataPath, BString& idText, BString& backingPath) {
    U8 buffer[4096];
    U32 read = Fs::readNativeFile(metadataPath, buffer, sizeof(buffer));
    std::vector<BString> lines;
    BString::copy(reinterpret_cast<const char*>(buffer), static_cast<int>(read)).split('\n', lines);
    if (lines.size() < 3 || lines[0].trim() != hardLinkTag) {
        return false;
    }
    idText = lines[1].trim();
    backingPath = lines[2].trim();
    return true;
}

bool writeHardLinkFields(const BString& metadataPath, const BString& idText, const BString& backingPath) {
    BString text = BString::copy(hardLinkTag) + "\n" + idText + "\n" + backingPath + "\n";
    return Fs::writeNativeFile(metadataPath, reinterpret_cast<const U8*>(text.c_str()), static_cast<U32>(text.length()));
}

// The path is one of the folders or lies beneath one: "/bin" holds "/bin/ls" but not "/binx".
bool isWithinAny(const BString& path, std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
        if (path.startsWith(folder) && (path.length() == static_cast<int>(strlen(folder)) ||
                                        path.charAt(static_cast<int>(strlen(folder))) == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

FsFileNode::FsFileNode(U32 id, U32 rdev, const BString& path, const BString& link,
                       const BString& nativePath, bool isDirectory, const std::shared_ptr<FsNode>& parent)
    : FsNode(FsNode::File, id, rdev, path, link, nativePath, isDirectory, parent) {}

// The effective values: a hard-linked name's come from the state all its names share. The
// state is read once per use, since the link call can attach it at any time.
FsTimeOverride& FsFileNode::effectiveAccessed(const std::shared_ptr<FsHardLinkState>& state) {
    return state ? state->accessedOverride : accessedOverride;
}

FsTimeOverride& FsFileNode::effectiveModified(const std::shared_ptr<FsHardLinkState>& state) {
    return state ? state->modifiedOverride : modifiedOverride;
}

U32 FsFileNode::effectiveExplicitMode() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    return state ? state->mode.load() : modeOverride.load();
}

BString FsFileNode::getNativePathForData() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    return state ? state->getBackingPath() : getNativePath();
}

U32 FsFileNode::getId() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    return state ? state->id : id;
}

U32 FsFileNode::getHardLinkCount() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    if (!state) {
        return hardLinkCount;
    }
    countAllNames(state);
    return state->linkCount.load();
}

void FsFileNode::clearModifiedTimeOverride() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    effectiveModified(state).set = false;
}

void FsFileNode::ensureParentsExist() {
    // The place is read under the lock, so a folder being renamed is made under its new name,
    // not again under the old one.
    FsTreeLock::Making making;
    std::shared_ptr<FsNode> owner = getParent();
    if (owner && owner->type == FsNode::File) {
        Fs::makeLocalDirs(Fs::getParentPath(getPath()));
    }
}

bool FsFileNode::modeRefuses(U32 flags) {
    U32 explicitMode = effectiveExplicitMode();
    if (!explicitMode || isDirectory) {
        return false;
    }
    if ((flags & 3) == 0) {
        return !(explicitMode & 0400);
    }
    // Writing is refused only to a file whose data exists: one being made opens as it was asked.
    return Fs::doesNativePathExist(getNativePathForData()) && !(explicitMode & 0200);
}

FsOpenNode* FsFileNode::open(U32 flags) {
    if (isDirectory) {
        std::shared_ptr<FsNode> self = Fs::getNodeFromLocalPath(BString(), getPath(), true);
        if (!self) {
            errno = ENOENT;
            return nullptr;
        }
        return new FsDirOpenNode(self, flags);
    }
    BString dataPath = getNativePathForData();
    if ((flags & 3) != 0 && !Fs::doesNativePathExist(Fs::getNativeParentPath(dataPath))) {
        ensureParentsExist();
        dataPath = getNativePathForData();
    }
    int hostFlags = hostAccessFlags(flags);
    if (flags & K_O_CREAT) hostFlags |= O_CREAT;
    if (flags & K_O_EXCL) hostFlags |= O_EXCL;
    if (flags & K_O_TRUNC) hostFlags |= O_TRUNC;
    if (flags & K_O_APPEND) hostFlags |= O_APPEND;
    int handle;
    if (flags & K_O_TRUNC) {
        std::scoped_lock lock(identity->mutex);
        handle = Fs::nativeOpen(dataPath, hostFlags, 0666);
        if (handle >= 0) {
            clearModifiedTimeOverride();
            if (std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(identity)) {
                cache->setLength(0);
            }
        }
    } else {
        handle = Fs::nativeOpen(dataPath, hostFlags, 0666);
    }
    if (handle < 0) {
        return nullptr;
    }
    return new FsFileOpenNode(std::static_pointer_cast<FsFileNode>(shared_from_this()), flags, handle);
}

U32 FsFileNode::modeFromPath() {
    BString path = getPath();
    U32 mode = isDirectory ? 040000 : 0100000;
    if (path == "/etc/sudoers") {
        return mode | 0440;
    }
    if (nonExecFileFullPaths.count(path)) {
        mode |= 0400;
    } else if (isWithinAny(path, {"/usr/local/bin", "/usr/bin", "/bin", "/opt/wine/bin"})) {
        mode |= 0511;
    } else {
        mode |= 0500;
    }
    // /dev/shm is where POSIX semaphores and shared memory live, writable by everyone as on
    // Linux. "/tmp/.wine" stays a prefix of names: it covers Wine's per-user server folders
    // "/tmp/.wine-<uid>", which only their owner may write. A host folder mounted as a Wine
    // drive ("/mnt/drive_" and its letter) is the user's own, as its host owner is.
    if (callingUserId() == 0 || isWithinAny(path, {"/tmp", "/var", "/home", "/files", "/dev/shm"}) ||
        path.startsWith("/mnt/drive_")) {
        mode |= path.startsWith("/tmp/.wine") ? 0200 : 0222;
    }
    return mode;
}

U32 FsFileNode::getMode() {
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    U32 explicitMode = state && state->mode ? state->mode.load() : modeOverride.load();
    return explicitMode ? explicitMode : modeFromPath();
}

U32 FsFileNode::setMode(U32 mode) {
    U32 value = (isDirectory ? 040000 : 0100000) | (mode & 07777);
    if (std::shared_ptr<FsHardLinkState> state = getHardLinkState()) {
        state->mode = value;
    } else {
        modeOverride = value;
    }
    return 0;
}

U32 FsFileNode::getType(bool checkForLink) {
    if (isDirectory) {
        return 4;
    }
    if (checkForLink && isLink()) {
        return 10;
    }
    return 8;
}

void FsFileNode::statFromHost(bool statOk, const struct stat& st, FsNodeStat& stat) {
    stat.mode = getMode();
    stat.id = getId();
    stat.hardLinkCount = getHardLinkCount();
    if (isDirectory) {
        stat.size = 4096;
    } else {
        stat.size = statOk ? st.st_size : 0;
    }
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    FsTimeOverride& modified = effectiveModified(state);
    if (modified.set) {
        stat.modifiedMs = static_cast<U64>(modified.seconds) * 1000 + modified.nanoseconds / 1000000;
        stat.modifiedNs = modified.nanoseconds;
    } else if (statOk) {
        const struct timespec& t = st.st_mtim.tv_sec ? st.st_mtim : st.st_ctim;
        stat.modifiedMs = static_cast<U64>(t.tv_sec) * 1000;
        stat.modifiedNs = static_cast<U32>(t.tv_nsec);
    } else {
        stat.modifiedMs = 0;
        stat.modifiedNs = 0;
    }
    FsTimeOverride& accessed = effectiveAccessed(state);
    if (accessed.set) {
        stat.accessedMs = static_cast<U64>(accessed.seconds) * 1000 + accessed.nanoseconds / 1000000;
        stat.accessedNs = accessed.nanoseconds;
    } else if (statOk) {
        stat.accessedMs = static_cast<U64>(st.st_atim.tv_sec) * 1000;
        stat.accessedNs = static_cast<U32>(st.st_atim.tv_nsec);
    } else {
        stat.accessedMs = 0;
        stat.accessedNs = 0;
    }
    stat.statusChangedMs = stat.modifiedMs;
    stat.statusChangedNs = stat.modifiedNs;
}

void FsFileNode::getStat(FsNodeStat& stat) {
    struct stat st = {};
    bool ok = Fs::nativeStat(getNativePathForData(), &st) == 0;
    statFromHost(ok, st, stat);
}

FsNodeStat FsFileNode::statNow() {
    FsNodeStat stat;
    getStat(stat);
    return stat;
}

U64 FsFileNode::lastModified() {
    return statNow().modifiedMs;
}

U32 FsFileNode::lastModifiedNano() {
    return statNow().modifiedNs;
}

U64 FsFileNode::lastAccessed() {
    return statNow().accessedMs;
}

U32 FsFileNode::lastAccessedNano() {
    return statNow().accessedNs;
}

S64 FsFileNode::length() {
    if (isDirectory) {
        return 4096;
    }
    struct stat st;
    return Fs::nativeStat(getNativePathForData(), &st) == 0 ? st.st_size : 0;
}

U32 FsFileNode::setTimes(U64 accessSeconds, U32 accessNanos, U64 modifiedSeconds, U32 modifiedNanos) {
    BString dataPath = getNativePathForData();
    S64 hostAccess;
    S64 hostModified;
    struct stat st;
    if (Fs::nativeStat(dataPath, &st) == 0) {
        hostAccess = st.st_atim.tv_sec;
        hostModified = st.st_mtim.tv_sec;
    } else {
        hostAccess = static_cast<S64>(lastAccessed() / 1000);
        hostModified = static_cast<S64>(lastModified() / 1000);
    }
    bool keepAccess = accessNanos == K_UTIME_OMIT;
    bool keepModified = modifiedNanos == K_UTIME_OMIT;
    if (keepAccess && keepModified) {
        return 0;
    }
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    if (!keepAccess) {
        effectiveAccessed(state) = {true, static_cast<S64>(accessSeconds), accessNanos};
        hostAccess = static_cast<S64>(accessSeconds);
    }
    if (!keepModified) {
        effectiveModified(state) = {true, static_cast<S64>(modifiedSeconds), modifiedNanos};
        hostModified = static_cast<S64>(modifiedSeconds);
    }
    Fs::nativeSetTimes(dataPath, hostAccess, hostModified);
    return 0;
}

BString FsFileNode::getLink() {
    return link;
}

// The node a rename replaced leaves the tree. When its host files are not the ones the host
// rename just overwrote (a link file, a hard-link name), they are removed the usual way, so a
// hard-linked target gives up only its own name. A hard-link name's host path is the one the
// rename wrote, yet what names it is its metadata beside that path, and its data's count.
void FsFileNode::dropReplaced(const std::shared_ptr<FsNode>& existing, const BString& newNativePath) {
    if (!existing) {
        return;
    }
    bool hardLinked = existing->type == FsNode::File && static_cast<FsFileNode*>(existing.get())->getHardLinkState();
    if ((existing->getNativePath() != newNativePath || hardLinked) && !existing->isDirectory) {
        existing->remove();
    } else {
        existing->removeNodeFromParent();
    }
}

template <typename F> void FsFileNode::withEntriesClosed(F&& move) {
    std::vector<std::pair<FsOpenNode*, S64>> closed;
    openNodes.for_each([&](KListNode<FsOpenNode*>* entry) {
        FsOpenNode* openNode = entry->data;
        if (openNode->isOpen()) {
            closed.push_back({openNode, openNode->getFilePointer()});
            openNode->close();
        }
    });
    move();
    for (auto& [openNode, position] : closed) {
        openNode->reopen();
        if (openNode->isOpen()) {
            openNode->seek(position);
        }
    }
}

bool FsFileNode::remove() {
    FsTreeLock::Making making;  // parking the data makes a folder, so the tree lock comes first
    std::scoped_lock lock(openNodesMutex);
    if (std::shared_ptr<FsHardLinkState> state = getHardLinkState()) {
        // Counted before this name's metadata goes, so the count includes it.
        countAllNames(state);
        Fs::deleteNativeFile(getNativePath() + ".hardlink");
        U32 count = state->linkCount.load();
        while (count >= 2 && !state->linkCount.compare_exchange_weak(count, count - 1)) {
        }
        if (count >= 2) {
            // Another name still uses the data.
            removeNodeFromParent();
            return true;
        }
    }
    BString dataPath = getNativePathForData();
    if (!Fs::doesNativePathExist(dataPath)) {
        removeNodeFromParent();
        return true;
    }
    unlinkXAttrSidecars(dataPath);
    if (Fs::nativeUnlink(dataPath) == 0) {
        removeNodeFromParent();
        return true;
    }
    if (!openNodes.first) {
        return false;
    }
    // The host would not let go of the file while it is open: park it under /tmp/del, where
    // the open entries go on using it until the next start clears the folder.
    withEntriesClosed([&]() {
        BString tmpPath = getNativeTmpPath();
        if (Fs::nativeRename(dataPath, tmpPath) != 0) {
            kwarn_fmt("could not rename %s", dataPath.c_str());
        }
        setNativePath(tmpPath);
    });
    removeNodeFromParent();
    return true;
}

U32 FsFileNode::removeDir() {
    if (!isDirectory || isLink()) {
        return static_cast<U32>(-20);
    }
    if (getChildCount()) {
        return static_cast<U32>(-39);
    }
    BString folder = getNativePath();
    if (Fs::doesNativePathExist(folder) && Fs::nativeRmdir(folder) != 0) {
        if (errno != ENOTEMPTY) {
            return guestErrorFor(errno);
        }
        // What keeps the host folder may be only the data of files whose names lie elsewhere.
        FsTreeLock::Moving moving;
        folder = getNativePath();
        if (getChildCount() || !moveOutHardLinkData(folder)) {
            return static_cast<U32>(-39);
        }
        if (Fs::nativeRmdir(folder) != 0) {
            return guestErrorFor(errno);
        }
    }
    unlinkXAttrSidecars(getNativePathForData());
    removeNodeFromParent();
    return 0;
}

U32 FsFileNode::rename(const BString& newPath) {
    std::shared_ptr<FsNode> self = shared_from_this();
    // One rename at a time in the whole tree, as Linux moves across folders one at a time: a
    // move rewrites the places of everything below the folder it moves, which must not be
    // moved elsewhere meanwhile, nor have entries made in it from its old place.
    FsTreeLock::Moving moving;
    std::scoped_lock lock(openNodesMutex);
    std::shared_ptr<FsNode> newParent = Fs::getNodeFromLocalPath(BString(), Fs::getParentPath(newPath), true);
    if (!newParent) {
        return static_cast<U32>(-2);
    }
    std::shared_ptr<FsHardLinkState> hardLinkState = getHardLinkState();
    if (newParent->type != FsNode::File || newParent->getNativePath().isEmpty()) {
        // /proc, /sys and other folders without a host side are file systems of their own.
        return static_cast<U32>(-K_EXDEV);
    }
    BString newNativePath = Fs::getNativePathFromParentAndLocalFilename(newParent, Fs::getFileNameFromPath(newPath));
    // A hard-linked name moves only its metadata: in another root or mount it would name data
    // the next start refuses to follow, so it stays where it is, as across Linux mounts.
    if (hardLinkState && Fs::nativeRootOf(newNativePath) != Fs::nativeRootOf(hardLinkState->getBackingPath())) {
        return static_cast<U32>(-K_EXDEV);
    }
    std::shared_ptr<FsNode> existing = Fs::getNodeFromLocalPath(BString(), newPath, false);
    if (existing == self) {
        return 0;
    }
    if (existing) {
        if (existing->isDirectory != isDirectory) {
            return static_cast<U32>(existing->isDirectory ? -21 : -20);
        }
        if (isDirectory && existing->getChildCount()) {
            return static_cast<U32>(-39);
        }
    }
    if (hardLinkState) {
        // Only this name's metadata moves, so a target in the way is removed the usual way.
        if (existing && existing->isDirectory) {
            if (U32 error = existing->removeDir()) {
                return error;
            }
        } else if (existing) {
            existing->remove();
        }
        BString oldMeta = getNativePath() + ".hardlink";
        if (Fs::doesNativePathExist(oldMeta)) {
            if (Fs::nativeRename(oldMeta, newNativePath + ".hardlink") != 0) {
                return guestErrorFor(errno);
            }
        } else if (!writeHardLinkMetadata(newNativePath, hardLinkState)) {
            return static_cast<U32>(-5);
        }
        removeNodeFromParent();
        movedTo(newPath, newNativePath, newParent);
        newParent->addChild(self);
        openNodes.for_each([&](KListNode<FsOpenNode*>* entry) { entry->data->setOpenedPath(newPath); });
        return 0;
    }
    if (isLink()) {
        newNativePath += ".link";
    }
    if (!existing && Fs::doesNativePathExist(newNativePath)) {
        // The host name belongs to no guest node (another case, say): keep it and take a new one.
        newNativePath += ".mixed";
    }
    if (existing && existing->isDirectory) {
        // The host folder in the way may still hold the data of files whose names lie elsewhere.
        moveOutHardLinkData(existing->getNativePath());
    }
    // Open entries keep their host descriptors: a host rename leaves them on the same file, and
    // closing them here would pull the descriptor from under a thread reading through it.
    BString oldNativePath = getNativePath();
    int error = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        // The host rename replaces an existing target atomically: it is never removed first.
        if (Fs::nativeRename(oldNativePath, newNativePath) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error == EXDEV || error == EACCES || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR ||
            error == ENOENT || attempt == 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (error) {
        return guestErrorFor(error);
    }
    if (existing) {
        unlinkXAttrSidecars(newNativePath);
    }
    renameXAttrSidecars(oldNativePath, newNativePath);
    dropReplaced(existing, newNativePath);
    removeNodeFromParent();
    movedTo(newPath, newNativePath, newParent);
    newParent->addChild(self);
    if (isDirectory) {
        relocateHardLinkData(oldNativePath, newNativePath);
    }
    openNodes.for_each([&](KListNode<FsOpenNode*>* entry) { entry->data->setOpenedPath(newPath); });
    return 0;
}

void FsFileNode::getTmpPath(BString& nativeResult, BString& localResult) {
    static std::recursive_mutex mutex;
    static U32 nextTmpId = 0;
    FsTreeLock::Making making;  // before the name lock, as every maker takes them
    std::scoped_lock lock(mutex);
    Fs::makeLocalDirs(BString::copy("/tmp/del"));
    std::shared_ptr<FsNode> dir = Fs::getNodeFromLocalPath(BString(), BString::copy("/tmp/del"), true);
    if (!dir) {
        return;
    }
    while (nextTmpId < 100000000) {
        BString name = BString::copy("del") + BString::valueOf(nextTmpId) + ".tmp";
        BString hostPath = Fs::getNativePathFromParentAndLocalFilename(dir, name);
        if (!Fs::doesNativePathExist(hostPath)) {
            nativeResult = hostPath;
            localResult = BString::copy("/tmp/del/") + name;
            return;
        }
        nextTmpId++;
    }
}

BString FsFileNode::getNativeTmpPath() {
    BString nativeResult;
    BString localResult;
    getTmpPath(nativeResult, localResult);
    return nativeResult;
}

BString FsFileNode::getLocalTmpPath() {
    BString nativeResult;
    BString localResult;
    getTmpPath(nativeResult, localResult);
    return localResult;
}

// Hard links.

namespace {

std::recursive_mutex hardLinkMutex;
std::map<BString, std::weak_ptr<FsHardLinkState>> hardLinkStatesByNativePath;  // guarded by hardLinkMutex

}  // namespace

std::shared_ptr<FsHardLinkState> FsFileNode::createHardLinkState(U32 stateId, const BString& backingPath,
                                                                 U32 linkCount, U32 mode) {
    std::scoped_lock lock(hardLinkMutex);
    std::weak_ptr<FsHardLinkState>& entry = hardLinkStatesByNativePath[backingPath];
    if (std::shared_ptr<FsHardLinkState> live = entry.lock()) {
        if (live->linkCount < linkCount) {
            live->linkCount = linkCount;
        }
        if (!live->mode && mode) {
            live->mode = mode;
        }
        return live;
    }
    auto state = std::make_shared<FsHardLinkState>(stateId, backingPath, linkCount, mode);
    entry = state;
    return state;
}

void FsFileNode::setHardLinkState(const std::shared_ptr<FsHardLinkState>& state) {
    if (state) {
        // Only a name that is not in the tree yet takes the file's identity: its own is the
        // file's when it is the first name.
        std::shared_ptr<FsFileIdentity> adopted = state->adoptIdentity(identity);
        if (adopted != identity) {
            identity = adopted;
        }
    }
    {
        std::scoped_lock lock(locationMutex);
        hardLinkState = state;
    }
    if (state) {
        state->addName(weak_from_this());
    }
    U32 ownMode = modeOverride.load();
    if (state && !state->mode && ownMode) {
        state->mode = ownMode;
    }
}

std::shared_ptr<FsHardLinkState> FsFileNode::getHardLinkState() {
    std::scoped_lock lock(locationMutex);
    return hardLinkState;
}

U32 FsFileNode::convertToHardLinkBacking(const std::shared_ptr<FsHardLinkState>& state) {
    if (!state) {
        return static_cast<U32>(-5);
    }
    FsTreeLock::Moving moving;
    std::scoped_lock lock(openNodesMutex);
    if (getHardLinkState()) {
        return 0;
    }
    // Open entries keep their host descriptors, which the host rename leaves on the same file.
    BString ownPath = getNativePath();
    if (Fs::nativeRename(ownPath, state->getBackingPath()) != 0) {
        return guestErrorFor(errno);
    }
    renameXAttrSidecars(ownPath, state->getBackingPath());
    setHardLinkState(state);
    return 0;
}

bool FsFileNode::writeHardLinkMetadata(const BString& hostPath, const std::shared_ptr<FsHardLinkState>& state) {
    if (!state) {
        return false;
    }
    return writeHardLinkFields(hostPath + ".hardlink", BString::valueOf(state->id), state->getBackingPath());
}

std::shared_ptr<FsHardLinkState> FsFileNode::readHardLinkMetadata(const BString& metadataPath) {
    BString idText;
    BString backingPath;
    if (!readHardLinkFields(metadataPath, idText, backingPath)) {
        return nullptr;
    }
    U32 stateId = static_cast<U32>(idText.toInt());
    if (!stateId || backingPath.isEmpty()) {
        return nullptr;
    }
    // The data file must lie in the same root or mount as the name, or a forged metadata file
    // could point the guest at any host file.
    BString root = Fs::nativeRootOf(metadataPath);
    if (root.isEmpty() || Fs::nativeRootOf(backingPath) != root || backingPath.contains("/../") ||
        backingPath.endsWith("/..") || !backingPath.endsWith(".hardlink-data")) {
        return nullptr;
    }
    return createHardLinkState(stateId, backingPath, 0, 0);
}

void FsFileNode::undoHardLinkBacking() {
    FsTreeLock::Moving moving;
    std::scoped_lock lock(openNodesMutex);
    std::shared_ptr<FsHardLinkState> state = getHardLinkState();
    if (!state || state->linkCount > 1) {
        return;
    }
    BString ownPath = getNativePath();
    if (Fs::nativeRename(state->getBackingPath(), ownPath) == 0) {
        renameXAttrSidecars(state->getBackingPath(), ownPath);
        std::scoped_lock location(locationMutex);
        hardLinkState = nullptr;
    }
}

BString FsHardLinkState::getBackingPath() const {
    std::scoped_lock lock(pathMutex);
    return backingPath;
}

void FsHardLinkState::setBackingPath(const BString& path) {
    std::scoped_lock lock(pathMutex);
    backingPath = path;
}

std::shared_ptr<FsFileIdentity> FsHardLinkState::adoptIdentity(const std::shared_ptr<FsFileIdentity>& nodeIdentity) {
    std::scoped_lock lock(pathMutex);
    if (!identity) {
        identity = nodeIdentity;
    }
    return identity;
}

void FsHardLinkState::addName(const std::weak_ptr<FsNode>& name) {
    std::scoped_lock lock(pathMutex);
    std::erase_if(names, [](const std::weak_ptr<FsNode>& entry) { return entry.expired(); });
    names.push_back(name);
}

std::vector<std::shared_ptr<FsNode>> FsHardLinkState::liveNames() {
    std::scoped_lock lock(pathMutex);
    std::vector<std::shared_ptr<FsNode>> live;
    for (const std::weak_ptr<FsNode>& entry : names) {
        if (std::shared_ptr<FsNode> name = entry.lock()) {
            live.push_back(std::move(name));
        }
    }
    return live;
}

namespace {

// A data path beneath oldFolder, moved to the same place beneath newFolder; empty otherwise.
BString relocated(const BString& dataPath, const BString& oldFolder, const BString& newFolder) {
    BString prefix = oldFolder.endsWith('/') ? oldFolder : oldFolder + "/";
    if (!dataPath.startsWith(prefix)) {
        return BString();
    }
    return newFolder.stringByApppendingPath(dataPath.substr(prefix.length()));
}

// Calls visit with the host path of every plain file beneath folder; host links are not followed.
template <typename Visit> void forEachHostFile(const BString& folder, Visit&& visit) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(std::string(folder.c_str()), error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code kindError;
        if (walk->is_regular_file(kindError) && !walk->is_symlink(kindError)) {
            visit(walk->path().string());
        }
    }
}

// Calls visit with the path, id text and data path of every hard-link metadata file beneath root.
template <typename Visit> void forEachHardLinkMetadata(const BString& root, Visit&& visit) {
    forEachHostFile(root, [&](const std::string& hostName) {
        if (!hostName.ends_with(".hardlink")) {
            return;
        }
        BString metadata = BString::copy(hostName.c_str(), static_cast<int>(hostName.size()));
        BString idText;
        BString backingPath;
        if (readHardLinkFields(metadata, idText, backingPath)) {
            visit(metadata, idText, backingPath);
        }
    });
}

bool holdsHardLinkData(const BString& folder) {
    bool found = false;
    forEachHostFile(folder, [&](const std::string& hostName) { found = found || hostName.ends_with(".hardlink-data"); });
    return found;
}

}  // namespace

void FsFileNode::relocateHardLinkData(const BString& oldFolder, const BString& newFolder) {
    std::vector<std::shared_ptr<FsHardLinkState>> moved;
    {
        std::scoped_lock lock(hardLinkMutex);
        std::vector<std::pair<BString, std::shared_ptr<FsHardLinkState>>> rekeyed;
        for (auto it = hardLinkStatesByNativePath.begin(); it != hardLinkStatesByNativePath.end();) {
            std::shared_ptr<FsHardLinkState> state = it->second.lock();
            BString newPath = state ? relocated(state->getBackingPath(), oldFolder, newFolder) : BString();
            if (newPath.isEmpty()) {
                ++it;
                continue;
            }
            state->setBackingPath(newPath);
            rekeyed.push_back({newPath, state});
            moved.push_back(state);
            it = hardLinkStatesByNativePath.erase(it);
        }
        for (auto& [path, state] : rekeyed) {
            hardLinkStatesByNativePath[path] = state;
        }
    }
    // Names listed in this run, wherever they are; a name already removed has no metadata left.
    for (const std::shared_ptr<FsHardLinkState>& state : moved) {
        for (const std::shared_ptr<FsNode>& name : state->liveNames()) {
            BString namePath = name->getNativePath();
            BString metadata = namePath + ".hardlink";
            if (Fs::doesNativePathExist(metadata) && !writeHardLinkMetadata(namePath, state)) {
                kwarn_fmt("could not update hard link file %s", metadata.c_str());
            }
        }
    }
    // Names never listed in this run still name the old data path. They can lie anywhere in the
    // same root or mount, so when the folder holds data files at all, that whole tree is read.
    if (!holdsHardLinkData(newFolder)) {
        return;
    }
    forEachHardLinkMetadata(Fs::nativeRootOf(newFolder), [&](const BString& metadata, const BString& idText,
                                                             const BString& backingPath) {
        BString newPath = relocated(backingPath, oldFolder, newFolder);
        if (newPath.isEmpty()) {
            return;
        }
        if (!writeHardLinkFields(metadata, idText, newPath)) {
            kwarn_fmt("could not update hard link file %s", metadata.c_str());
        }
    });
}

// A state read from a name's metadata knows none of the file's other names, which may lie in
// any folder of the same root or mount, listed or not: they are counted from their metadata when
// the count first matters. One reading of the root counts every such state in it.
void FsFileNode::countAllNames(const std::shared_ptr<FsHardLinkState>& state) {
    if (state->allNamesCounted) {
        return;
    }
    FsTreeLock::Making making;  // no link or rename writes metadata meanwhile
    std::scoped_lock lock(hardLinkMutex);
    if (state->allNamesCounted) {
        return;
    }
    BString root = Fs::nativeRootOf(state->getBackingPath());
    std::map<BString, U32> namesByData;
    forEachHardLinkMetadata(root, [&](const BString&, const BString&, const BString& backingPath) {
        namesByData[backingPath]++;
    });
    for (const auto& [dataPath, entry] : hardLinkStatesByNativePath) {
        std::shared_ptr<FsHardLinkState> live = entry.lock();
        if (!live || live->allNamesCounted || Fs::nativeRootOf(dataPath) != root) {
            continue;
        }
        auto found = namesByData.find(dataPath);
        live->linkCount = found == namesByData.end() ? 0 : found->second;
        live->allNamesCounted = true;
    }
}

BString FsFileNode::freeHardLinkDataPath(const BString& namePath, U32 id) {
    BString path = namePath + ".hardlink-data";
    for (U32 attempt = 0; Fs::doesNativePathExist(path); attempt++) {
        // Another file's data may already sit under this name: the id, then a count, tell them apart.
        path = namePath + "." + BString::valueOf(id);
        if (attempt) {
            path += BString::copy("-") + BString::valueOf(attempt);
        }
        path += ".hardlink-data";
    }
    return path;
}

// The host folder holds nothing the guest sees, yet may hold the data of files whose names all
// lie elsewhere now. Each such data file moves next to one of its names, and the metadata of
// every name, listed in this run or not, follows it. False, with nothing moved, when the folder
// holds anything else or data that no name in its root uses. Under FsTreeLock::Moving, so no
// link or rename adds a name meanwhile.
bool FsFileNode::moveOutHardLinkData(const BString& folder) {
    std::vector<FsNativeEntry> entries;
    if (!Fs::listNativeNodes(folder, entries)) {
        return false;
    }
    // For each data file, the metadata files naming it and the id they give.
    std::map<BString, std::vector<std::pair<BString, BString>>> namesByData;
    for (const FsNativeEntry& entry : entries) {
        const char* suffix = nullptr;
        if (entry.isDirectory || !Fs::hasReservedSuffix(entry.name, &suffix)) {
            return false;
        }
        BString stem = entry.name.substr(0, entry.name.length() - static_cast<int>(strlen(suffix)));
        if (!strcmp(suffix, ".hardlink-data")) {
            namesByData[folder.stringByApppendingPath(entry.name)];
        } else if (strncmp(suffix, ".user.", 6) != 0 || !stem.endsWith(".hardlink-data")) {
            // Only a data file's attribute sidecars go along with it.
            return false;
        }
    }
    if (namesByData.empty()) {
        return false;
    }
    forEachHardLinkMetadata(Fs::nativeRootOf(folder), [&](const BString& metadata, const BString& idText,
                                                          const BString& backingPath) {
        auto found = namesByData.find(backingPath);
        if (found != namesByData.end()) {
            found->second.push_back({metadata, idText});
        }
    });
    for (const auto& [dataPath, names] : namesByData) {
        if (names.empty()) {
            return false;
        }
    }
    for (const auto& [dataPath, names] : namesByData) {
        const auto& [firstMetadata, firstId] = names.front();
        BString firstName = firstMetadata.substr(0, firstMetadata.length() - 9);
        BString newPath = freeHardLinkDataPath(firstName, static_cast<U32>(firstId.toInt()));
        if (Fs::nativeRename(dataPath, newPath) != 0) {
            kwarn_fmt("could not move hard link data %s", dataPath.c_str());
            return false;
        }
        renameXAttrSidecars(dataPath, newPath);
        {
            std::scoped_lock lock(hardLinkMutex);
            auto live = hardLinkStatesByNativePath.find(dataPath);
            if (live != hardLinkStatesByNativePath.end()) {
                std::shared_ptr<FsHardLinkState> state = live->second.lock();
                hardLinkStatesByNativePath.erase(live);
                if (state) {
                    state->setBackingPath(newPath);
                    hardLinkStatesByNativePath[newPath] = state;
                }
            }
        }
        for (const auto& [metadata, idText] : names) {
            if (!writeHardLinkFields(metadata, idText, newPath)) {
                kwarn_fmt("could not update hard link file %s", metadata.c_str());
            }
        }
    }
    return true;
}
