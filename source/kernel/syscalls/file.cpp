// The descriptor calls: open, transfers, positions, fcntl, directory reading, lengths.

#include "kernel/syscalls/file.h"

#include <optional>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "io/fsfilenode.h"
#include "io/fsopennode.h"
#include "kernel/kinotify.h"
#include "kernel/kstat.h"
#include "kernel/memfd.h"
#include "kernel/syscalls/fileutil.h"
#include "util/log.h"

namespace {

// The host error of the failed node open, as the guest sees it.
U32 translateOpenError() {
    switch (errno) {
    case ENOENT: return kerror(-2);
    case EACCES: return kerror(-13);
    case EEXIST: return kerror(-17);
    case ENOTDIR: return kerror(-20);
    case EISDIR: return kerror(-21);
    case ENAMETOOLONG:
    case ENOSPC:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case EPERM:
    case ENXIO:
        return kerror(-static_cast<S32>(translateErr(static_cast<U32>(errno))));
    default: return kerror(-22);
    }
}

}  // namespace

U32 getCurrentDirectoryFromDirFD(KProcess* process, S32 dirfd, BString& directory) {
    if (dirfd == K_AT_FDCWD) {
        directory = process->getCurrentDirectory();
        return 0;
    }
    std::shared_ptr<KFileDescriptor> descriptor = process->getFileDescriptor(dirfd);
    if (!descriptor) {
        return kerror(-9);
    }
    KFile* file = fileOf(descriptor);
    if (!file) {
        return kerror(-20);
    }
    directory = file->openFile->node->getPath();
    return 0;
}

U32 openFileDescriptor(KProcess* process, const BString& directory, const BString& path, U32 flags,
                       U32 descriptorFlags, S32 handle, U32 afterHandle,
                       std::shared_ptr<KFileDescriptor>* result, U32 mode) {
    if ((flags & K_O_CREAT) && (flags & K_O_EXCL) && Fs::getNodeFromLocalPath(directory, path, false)) {
        // O_EXCL follows no link: any name there, a dangling link included, is in the way.
        return kerror(-17);
    }
    BString fullPath = Fs::getFullPath(directory, path);
    BString openPath = path;
    bool endsWithSlash = fullPath.length() >= 2 && fullPath.endsWith('/');
    FsPathLookupOptions options;
    options.followLastLink = true;
    options.requireDirectory = endsWithSlash || (flags & K_O_DIRECTORY);
    if ((flags & K_O_NOFOLLOW) && !endsWithSlash) {
        // A link as the last name is not followed: with O_PATH the descriptor names the link
        // itself (what the C library's lchmod asks fstat about), otherwise the open fails.
        std::shared_ptr<FsNode> last = Fs::getNodeFromLocalPath(directory, path, false);
        if (last && last->isLink()) {
            if (flags & K_O_DIRECTORY) {
                return kerror(-20);
            }
            if (!(flags & K_O_PATH)) {
                return kerror(-K_ELOOP);
            }
            options.followLastLink = false;
            options.requireDirectory = false;
        }
    }
    FsPathResult found = Fs::resolvePath(directory, path, options);
    std::shared_ptr<FsNode> node = found.node;
    if (!node && found.error != -2) {
        return kerror(found.error);
    }
    if (!node && !(flags & (K_O_CREAT | K_O_TMPFILE))) {
        return kerror(-2);
    }
    if (node && endsWithSlash && !node->isDirectory) {
        return kerror(-20);
    }
    if (flags & K_O_TMPFILE) {
        if ((flags & 3) != 1 && (flags & 3) != 2) {
            return kerror(-22);
        }
        if (!node || !node->isDirectory) {
            return kerror(-2);
        }
        openPath = FsFileNode::getLocalTmpPath();
        fullPath = openPath;
        flags = (flags & ~K_O_TMPFILE) | K_O_CREAT;
        node = Fs::getNodeFromLocalPath(directory, openPath, true);
    } else if (node && node->isDirectory && (flags & 3)) {
        return kerror(-21);
    }
    bool created = false;
    // A new file is made in the folder as it is found here, which must not move until the file
    // is in it and open.
    std::optional<FsTreeLock::Making> making;
    if (!node) {
        making.emplace();
        BString parentPath = Fs::getParentPath(fullPath);
        BString name = Fs::getFileNameFromPath(fullPath);
        std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(BString(), parentPath, true);
        if (!parent) {
            return kerror(-2);
        }
        if (U32 refused = Fs::newEntryRefusal(parent)) {
            return refused;
        }
        if (process->euid != 0 && !parent->canWrite()) {
            return kerror(-13);
        }
        BString hostPath = Fs::getNativePathFromParentAndLocalFilename(parent, name);
        if (parent->getChildByNameIgnoreCase(name)) {
            hostPath += ".mixed";
            if (Fs::doesNativePathExist(hostPath)) {
                kwarn("KProcess::openFileDescriptor mixed file already exists");
            }
        }
        node = Fs::addFileNode(parentPath + "/" + name, BString(), hostPath, false, parent);
        Fs::makeLocalDirs(parent->getPath());
        created = true;
    }
    // Root overrides the modes of files, as CAP_DAC_OVERRIDE does on Linux.
    if (process->euid != 0 && node->modeRefuses(flags)) {
        return kerror(-K_EACCES);
    }
    std::shared_ptr<KObject> object = node->kobject.lock();
    if (!object) {
        FsOpenNode* opened = node->open(flags);
        if (!opened) {
            U32 error = translateOpenError();
            if (created) {
                // The host refused the file (a name too long once escaped, say): no name is left
                // behind that the guest could find but never open.
                node->removeNodeFromParent();
            }
            return error;
        }
        std::unique_ptr<FsOpenNode> openNode(opened);
        openNode->setOpenedPath(Fs::getFullPath(directory, openPath));
        object = std::make_shared<KFile>(std::move(openNode));
    }
    making.reset();
    if (created) {
        node->setMode(mode & ~process->umaskMode);
    }
    std::shared_ptr<KFileDescriptor> descriptor =
        process->allocFileDescriptor(object, flags, descriptorFlags, handle, afterHandle);
    if (!descriptor) {
        return kerror(-K_EMFILE);  // a file it created stays, as on Linux
    }
    if (result) {
        *result = descriptor;
    }
    if (created) {
        constexpr U32 K_IN_CREATE = 0x100;
        KInotifyObject::notifyPath(node->getPath(), K_IN_CREATE);
    }
    return 0;
}

namespace {

U32 openFile(KThread* thread, const BString& directory, U32 path, U32 flags, U32 mode) {
    std::shared_ptr<KFileDescriptor> descriptor;
    U32 result = openFileDescriptor(thread->process.get(), directory, readGuestPath(thread, path), flags,
                                    (flags & K_O_CLOEXEC) ? 1 : 0, -1, 0, &descriptor, mode);
    return result ? result : static_cast<U32>(descriptor->handle);
}

}  // namespace

U32 syscall_open(KThread* thread, U32 path, U32 flags, U32 mode) {
    return openFile(thread, thread->process->getCurrentDirectory(), path, flags, mode);
}

U32 syscall_openat(KThread* thread, S32 dirfd, U32 path, U32 flags, U32 mode) {
    BString pathText = readGuestPath(thread, path);
    BString directory;
    if (!pathText.startsWith('/')) {
        if (U32 error = getCurrentDirectoryFromDirFD(thread->process.get(), dirfd, directory)) {
            return error;
        }
    }
    return openFile(thread, directory, path, flags, mode);
}

U32 syscall_close(KThread* thread, S32 fd) {
    return thread->process->close(fd);
}

U32 syscall_dup(KThread* thread, S32 fd) {
    return thread->process->dup(fd);
}

U32 syscall_dup2(KThread* thread, S32 fd, S32 newFd) {
    return thread->process->dup2(fd, newFd);
}

// dup2 that may set close-on-exec on the copy; the C library's freopen uses it.
U32 syscall_dup3(KThread* thread, S32 fd, S32 newFd, U32 flags) {
    if ((flags & ~K_O_CLOEXEC) || fd == newFd) {
        return kerror(-K_EINVAL);
    }
    return thread->process->dup2(fd, newFd, (flags & K_O_CLOEXEC) ? 1 : 0);
}

namespace {

// read and write: the descriptor's access mode and the whole guest buffer are checked before the
// object is touched.
U32 transfer(KThread* thread, S32 fd, U32 buffer, U32 len, bool isRead) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    if (isRead ? !descriptor->canRead() : !descriptor->canWrite()) {
        // Linux's answer for a descriptor not open for the transfer.
        return kerror(-9);
    }
    if (isRead ? !thread->memory->canWrite(buffer, len) : !thread->memory->canRead(buffer, len)) {
        return kerror(-14);
    }
    return isRead ? descriptor->kobject->read(thread, buffer, len) : descriptor->kobject->write(thread, buffer, len);
}

}  // namespace

U32 syscall_read(KThread* thread, S32 fd, U32 buffer, U32 len) {
    return transfer(thread, fd, buffer, len, true);
}

U32 syscall_write(KThread* thread, S32 fd, U32 buffer, U32 len) {
    return transfer(thread, fd, buffer, len, false);
}

U32 syscall_writev(KThread* thread, S32 fd, U32 iov, S32 iovcnt) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    if (!descriptor->canWrite()) {
        return kerror(-9);  // as write
    }
    constexpr S32 MAX_PIECES = 1024;  // Linux's UIO_MAXIOV
    if (iovcnt < 0 || iovcnt > MAX_PIECES) {
        return kerror(-22);
    }
    KMemory* memory = thread->memory;
    if (!memory->canRead(iov, static_cast<U32>(iovcnt) * 8)) {
        return kerror(-14);
    }
    if (!fileOf(descriptor)) {
        // Sockets gather the pieces themselves: every piece must be readable first.
        for (S32 i = 0; i < iovcnt; i++) {
            U32 len = memory->readd(iov + static_cast<U32>(i) * 8 + 4);
            if (len && !memory->canRead(memory->readd(iov + static_cast<U32>(i) * 8), len)) {
                return kerror(-14);
            }
        }
    }
    return descriptor->kobject->writev(thread, iov, iovcnt);
}

namespace {

// The file behind a positioned transfer, or the error for anything else.
U32 positionedFile(KThread* thread, S32 fd, std::shared_ptr<KFileDescriptor>& descriptor) {
    descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    U32 type = descriptor->kobject->type;
    if (type == KTYPE_UNIX_SOCKET || type == KTYPE_NATIVE_SOCKET) {
        return kerror(-29);
    }
    if (type != KTYPE_FILE) {
        return kerror(-22);
    }
    if (fileOf(descriptor)->openFile->node->isDirectory) {
        return kerror(-21);
    }
    return 0;
}

}  // namespace

U32 syscall_pread64(KThread* thread, S32 fd, U32 buffer, U32 len, U64 offset) {
    std::shared_ptr<KFileDescriptor> descriptor;
    if (U32 error = positionedFile(thread, fd, descriptor)) {
        return error;
    }
    if (!thread->memory->canWrite(buffer, len)) {
        return kerror(-14);
    }
    return static_cast<U32>(fileOf(descriptor)->pread(thread, buffer, static_cast<S64>(offset), len));
}

U32 syscall_pwrite64(KThread* thread, S32 fd, U32 buffer, U32 len, U64 offset) {
    std::shared_ptr<KFileDescriptor> descriptor;
    if (U32 error = positionedFile(thread, fd, descriptor)) {
        return error;
    }
    if (!thread->memory->canRead(buffer, len)) {
        return kerror(-14);
    }
    return static_cast<U32>(fileOf(descriptor)->pwrite(thread, buffer, static_cast<S64>(offset), len));
}

namespace {

// lseek takes the current position or length as it comes; _llseek returns a failing one.
S64 seekFrom(KThread* thread, S32 fd, S64 offset, U32 whence, bool failOnNegativeBase) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return -9;
    }
    KObject* object = descriptor->kobject.get();
    S64 base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = object->getPos(); break;
    case 2: base = object->length(); break;
    default: return -22;
    }
    if (base < 0) {
        // No length or position to start from: what has no position at all (a pipe, a socket)
        // refuses any seek with ESPIPE, which a seek to where it is shows without moving it.
        S64 refusal = object->seek(object->getPos());
        if (refusal < 0) {
            return refusal;
        }
        if (failOnNegativeBase) {
            return base;
        }
    }
    return object->seek(base + offset);
}

}  // namespace

S64 syscall_llseek(KThread* thread, S32 fd, S64 offset, U32 whence) {
    return seekFrom(thread, fd, offset, whence, true);
}

S64 syscall_lseek(KThread* thread, S32 fd, S32 offset, U32 whence) {
    return seekFrom(thread, fd, offset, whence, false);
}

U32 syscall__llseek(KThread* thread, S32 fd, U32 offsetHigh, U32 offsetLow, U32 result, U32 whence) {
    S64 offset = static_cast<S64>((static_cast<U64>(offsetHigh) << 32) | offsetLow);
    S64 position = syscall_llseek(thread, fd, offset, whence);
    if (position < 0) {
        return static_cast<U32>(position);
    }
    if (!thread->memory->canWrite(result, 8)) {
        return kerror(-14);
    }
    thread->memory->writeq(result, static_cast<U64>(position));
    return 0;
}

U32 syscall_sendfile64(KThread* thread, S32 outFd, S32 inFd, U32 offset, U32 count) {
    // The descriptors are held for the call; the table lock is not, so a slow transfer (a pipe)
    // does not stop the process's other threads from using their descriptors.
    std::shared_ptr<KFileDescriptor> out = thread->process->getFileDescriptor(outFd);
    std::shared_ptr<KFileDescriptor> in = thread->process->getFileDescriptor(inFd);
    if (!out || !in) {
        return kerror(-9);  // EBADF, as Linux answers for a descriptor that is not open
    }
    KObject* input = in->kobject.get();
    S64 saved = 0;
    U64 start = 0;
    if (offset) {
        if (!thread->memory->canRead(offset, 8)) {
            return kerror(-14);
        }
        start = thread->memory->readq(offset);
        if (static_cast<S64>(start) < 0) {
            return kerror(-K_EINVAL);
        }
        saved = input->getPos();
        input->seek(static_cast<S64>(start));
    }
    U32 total = 0;
    U32 remaining = count;
    S32 error = 0;
    U32 unwritten = 0;
    U8 buffer[1024];
    while (remaining) {
        S32 read = static_cast<S32>(input->readNative(buffer, std::min<U32>(remaining, sizeof(buffer))));
        if (read < 0) {
            error = -5;
            break;
        }
        if (read == 0) {
            break;
        }
        // The output may take less, or fail: the transfer then reports what it took, and the
        // input gives back the bytes it did not.
        S32 written = static_cast<S32>(out->kobject->writeNative(buffer, static_cast<U32>(read)));
        if (written < 0) {
            error = total ? 0 : written;
            unwritten = static_cast<U32>(read);
            break;
        }
        total += static_cast<U32>(written);
        remaining -= static_cast<U32>(written);
        if (written < read) {
            unwritten = static_cast<U32>(read - written);
            break;
        }
    }
    if (offset) {
        thread->memory->writeq(offset, start + total);
        input->seek(saved);
    } else if (unwritten) {
        S64 position = input->getPos();
        if (position >= unwritten) {
            input->seek(position - unwritten);
        }
    }
    return error ? kerror(error) : total;
}

namespace {

// The status flags of F_SETFL: kept on the descriptor, and blocking and SIGIO delivery handed to
// the object.
void setStatusFlags(KFileDescriptor& descriptor, U32 flags) {
    constexpr U32 FIXED_AT_OPEN = K_O_ACCMODE | K_O_PATH;
    descriptor.accessFlags = (flags & ~FIXED_AT_OPEN) | (descriptor.accessFlags & FIXED_AT_OPEN);
    descriptor.kobject->setBlocking(!(flags & K_O_NONBLOCK));
    descriptor.kobject->setAsync((flags & K_O_ASYNC) != 0);
    descriptor.kobject->setAppend((flags & K_O_APPEND) != 0);
}

// Whether SIGIO can be asked of the object: sockets, pipes and inotify objects deliver it, event,
// timer, signal and epoll objects never do, and a file only when its open node takes it (devices;
// host files do not), as Linux's objects with and without an fasync operation.
bool takesAsync(KObject& object) {
    switch (object.type) {
    case KTYPE_UNIX_SOCKET:
    case KTYPE_NATIVE_SOCKET:
    case KTYPE_INOTIFY:
        return true;
    case KTYPE_FILE:
        object.setAsync(true);
        return object.isAsync();
    default:
        return false;
    }
}

}  // namespace

U32 syscall_ioctl(KThread* thread, S32 fd, U32 request) {
    constexpr U32 K_FIONBIO = 0x5421, K_FIONCLEX = 0x5450, K_FIOCLEX = 0x5451, K_FIOASYNC = 0x5452;
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    // Requests every descriptor answers alike, before the object sees any, as on Linux.
    switch (request) {
    case K_FIOCLEX:
    case K_FIONCLEX:
        descriptor->descriptorFlags = request == K_FIOCLEX ? 1 : 0;
        return 0;
    case K_FIONBIO:
    case K_FIOASYNC: {
        // The argument points at an int: non-zero sets the flag.
        U32 flag = request == K_FIONBIO ? K_O_NONBLOCK : K_O_ASYNC;
        bool set = thread->memory->readd(thread->cpu->reg[2]) != 0;
        U32 flags = descriptor->accessFlags;
        if (flag == K_O_ASYNC && set && !(flags & K_O_ASYNC) && !takesAsync(*descriptor->kobject)) {
            return kerror(-K_ENOTTY);
        }
        setStatusFlags(*descriptor, set ? flags | flag : flags & ~flag);
        return 0;
    }
    default:
        return descriptor->kobject->ioctl(thread, request);
    }
}

U32 syscall_fcntl(KThread* thread, S32 fd, U32 cmd, U32 arg) {
    KProcess* process = thread->process.get();
    std::shared_ptr<KFileDescriptor> descriptor = process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    KObject* object = descriptor->kobject.get();
    switch (cmd) {
    case 0:      // F_DUPFD
    case 1030: {  // F_DUPFD_CLOEXEC
        if (arg >= process->openFileLimit()) {
            return kerror(-K_EINVAL);
        }
        U32 descriptorFlags = cmd == 1030 ? 1 : descriptor->descriptorFlags.load();
        std::shared_ptr<KFileDescriptor> copy =
            process->allocFileDescriptor(descriptor->kobject, descriptor->accessFlags, descriptorFlags, -1, arg);
        return copy ? static_cast<U32>(copy->handle) : kerror(-K_EMFILE);
    }
    case 1:  // F_GETFD
        return descriptor->descriptorFlags;
    case 2:  // F_SETFD
        descriptor->descriptorFlags = arg ? 1 : 0;
        return 0;
    case 3: {  // F_GETFL
        // What open only acted on is not a status flag. A file is never blocking as an object,
        // so its O_NONBLOCK is the one the guest set.
        U32 result = descriptor->accessFlags & ~(K_O_CREAT | K_O_EXCL | K_O_NOCTTY | K_O_TRUNC | K_O_CLOEXEC);
        if (!object->isBlocking() && !fileOf(descriptor)) {
            result |= K_O_NONBLOCK;
        }
        if (object->isAsync()) {
            result |= K_O_ASYNC;
        }
        return result;
    }
    case 4:  // F_SETFL
        setStatusFlags(*descriptor, arg);
        return 0;
    case 5:     // F_GETLK
    case 12: {  // F_GETLK64
        if (!object->supportsLocks()) {
            return kerror(-9);
        }
        bool is64 = cmd == 12;
        KFileLock wanted = KFileLock::readFileLock(thread, arg, is64);
        if (wanted.type != KFileLock::READ && wanted.type != KFileLock::WRITE) {
            return kerror(-K_EINVAL);
        }
        std::optional<KFileLock> conflict = object->getLock(wanted);
        if (conflict) {
            conflict->writeFileLock(thread, arg, is64);
        } else {
            thread->memory->writew(arg, 2);
        }
        return 0;
    }
    case 6:
    case 7:
    case 13:
    case 14: {  // F_SETLK, F_SETLKW and their 64-bit forms
        if (!object->supportsLocks()) {
            return kerror(-9);
        }
        KFileLock lock = KFileLock::readFileLock(thread, arg, cmd == 13 || cmd == 14);
        if (lock.type > KFileLock::UNLOCK) {
            return kerror(-K_EINVAL);
        }
        lock.pid = process->id;
        if ((lock.type == 1 && !descriptor->canWrite()) || (lock.type == 0 && !descriptor->canRead())) {
            return kerror(-9);
        }
        return object->setLock(lock, cmd == 7 || cmd == 14);
    }
    case 8:  // F_SETOWN
        return 0;
    case 10:  // F_SETSIG
        if (arg != 29) {
            kpanic("fcntl F_SETSIG not implemented");
        }
        return 0;
    case 1033: {  // F_ADD_SEALS, on in-memory files only
        // The checks in the order Linux makes them: the kind of file, write access, known seals.
        constexpr U32 ALL_SEALS = 0x1F;
        if (S32 notMemory = memfdSeals(descriptor->kobject, false, 0); notMemory < 0) {
            return static_cast<U32>(notMemory);
        }
        if (!descriptor->canWrite()) {
            return kerror(-1);
        }
        if (arg & ~ALL_SEALS) {
            return kerror(-22);
        }
        return static_cast<U32>(memfdSeals(descriptor->kobject, true, arg));
    }
    case 1034:  // F_GET_SEALS
        return static_cast<U32>(memfdSeals(descriptor->kobject, false, 0));
    default:
        kwarn_fmt("fcntl: unknown command: %d", static_cast<int>(cmd));
        return kerror(-22);
    }
}

namespace {

// One directory record; its length, 0 when it does not fit a partly filled buffer.
S32 writeRecord(KMemory* memory, U32 address, U32 used, U32 bufferSize, U64 offset, bool is64,
                const BString& name, U32 inode, U32 type) {
    U32 nameLength = static_cast<U32>(name.length());
    U32 recordLength = is64 ? (nameLength + 23) & ~3u : (nameLength + 15) & ~3u;
    if (used + recordLength > bufferSize) {
        return used ? 0 : -22;
    }
    if (!memory->canWrite(address, recordLength)) {
        return -14;
    }
    if (is64) {
        memory->writeq(address, inode);
        memory->writeq(address + 8, offset);
        memory->writew(address + 16, static_cast<U16>(recordLength));
        memory->writeb(address + 18, static_cast<U8>(type));
        memory->memcpy(address + 19, name.c_str(), nameLength + 1);
    } else {
        memory->writed(address, inode);
        memory->writed(address + 4, static_cast<U32>(offset));
        memory->writew(address + 8, static_cast<U16>(recordLength));
        memory->memcpy(address + 10, name.c_str(), nameLength + 1);
        memory->writeb(address + recordLength - 1, static_cast<U8>(type));
    }
    return static_cast<S32>(recordLength);
}

}  // namespace

U32 syscall_getdents(KThread* thread, S32 fd, U32 buffer, U32 count, bool is64) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-9);
    }
    KFile* file = fileOf(descriptor);
    if (!file || !file->openFile->node->isDirectory) {
        return kerror(-20);
    }
    std::scoped_lock lock(file->mutex);
    FsOpenNode* openNode = file->openFile.get();
    U32 entries = openNode->getDirectoryEntryCount();
    S64 position = openNode->getFilePointer();
    if (position < 0) {
        return kerror(-22);
    }
    U32 total = 0;
    for (U32 index = static_cast<U32>(std::min<S64>(position, entries)); index < entries; index++) {
        BString name;
        std::shared_ptr<FsNode> entry = openNode->getDirectoryEntry(index, name);
        // The id stat reports: every name of a hard-linked file gives its file's.
        S32 length = writeRecord(thread->memory, buffer + total, total, count, index + 2, is64, name, entry->getId(),
                                 entry->getType(true));
        if (length < 0) {
            return static_cast<U32>(length);
        }
        if (length == 0) {
            break;
        }
        openNode->seek(index + 1);
        total += static_cast<U32>(length);
    }
    return total;
}

U32 syscall_ftruncate64(KThread* thread, S32 fd, U64 length) {
    std::shared_ptr<KFileDescriptor> descriptor;
    KFile* file;
    if (U32 error = lookUpFile(thread, fd, descriptor, file)) {
        return error;
    }
    if (file->openFile->node->isDirectory) {
        return kerror(-21);
    }
    if (!descriptor->canWrite()) {
        return kerror(-22);
    }
    return file->setLength(static_cast<S64>(length));
}

U32 syscall_fallocate(KThread* thread, S32 fd, U32 mode, S64 offset, S64 len) {
    if (mode) {
        return kerror(-95);
    }
    if (offset < 0 || len < 1) {
        return kerror(-22);
    }
    if (offset > INT64_MAX - len) {
        return kerror(-27);
    }
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    KFile* file = fileOf(descriptor);
    if (!file || !descriptor->canWrite()) {
        return kerror(-9);
    }
    if (file->openFile->node->isDirectory) {
        return kerror(-19);
    }
    return file->allocate(offset, len);
}

U32 syscall_fsync(KThread* thread, S32 fd) {
    std::shared_ptr<KFileDescriptor> descriptor;
    KFile* file;
    // The host's own file system keeps the data; a pipe or socket has nothing to make durable.
    return lookUpFile(thread, fd, descriptor, file);
}

U32 syscall_flock(KThread* thread, S32 fd, U32 operation) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(-K_EBADF);
    }
    KFile* file = fileOf(descriptor);
    // Linux takes flock on any descriptor; only files have others to exclude.
    return file ? file->flock(operation) : 0;
}

U32 syscall_umask(KThread* thread, U32 mask) {
    U32 previous = thread->process->umaskMode;
    thread->process->umaskMode = mask & 0777;
    return previous;
}

U32 syscall_fstatfs64(KThread* thread, S32 fd, U32 address) {
    if (!thread->process->getFileDescriptor(fd)) {
        return kerror(-9);
    }
    writeStatFs(thread->memory, address, true, K_FSTATFS_FSID0, K_FSTATFS_FSID1);
    return 0;
}
