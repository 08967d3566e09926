// The path calls: stat family, access, modes, working directory, folders, rename, unlink,
// links and times.

#include <chrono>
#include <optional>

#include "io/fsfilenode.h"
#include "io/fsopennode.h"
#include "kernel/kinotify.h"
#include "kernel/kstat.h"
#include "kernel/ksystem.h"
#include "kernel/syscalls/file.h"
#include "kernel/syscalls/fileutil.h"
#include "util/log.h"

namespace {

// Linux AT_ flag bits from the guest. The two link flags start from opposite defaults: the lookups
// here that test K_AT_SYMLINK_NOFOLLOW follow a last link unless it is set, while linkat follows
// one only when K_AT_SYMLINK_FOLLOW is set.
constexpr U32 K_AT_SYMLINK_NOFOLLOW = 0x100;
constexpr U32 K_AT_REMOVEDIR = 0x200;
constexpr U32 K_AT_SYMLINK_FOLLOW = 0x400;
constexpr U32 K_AT_EMPTY_PATH = 0x1000;

// The changes the path calls report to inotify watchers of the parent folder.
constexpr U32 K_IN_ATTRIB = 0x4;
// K_IN_CREATE and K_IN_DELETE are events, while K_IN_ISDIR is a qualifier that is or-ed in when
// the subject is a folder. A new folder is therefore reported as 0x40000100 and a removed one as
// 0x40000200.
constexpr U32 K_IN_CREATE = 0x100;
constexpr U32 K_IN_DELETE = 0x200;
constexpr U32 K_IN_ISDIR = 0x40000000;

// Common front of the path lookups: with follow false a link in the last place is returned as
// itself rather than as its target. The outcome is in the result's error field, which callers must
// test before they touch node.
FsPathResult resolve(const BString& directory, const BString& path, bool follow, bool allowEmpty = false) {
    FsPathLookupOptions options;
    options.followLastLink = follow;
    options.allowEmptyPath = allowEmpty;
    return Fs::resolvePath(directory, path, options);
}

// The directory of an ...at call that uses the dirfd only for relative paths.
U32 directoryForRelative(KProcess* process, S32 dirfd, const BString& path, BString& directory) {
    // An absolute path never looks at dirfd, so a closed or meaningless descriptor does no harm
    // there. An empty path does not start with a slash and so counts as relative: directory then
    // receives what dirfd itself stands for.
    if (path.startsWith('/')) {
        directory = BString();
        return 0;
    }
    return getCurrentDirectoryFromDirFD(process, dirfd, directory);
}

// faccessat, fchmodat and utimensat: the dirfd for relative paths, AT_SYMLINK_NOFOLLOW, and an
// empty path naming the dirfd's own file (utimensat's null path too).
U32 resolveAt(KThread* thread, S32 dirfd, U32 path, U32 flags, FsPathResult& found, bool nullIsEmpty = false) {
    BString pathText = readGuestPath(thread, path, nullIsEmpty);
    BString directory;
    if (U32 error = directoryForRelative(thread->process.get(), dirfd, pathText, directory)) {
        return error;
    }
    // The lookup may take an empty path only when the text really is empty, in which case
    // directory alone names the file. The return value is zero on success, and only then may the
    // caller use found.node.
    found = resolve(directory, pathText, !(flags & K_AT_SYMLINK_NOFOLLOW), pathText.isEmpty());
    return kerror(found.error);
}

// Fills the guest's stat64 record from a tree node. With asLink the link describes itself, its
// size being the length of the target text; with linkTypeBits only the mode is replaced for a link
// and the size stays as getStat gave it. lstat64 uses the first form, fstatat64 the second, and
// stat64 neither, since it has followed the link.
U32 writeNodeStat(KProcess* process, const std::shared_ptr<FsNode>& node, const BString& pathText, U32 address,
                  bool asLink, bool linkTypeBits) {
    FsNodeStat stat;
    node->getStat(stat);
    if (asLink) {
        stat.size = node->getLink().length();
        stat.mode = K_LINK_MODE;
    } else if (linkTypeBits && node->isLink()) {
        stat.mode = K_LINK_MODE;
    }
    // Rounds up to whole units of 4096 bytes: a size of 0 gives 0, 4096 gives 1, and 4097 gives
    // (4097 + 4095) / 4096 = 2.
    U64 blocks = static_cast<U64>(stat.size + 4095) / 4096;
    KSystem::writeStat(process, pathText, address, true, 1, stat.id, stat.mode, node->rdev, stat.size, 4096,
                       blocks, stat.accessedMs, stat.accessedNs, stat.modifiedMs, stat.modifiedNs,
                       stat.statusChangedMs, stat.statusChangedNs, stat.hardLinkCount);
    return 0;
}

// An empty path with AT_EMPTY_PATH names the descriptor itself. Objects other than files (pipes,
// sockets, event objects) have no node in the tree; they describe themselves in the stat64
// record, which is what the caller gets back, or which becomes its statx record.
std::shared_ptr<KObject> nonFileObjectForEmptyPath(KProcess* process, S32 dirfd, const BString& pathText, U32 flags) {
    // A null answer means that the caller goes on with its ordinary route, not that the call
    // failed. K_AT_FDCWD is no descriptor number, so it must be ruled out before the table is
    // asked.
    if (!(flags & K_AT_EMPTY_PATH) || !pathText.isEmpty() || dirfd == K_AT_FDCWD) {
        return nullptr;
    }
    std::shared_ptr<KFileDescriptor> descriptor = process->getFileDescriptor(dirfd);
    // An unknown descriptor also ends here with null. The callers look the number up again on
    // their own route and report EBADF from there.
    if (!descriptor || fileOf(descriptor)) {
        return nullptr;
    }
    return descriptor->kobject;
}

// "Now" for file times keeps the nanoseconds, as Linux does: a file touched right after it was
// made must not look older than it was.
struct WallTime {
    // Whole seconds since the clock's epoch, with the remainder below one second kept apart in
    // nanos, the same split that setTimes takes.
    U64 seconds;
    U32 nanos;
};

WallTime wallTimeNow() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the fraction, and subtracting the whole seconds from the same reading gives
    // the rest. A reading of 12.345 s becomes 12 and 345000000. Both parts must come from one
    // reading, or a second boundary between two readings would put the time off by up to a second.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    return {static_cast<U64>(seconds.count()),
            static_cast<U32>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
}

}  // namespace

U32 syscall_stat64(KThread* thread, U32 path, U32 address) {
    KProcess* process = thread->process.get();
    FsPathResult found = resolve(process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    // The node's own path is handed on rather than the guest's text, so a file reached through a
    // link is described under the name it was resolved to.
    return writeNodeStat(process, found.node, found.node->getPath(), address, false, false);
}

U32 syscall_lstat64(KThread* thread, U32 path, U32 address) {
    KProcess* process = thread->process.get();
    FsPathResult found = resolve(process->getCurrentDirectory(), readGuestPath(thread, path), false);
    if (found.error) {
        return kerror(found.error);
    }
    // The lookup did not follow a last link, so the node may be the link itself. Only then are
    // size and mode those of a link; any other node is described as stat64 would.
    return writeNodeStat(process, found.node, found.node->getPath(), address, found.node->isLink(), false);
}

U32 syscall_fstat64(KThread* thread, S32 fd, U32 address) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    // The object behind the descriptor writes its own record, so files, pipes and sockets all take
    // this one route without a path lookup.
    return descriptor->kobject->stat(thread->process.get(), address, true);
}

U32 syscall_fstatat64(KThread* thread, S32 dirfd, U32 path, U32 address, U32 flags) {
    KProcess* process = thread->process.get();
    // With AT_EMPTY_PATH a null pointer is read as an empty path, so a guest may pass either to
    // mean the descriptor. This must come before the two tests below, which both look at the text.
    BString pathText = readGuestPath(thread, path, flags & K_AT_EMPTY_PATH);
    if (std::shared_ptr<KObject> object = nonFileObjectForEmptyPath(process, dirfd, pathText, flags)) {
        return object->stat(process, address, true);
    }
    if ((flags & K_AT_EMPTY_PATH) && pathText.isEmpty() && dirfd != K_AT_FDCWD) {
        // As fstat64: the open file itself, however its name changed since.
        return syscall_fstat64(thread, dirfd, address);
    }
    BString directory;
    if (U32 error = directoryForRelative(process, dirfd, pathText, directory)) {
        return error;
    }
    FsPathResult found = resolve(directory, pathText, !(flags & K_AT_SYMLINK_NOFOLLOW));
    if (found.error) {
        return kerror(found.error);
    }
    return writeNodeStat(process, found.node, pathText, address, false, true);
}

U32 syscall_statx(KThread* thread, S32 dirfd, U32 path, U32 flags, U32, U32 address) {
    KProcess* process = thread->process.get();
    BString pathText = readGuestPath(thread, path, flags & K_AT_EMPTY_PATH);
    if (std::shared_ptr<KObject> object = nonFileObjectForEmptyPath(process, dirfd, pathText, flags)) {
        // The object's stat64 record (96 bytes) fits the statx buffer (256): written there, read
        // back and rewritten in the statx layout.
        if (U32 error = object->stat(process, address, true)) {
            return error;
        }
        KMemory* memory = thread->memory;
        // All fields are read into locals before writeStatX runs, because the statx record is
        // written over the same buffer. Interleaving the reads with the writes would pick up
        // values already in the new layout.
        U32 mode = memory->readd(address + 16);
        U32 nlink = memory->readd(address + 20);
        U32 uid = memory->readd(address + 24);
        U32 gid = memory->readd(address + 28);
        U32 rdev = static_cast<U32>(memory->readq(address + 32));
        U64 size = memory->readq(address + 44);
        // Access, modification and status change time, each as seconds followed by nanoseconds.
        // They lie in a row from offset 64, so the last one, index 5, is read at 64 + 20 = 84,
        // just before the inode number at 88.
        U32 times[6];
        for (U32 i = 0; i < 6; i++) {
            times[i] = memory->readd(address + 64 + 4 * i);
        }
        U32 ino = static_cast<U32>(memory->readq(address + 88));
        writeStatX(memory, address, ino, rdev, nlink, uid, gid, mode, size, times[0], times[1], times[2], times[3],
                   times[4], times[5]);
        return 0;
    }
    std::shared_ptr<FsNode> node;
    FsNodeStat stat;
    // Stays null when a name has to be looked up. Set, it selects the open file as the source of
    // both the node and the stat values.
    KFile* file = nullptr;
    if ((flags & K_AT_EMPTY_PATH) && pathText.isEmpty() && dirfd != K_AT_FDCWD) {
        // The descriptor's own open file answers, with no lookup of its name: an unlinked or
        // parked file has none.
        std::shared_ptr<KFileDescriptor> descriptor = process->getFileDescriptor(dirfd);
        if (!descriptor) {
            return kerror(-9);
        }
        file = fileOf(descriptor);
    }
    if (file) {
        // The file's lock covers reading the node and its stat values, so both come from the same
        // state of the open file.
        std::scoped_lock lock(file->mutex);
        node = file->openFile->node;
        file->openFile->getStat(stat);
    } else {
        BString directory;
        if (U32 error = getCurrentDirectoryFromDirFD(process, dirfd, directory)) {
            // Local sockets answer for themselves once they exist; everything else is no directory.
            return error;
        }
        // Only K_AT_FDCWD gets here with an empty path, as a real descriptor was answered above.
        // The working directory's path then becomes the path to look up, which leaves no base
        // directory to resolve it against.
        if ((flags & K_AT_EMPTY_PATH) && pathText.isEmpty()) {
            pathText = directory;
            directory = BString();
        }
        FsPathResult found = resolve(directory, pathText, !(flags & K_AT_SYMLINK_NOFOLLOW));
        if (found.error) {
            return kerror(found.error);
        }
        node = found.node;
        node->getStat(stat);
    }
    // Owners are not stored with files, so the process's own ids are reported below. The times are
    // kept in milliseconds, and dividing by 1000 leaves the whole seconds: 1500 ms is reported as
    // second 1, with the nanosecond part coming from its own field.
    U32 mode = node->isLink() ? K_LINK_MODE : stat.mode;
    writeStatX(thread->memory, address, stat.id, node->rdev, stat.hardLinkCount, process->uid, process->gid, mode,
               static_cast<U64>(stat.size), static_cast<U32>(stat.accessedMs / 1000), stat.accessedNs,
               static_cast<U32>(stat.modifiedMs / 1000), stat.modifiedNs,
               static_cast<U32>(stat.statusChangedMs / 1000), stat.statusChangedNs);
    return 0;
}

namespace {

// The path only has to exist. The node found is not passed on, so the figures written do not
// depend on which file or folder the guest named; is64 just selects the record layout.
U32 statfsOf(KThread* thread, U32 path, U32 address, bool is64) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    writeStatFs(thread->memory, address, is64, K_STATFS_FSID0, 0);
    return 0;
}

// access checks with the real user id; root reads and writes whatever the modes say, as the
// create paths let it.
U32 internalAccess(KProcess* process, const std::shared_ptr<FsNode>& node, U32 mode) {
    if (!node) {
        return kerror(-2);
    }
    // A mode of 0 asks only whether the file exists, which the lookup has already settled.
    // Otherwise bit 4 asks for reading, 2 for writing and 1 for executing or searching, and every
    // requested right must be granted.
    if (mode == 0) {
        return 0;
    }
    bool root = process->uid == 0;
    // Root searches any folder; a file it may execute needs an execute bit all the same.
    if ((mode & 1) && !(root && node->isDirectory) && !node->canExecute(root)) {
        return kerror(-13);
    }
    if (root) {
        return 0;
    }
    if ((mode & 4) && !node->canRead()) {
        return kerror(-13);
    }
    if ((mode & 2) && !node->canWrite()) {
        return kerror(-13);
    }
    return 0;
}

}  // namespace

U32 syscall_statfs(KThread* thread, U32 path, U32 address) {
    return statfsOf(thread, path, address, false);
}

U32 syscall_statfs64(KThread* thread, U32 path, U32 address) {
    return statfsOf(thread, path, address, true);
}

U32 syscall_access(KThread* thread, U32 path, U32 mode) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    return internalAccess(thread->process.get(), found.node, mode);
}

U32 syscall_faccessat(KThread* thread, S32 dirfd, U32 path, U32 mode, U32 flags) {
    FsPathResult found;
    if (U32 error = resolveAt(thread, dirfd, path, flags, found)) {
        return error;
    }
    return internalAccess(thread->process.get(), found.node, mode);
}

// Owners are not kept: a file's owner reads as the process's own ids. A change therefore has no
// effect, but a call on a name or descriptor that does not exist fails as on Linux.
U32 syscall_chown(KThread* thread, U32 path, bool follow) {
    // The lookup's error is the whole answer: zero when the name exists. With follow false a link
    // whose target is missing still counts as existing, as lchown needs.
    return kerror(resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), follow).error);
}

U32 syscall_fchown(KThread* thread, S32 fd) {
    return thread->process->getFileDescriptor(fd) ? 0 : kerror(-K_EBADF);
}

U32 syscall_fchownat(KThread* thread, S32 dirfd, U32 path, U32 flags) {
    FsPathResult found;
    // A null path is accepted only together with AT_EMPTY_PATH. Nothing is done with the node
    // found; resolving it serves to report a bad name or descriptor.
    return resolveAt(thread, dirfd, path, flags, found, (flags & K_AT_EMPTY_PATH) != 0);
}

U32 syscall_chmod(KThread* thread, U32 path, U32 mode) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    return found.node->setMode(mode);
}

U32 syscall_fchmod(KThread* thread, S32 fd, U32 mode) {
    std::shared_ptr<KFileDescriptor> descriptor;
    KFile* file;
    if (U32 error = lookUpFile(thread, fd, descriptor, file)) {
        return error;
    }
    // The descriptor held in this function keeps the object behind the raw file pointer alive. The
    // mode is changed on the open file's node directly, so no name is looked up.
    std::shared_ptr<FsNode> node = file->openFile->node;
    U32 result = node->setMode(mode);
    if (result == 0 && node->type != FsNode::Memory) {  // an in-memory file is in no folder
        KInotifyObject::notifyPath(node->getPath(), K_IN_ATTRIB);
    }
    return result;
}

U32 syscall_fchmodat(KThread* thread, S32 dirfd, U32 path, U32 mode, U32 flags) {
    FsPathResult found;
    if (U32 error = resolveAt(thread, dirfd, path, flags, found)) {
        return error;
    }
    return found.node->setMode(mode);
}

U32 syscall_chdir(KThread* thread, U32 path) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    if (!found.node->isDirectory) {
        return kerror(-20);
    }
    // The resolved node's path is stored, not the guest's text, so later relative lookups start
    // from the real folder even when the guest went through a link.
    thread->process->setCurrentDirectory(found.node->getPath());
    return 0;
}

U32 syscall_fchdir(KThread* thread, S32 fd) {
    std::shared_ptr<KFileDescriptor> descriptor;
    KFile* file;
    if (U32 error = lookUpFile(thread, fd, descriptor, file)) {
        return error;
    }
    if (!file->openFile->node->isDirectory) {
        return kerror(-20);
    }
    // The path the folder was opened under is preferred, and the node's path is used when none was
    // recorded.
    BString directory = file->openFile->getOpenedPath().isEmpty() ? file->openFile->node->getPath() : file->openFile->getOpenedPath();
    // A trailing slash is cut so that the stored form is uniform: "/home/" becomes "/home". The
    // length test spares the root, whose single slash would otherwise leave an empty directory.
    if (directory.length() > 1 && directory.endsWith('/')) {
        directory = directory.substr(0, directory.length() - 1);
    }
    thread->process->setCurrentDirectory(directory);
    return 0;
}

U32 syscall_getcwd(KThread* thread, U32 buffer, U32 size) {
    if (size == 0) {
        return kerror(-22);
    }
    // The whole buffer the guest announced must be writable, even though only the path and its
    // terminator are stored.
    if (!thread->memory->canWrite(buffer, size)) {
        return kerror(-14);
    }
    BString directory = thread->process->getCurrentDirectory();
    // The stored directory is only text, so a folder that has been removed since is noticed here
    // and reported as ENOENT.
    if (!Fs::getNodeFromLocalPath(BString(), directory, true)) {
        return kerror(-2);
    }
    U32 length = static_cast<U32>(directory.length());
    // The terminating zero needs room too. For "/home" the length is 5, so a size of 5 fails with
    // ERANGE, and a size of 6 succeeds and returns 6, since the count returned includes the
    // terminator.
    if (size < length + 1) {
        return kerror(-34);
    }
    thread->memory->memcpy(buffer, directory.c_str(), length + 1);
    return length + 1;
}

namespace {

U32 makeDirectory(KProcess* process, const BString& directory, const BString& path, U32 mode) {
    // Held from the test for an existing name until the folder is made and has its mode. The
    // optional lets it be released before the end of the function.
    std::optional<FsTreeLock::Making> making(std::in_place);
    // The last link is not followed, so a link of that name blocks the call with EEXIST even when
    // its target does not exist.
    if (Fs::getNodeFromLocalPath(directory, path, false)) {
        return kerror(-17);
    }
    BString fullPath = Fs::getFullPath(directory, path);
    // The parent may be reached through a link and must already exist: mkdir makes one level only.
    // The checks that follow go from missing parent to wrong type to refused entry to missing
    // permission, and the first that applies decides the error.
    FsPathResult parent = resolve(BString(), Fs::getParentPath(fullPath), true, true);
    if (parent.error) {
        return kerror(parent.error);
    }
    if (!parent.node->isDirectory) {
        return kerror(-20);
    }
    if (U32 refused = Fs::newEntryRefusal(parent.node)) {
        return refused;
    }
    if (process->euid != 0 && !parent.node->canWrite()) {
        return kerror(-13);
    }
    if (U32 error = Fs::makeLocalDirs(fullPath)) {
        return error;
    }
    std::shared_ptr<FsNode> made = Fs::getNodeFromLocalPath(BString(), fullPath, false);
    if (made) {
        // The umask takes bits away from the requested mode: 0777 with a umask of 022 gives 0755.
        made->setMode(mode & ~process->umaskMode);
    }
    // The tree lock is given up before the watchers are told.
    making.reset();
    KInotifyObject::notifyPath(made ? made->getPath() : fullPath, K_IN_CREATE | K_IN_ISDIR);
    return 0;
}

// Shared by unlink and unlinkat. The last link is not followed, so removing a link never touches
// its target; removeDirectory turns the call into rmdir, which accepts real folders only.
U32 unlinkNode(const BString& directory, const BString& path, bool removeDirectory, bool fromUnlinkat) {
    FsPathResult found = resolve(directory, path, false);
    if (found.error) {
        return kerror(found.error);
    }
    std::shared_ptr<FsNode> node = found.node;
    if (removeDirectory) {
        if (found.wasLink || !node->isDirectory) {
            return kerror(-20);
        }
        // Whatever removeDir reports becomes ENOTEMPTY here, whereas syscall_rmdir hands its
        // result on unchanged.
        if (node->removeDir() != 0) {
            return kerror(-39);
        }
        KInotifyObject::notifyPath(node->getPath(), K_IN_DELETE | K_IN_ISDIR);
        return 0;
    }
    // A trailing slash demands a folder, so "name/" is refused with ENOTDIR when name is a link,
    // instead of the link being removed.
    if (found.endedWithSlash && found.wasLink) {
        return kerror(-20);
    }
    if (node->isDirectory) {
        return kerror(-21);
    }
    // The path is taken while the node is still in its place, for the notification that follows a
    // successful removal.
    BString removedPath = node->getPath();
    if (node->remove()) {
        KInotifyObject::notifyPath(removedPath, K_IN_DELETE);
        return 0;
    }
    if (fromUnlinkat) {
        kwarn_fmt("filed to remove file: errno=%d", errno);
    } else {
        kwarn_fmt("failed to remove file: errno=%d", errno);
    }
    return kerror(-16);
}

U32 renameNode(const BString& oldDirectory, const BString& oldPath, const BString& newDirectory,
               const BString& newPath) {
    // The last link is not followed: renaming a link moves the link and leaves its target where it
    // is.
    std::shared_ptr<FsNode> node = Fs::getNodeFromLocalPath(oldDirectory, oldPath, false);
    if (!node) {
        return kerror(-2);
    }
    // The old path and the kind must be read before the rename, because getPath is asked again
    // afterwards for the new name. Watchers need both names to match the two halves of a move.
    BString movedFrom = node->getPath();
    bool isDirectory = node->isDirectory;
    U32 result = node->rename(Fs::getFullPath(newDirectory, newPath));
    if (result == 0) {
        KInotifyObject::notifyMove(movedFrom, node->getPath(), isDirectory);
    }
    return result;
}

// A link is kept as a host file with ".link" added to its name and the target as its content. The
// target is stored as given and never looked up, so a link to something that does not exist is
// allowed.
U32 symlinkInDirectory(const BString& directory, const BString& target, const BString& linkPath) {
    FsTreeLock::Making making;
    if (Fs::getNodeFromLocalPath(directory, linkPath, false)) {
        return kerror(-17);
    }
    BString fullPath = Fs::getFullPath(directory, linkPath);
    std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(BString(), Fs::getParentPath(fullPath), true);
    if (!parent) {
        return kerror(-2);
    }
    if (U32 refused = Fs::newEntryRefusal(parent)) {
        return refused;
    }
    BString hostPath = Fs::getNativePathFromParentAndLocalFilename(parent, Fs::getFileNameFromPath(fullPath)) +
                       ".link";
    // The node joins the tree before its host file is opened. Each failure below must therefore
    // take it out again, or the folder would keep showing a link that has no content.
    std::shared_ptr<FsFileNode> node = Fs::addFileNode(fullPath, target, hostPath, false, parent);
    if (!node->canWrite()) {
        node->removeNodeFromParent();
        return kerror(-13);
    }
    std::unique_ptr<FsOpenNode> openNode(node->open(0x41));
    if (!openNode) {
        node->removeNodeFromParent();
        return kerror(-5);
    }
    BString text = target;
    openNode->writeNative(reinterpret_cast<U8*>(text.str()), static_cast<U32>(text.length()));
    openNode->close();
    return 0;
}

// Copies at most size bytes of the target and returns the number copied. No terminating zero is
// written and truncation is not an error: a target of 10 bytes read with size 4 stores 4 bytes and
// returns 4.
U32 readlinkInDirectory(KThread* thread, const BString& directory, const BString& path, U32 buffer, U32 size) {
    // The size is judged as a signed number, so 0x80000000 and above are refused along with zero.
    if (static_cast<S32>(size) <= 0) {
        return kerror(-22);  // as Linux: no room is no answer, not an empty one
    }
    FsPathResult found = resolve(directory, path, false);
    if (found.error) {
        return kerror(found.error);
    }
    if (!found.node->isLink()) {
        return kerror(-22);
    }
    BString target = found.node->getLink();
    U32 count = std::min<U32>(static_cast<U32>(target.length()), size);
    // Only the bytes that will be stored have to be writable, so a generous size that runs past
    // the guest's buffer does no harm when the target is short.
    if (!thread->memory->canWrite(buffer, count)) {
        return kerror(-14);
    }
    thread->memory->memcpy(buffer, target.c_str(), count);
    return count;
}

}  // namespace

U32 syscall_mkdir(KThread* thread, U32 path, U32 mode) {
    KProcess* process = thread->process.get();
    return makeDirectory(process, process->getCurrentDirectory(), readGuestPath(thread, path), mode);
}

U32 syscall_mkdirat(KThread* thread, S32 dirfd, U32 path, U32 mode) {
    BString pathText = readGuestPath(thread, path);
    BString directory;
    if (U32 error = directoryForRelative(thread->process.get(), dirfd, pathText, directory)) {
        return error;
    }
    // The path is made complete here, so makeDirectory gets an empty base directory.
    return makeDirectory(thread->process.get(), BString(), Fs::getFullPath(directory, pathText), mode);
}

U32 syscall_rmdir(KThread* thread, U32 path) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), false);
    if (found.error) {
        return kerror(found.error);
    }
    // A link to a folder is not a folder for rmdir: wasLink gives ENOTDIR even if the target is
    // one.
    if (found.wasLink || !found.node->isDirectory) {
        return kerror(-20);
    }
    U32 result = found.node->removeDir();
    if (result == 0) {
        KInotifyObject::notifyPath(found.node->getPath(), K_IN_DELETE | K_IN_ISDIR);
    }
    return result;
}

U32 syscall_rename(KThread* thread, U32 oldPath, U32 newPath) {
    BString directory = thread->process->getCurrentDirectory();
    return renameNode(directory, readGuestPath(thread, oldPath), directory, readGuestPath(thread, newPath));
}

U32 syscall_renameat(KThread* thread, S32 oldDirfd, U32 oldPath, S32 newDirfd, U32 newPath) {
    BString oldDirectory;
    BString newDirectory;
    if (U32 error = getCurrentDirectoryFromDirFD(thread->process.get(), oldDirfd, oldDirectory)) {
        return error;
    }
    if (U32 error = getCurrentDirectoryFromDirFD(thread->process.get(), newDirfd, newDirectory)) {
        return error;
    }
    return renameNode(oldDirectory, readGuestPath(thread, oldPath), newDirectory, readGuestPath(thread, newPath));
}

U32 syscall_unlink(KThread* thread, U32 path) {
    return unlinkNode(thread->process->getCurrentDirectory(), readGuestPath(thread, path), false, false);
}

U32 syscall_unlinkat(KThread* thread, S32 dirfd, U32 path, U32 flags) {
    BString pathText = readGuestPath(thread, path);
    BString directory;
    if (U32 error = directoryForRelative(thread->process.get(), dirfd, pathText, directory)) {
        return error;
    }
    return unlinkNode(directory, pathText, (flags & K_AT_REMOVEDIR) != 0, true);
}

namespace {

// A second name for a file: the old name resolved from its folder (its last link followed only
// when asked: link itself never follows it), the new one from its own.
U32 linkNode(const BString& oldDirectory, const BString& oldText, const BString& newDirectory, const BString& newText,
             bool followOld) {
    // The first link of a file moves its data to a file of its own, as a rename would.
    std::optional<FsTreeLock::Moving> moving(std::in_place);
    // Both names are looked up while the tree lock is held. A missing source is reported before an
    // existing destination, so when both apply the guest sees ENOENT.
    std::shared_ptr<FsNode> source = Fs::getNodeFromLocalPath(oldDirectory, oldText, followOld);
    std::shared_ptr<FsNode> destination = Fs::getNodeFromLocalPath(newDirectory, newText, false);
    BString newFullPath = Fs::getFullPath(newDirectory, newText);
    if (!source) {
        return kerror(-2);
    }
    if (destination) {
        return kerror(-17);
    }
    std::shared_ptr<FsFileNode> file = std::dynamic_pointer_cast<FsFileNode>(source);
    // Folders, links and nodes that are not plain files cannot get a second name and give EPERM. A
    // link arrives here as itself when followOld is false.
    if (source->isDirectory || !file || file->isLink()) {
        return kerror(-1);
    }
    std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(BString(), Fs::getParentPath(newFullPath), false);
    if (!parent) {
        return kerror(-2);
    }
    if (U32 refused = Fs::newEntryRefusal(parent)) {
        return refused;
    }
    // The data file must stay beneath the same host folder as both names.
    if (Fs::nativeRootOf(parent->getNativePath()) != Fs::nativeRootOf(file->getNativePathForData())) {
        return kerror(-18);
    }
    std::shared_ptr<FsHardLinkState> state = file->getHardLinkState();
    // A file without this state has had one name so far and must be converted first. A file that
    // already has it skips the block, and the new name simply joins the existing state.
    if (!state) {
        // Opening the file once shows that its data can be reached before anything is changed. The
        // handle is closed again before the conversion moves that data.
        std::unique_ptr<FsOpenNode> probe(file->open(0));
        if (!probe) {
            return kerror(-5);
        }
        probe.reset();
        BString dataPath = FsFileNode::freeHardLinkDataPath(file->getNativePath(), file->getId());
        // The count starts at 1 for the name the file already has. The increment further down adds
        // the new one, so the first link ends with 2 and the next with 3.
        state = FsFileNode::createHardLinkState(file->getId(), dataPath, 1, file->getMode());
        if (U32 error = file->convertToHardLinkBacking(state)) {
            return error;
        }
        if (!FsFileNode::writeHardLinkMetadata(file->getNativePath(), state)) {
            // Without its metadata the first name would vanish at the next start: put it back.
            file->undoHardLinkBacking();
            return kerror(-5);
        }
    }
    // The new name joins the tree only with its file's state and identity in place.
    std::shared_ptr<FsFileNode> node = Fs::createFileNode(
        newFullPath, BString(), Fs::getNativePathFromParentAndLocalFilename(parent, Fs::getFileNameFromPath(newFullPath)),
        false, parent);
    // Raised before the metadata is written, so that the state written already counts the new
    // name. If the write fails the count is put back, and the node, not yet added to its parent,
    // is simply dropped.
    state->linkCount++;
    node->setHardLinkState(state);
    if (!FsFileNode::writeHardLinkMetadata(node->getNativePath(), state)) {
        state->linkCount--;
        return kerror(-5);
    }
    parent->addChild(node);
    moving.reset();
    KInotifyObject::notifyPath(node->getPath(), K_IN_CREATE);
    return 0;
}

}  // namespace

U32 syscall_link(KThread* thread, U32 oldPath, U32 newPath) {
    BString directory = thread->process->getCurrentDirectory();
    return linkNode(directory, readGuestPath(thread, oldPath), directory, readGuestPath(thread, newPath), false);
}

U32 syscall_linkat(KThread* thread, S32 oldDirfd, U32 oldPath, S32 newDirfd, U32 newPath, U32 flags) {
    // AT_EMPTY_PATH passes this test although an empty old name is refused below, so the guest
    // gets ENOENT rather than EINVAL for it. Any other bit, such as 0x100, is EINVAL.
    if (flags & ~(K_AT_SYMLINK_FOLLOW | K_AT_EMPTY_PATH)) {
        return kerror(-22);
    }
    BString oldText = readGuestPath(thread, oldPath, flags & K_AT_EMPTY_PATH);
    BString newText = readGuestPath(thread, newPath);
    if (oldText.isEmpty()) {
        // A name for the descriptor's own file needs a privilege the guest is never given here.
        return kerror(-2);
    }
    BString oldDirectory;
    BString newDirectory;
    if (U32 error = directoryForRelative(thread->process.get(), oldDirfd, oldText, oldDirectory)) {
        return error;
    }
    if (U32 error = directoryForRelative(thread->process.get(), newDirfd, newText, newDirectory)) {
        return error;
    }
    return linkNode(oldDirectory, oldText, newDirectory, newText, (flags & K_AT_SYMLINK_FOLLOW) != 0);
}

U32 syscall_symlink(KThread* thread, U32 target, U32 linkPath) {
    return symlinkInDirectory(thread->process->getCurrentDirectory(), readGuestPath(thread, target),
                              readGuestPath(thread, linkPath));
}

U32 syscall_symlinkat(KThread* thread, U32 target, S32 dirfd, U32 linkPath) {
    BString directory;
    if (U32 error = getCurrentDirectoryFromDirFD(thread->process.get(), dirfd, directory)) {
        return error;
    }
    return symlinkInDirectory(directory, readGuestPath(thread, target), readGuestPath(thread, linkPath));
}

U32 syscall_readlink(KThread* thread, U32 path, U32 buffer, U32 size) {
    return readlinkInDirectory(thread, thread->process->getCurrentDirectory(), readGuestPath(thread, path), buffer, size);
}

U32 syscall_readlinkat(KThread* thread, S32 dirfd, U32 path, U32 buffer, U32 size) {
    BString directory;
    if (U32 error = getCurrentDirectoryFromDirFD(thread->process.get(), dirfd, directory)) {
        return error;
    }
    BString pathText = readGuestPath(thread, path);
    if (pathText.isEmpty() && dirfd != K_AT_FDCWD) {
        // An empty name reads the link that an O_PATH descriptor holds; any other file has none.
        std::shared_ptr<FsNode> own = Fs::getNodeFromLocalPath(BString(), directory, false);
        if (!own || !own->isLink()) {
            return kerror(-2);
        }
        return readlinkInDirectory(thread, BString(), directory, buffer, size);
    }
    return readlinkInDirectory(thread, directory, pathText, buffer, size);
}

U32 syscall_utimes(KThread* thread, U32 path, U32 times) {
    FsPathResult found = resolve(thread->process->getCurrentDirectory(), readGuestPath(thread, path), true);
    if (found.error) {
        return kerror(found.error);
    }
    if (!times) {
        WallTime now = wallTimeNow();
        // One reading serves both the access and the modification time, so the two come out equal.
        return found.node->setTimes(now.seconds, now.nanos, now.seconds, now.nanos);
    }
    KMemory* memory = thread->memory;
    // The guest passes two records of seconds and microseconds, access time first. Microseconds
    // are turned into the nanoseconds setTimes takes: 250000 becomes 250000000.
    return found.node->setTimes(memory->readd(times), memory->readd(times + 4) * 1000, memory->readd(times + 8),
                                memory->readd(times + 12) * 1000);
}

U32 syscall_utimensat(KThread* thread, S32 dirfd, U32 path, U32 times, U32 flags, bool time64) {
    FsPathResult found;
    // A null path (futimens) names the descriptor's own file, which may have no place in the
    // tree (an in-memory file).
    std::shared_ptr<KFileDescriptor> descriptor =
        !path && dirfd != K_AT_FDCWD ? thread->process->getFileDescriptor(dirfd) : nullptr;
    // An open file supplies its node without a lookup. The descriptor stays in scope until the end
    // of the call and keeps the object behind the raw pointer alive. A missing descriptor or one
    // that is not a file falls through to resolveAt, which finds the error.
    if (KFile* file = descriptor ? fileOf(descriptor) : nullptr) {
        found.node = file->openFile->node;
    } else if (U32 error = resolveAt(thread, dirfd, path, flags, found, true)) {
        return error;
    }
    WallTime now = wallTimeNow();
    // Index 0 is the access time and index 1 the modification time. Both start out as now, which
    // is the final value when the guest passes no times.
    U64 seconds[2] = {now.seconds, now.seconds};
    U32 nanos[2] = {now.nanos, now.nanos};
    if (times) {
        KMemory* memory = thread->memory;
        for (U32 i = 0; i < 2; i++) {
            if (time64) {
                U64 value = memory->readq(times + i * 16);
                // A small negative 64-bit time is cut to its low 32 bits, which is what the 32-bit
                // record would have held. Minus one, all ones in 64 bits, becomes 0xFFFFFFFF in
                // both forms, so setTimes sees the same number either way.
                seconds[i] = value >= 0xFFFFFFFF00000000ull ? value & 0xFFFFFFFFull : value;
                nanos[i] = memory->readd(times + i * 16 + 8);
            } else {
                seconds[i] = memory->readd(times + i * 8);
                nanos[i] = memory->readd(times + i * 8 + 4);
            }
            // The marker sits in the nanosecond field, and the seconds read beside it are ignored.
            // Each of the two times is judged separately, so one may be now while the other is
            // explicit; when both are now they share one reading.
            if (nanos[i] == K_UTIME_NOW) {
                seconds[i] = now.seconds;
                nanos[i] = now.nanos;
            }
        }
    }
    return found.node->setTimes(seconds[0], nanos[0], seconds[1], nanos[1]);
}
