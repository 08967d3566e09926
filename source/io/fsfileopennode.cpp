/*
 * Carries out guest reads, writes, seeks and stats on one host descriptor, and keeps a bare
 * position for open folders. The constructor and reopen() both pass through prepareHandle(), which
 * finds out whether the file can block; transferWaiting() later uses that answer to choose between
 * returning an error and waiting. Writes that move data and successful length changes clear the
 * modified-time override in the shared FsFileNode. A handle of -1 means closed, and reopen() must
 * follow close(), because it overwrites the handle.
 */
#include "io/fsfileopennode.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fs.h"
#include "io/fsopenflags.h"
#include "kernel/khostwait.h"
#include "kernel/kthread.h"

namespace {

S32 guestError(int hostErrno) {
    return static_cast<S32>(guestErrorFor(hostErrno));
}

// fcntl, retried when a signal interrupts it.
int fcntlRetrying(int fd, int command, int argument = 0) {
    int r;
    do {
        r = fcntl(fd, command, argument);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

FsFileOpenNode::FsFileOpenNode(const std::shared_ptr<FsFileNode>& node, U32 flags, int handle)
    : FsOpenNode(node, flags), fileNode(node), handle(handle) {
    prepareHandle();
}

FsFileOpenNode::~FsFileOpenNode() {
    leaveNode();
    close();
}

FsDirOpenNode::~FsDirOpenNode() {
    leaveNode();
}

void FsFileOpenNode::prepareHandle() {
    struct stat st;
    // A closed handle or a failed fstat counts as not blocking. For the rest, O_NONBLOCK makes the
    // host answer EAGAIN, the only way transferWaiting() gets to wait.
    mayBlock = handle >= 0 && fstat(handle, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (mayBlock) {
        int hostFlags = fcntl(handle, F_GETFL);
        if (hostFlags >= 0) {
            fcntl(handle, F_SETFL, hostFlags | O_NONBLOCK);
        }
    }
}

S64 FsFileOpenNode::length() {
    // Measures by seeking to the end, so the position has to be put back for the next read or
    // write. A pipe cannot seek and gives -1.
    S64 position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) {
        return -1;
    }
    S64 end = lseek(handle, 0, SEEK_END);
    lseek(handle, position, SEEK_SET);
    return end;
}

bool FsFileOpenNode::setLength(S64 len) {
    if (len < 0) {
        return false;
    }
    if (ftruncate(handle, len) != 0) {
        return false;
    }
    fileNode->clearModifiedTimeOverride();
    return true;
}

S64 FsFileOpenNode::getFilePointer() {
    return lseek(handle, 0, SEEK_CUR);
}

S64 FsFileOpenNode::seek(S64 pos) {
    S64 result = lseek(handle, pos, SEEK_SET);
    // A negative position or a pipe: the host's reason, not a bare -1 the guest would read as EPERM.
    return result < 0 ? guestError(errno) : result;
}

// Returns the byte count or a guest error in the same U32. Callers tell them apart by casting to
// S32, as writeNative() does, where an error is negative.
template <typename Transfer> U32 FsFileOpenNode::transferWaiting(short events, Transfer&& transfer) {
    while (true) {
        ssize_t r = transfer();
        if (r >= 0) {
            return static_cast<U32>(r);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN || !mayBlock || isNonBlocking()) {
            return guestErrorFor(errno);
        }
        KThread* thread = KThread::runningThread;
        if (thread) {
            // A successful wait only means the transfer is worth trying again: another reader may
            // have emptied the pipe, so the loop asks the host once more.
            S32 waited = thread->hostWait.waitFor(thread, handle, events);
            if (waited < 0) {
                return static_cast<U32>(waited);
            }
        } else {
            // With no guest thread to suspend, the host thread itself waits, without a timeout.
            struct pollfd pfd = {handle, events, 0};
            poll(&pfd, 1, -1);
        }
    }
}

U32 FsFileOpenNode::readNative(U8* buffer, U32 len) {
    return transferWaiting(POLLIN, [&]() { return ::read(handle, buffer, len); });
}

U32 FsFileOpenNode::writeNative(U8* buffer, U32 len) {
    U32 result = transferWaiting(POLLOUT, [&]() { return ::write(handle, buffer, len); });
    if (static_cast<S32>(result) > 0) {
        fileNode->clearModifiedTimeOverride();
    }
    return result;
}

std::pair<S32, U64> FsFileOpenNode::writeNativeAt(U8* buffer, U64 offset, U32 len) {
    // The end of the write must fit a signed 64-bit offset. The U64 sum cannot wrap, since offset
    // is already known to be at most INT64_MAX: offset INT64_MAX - 1 with len 4 is refused with
    // -27 (EFBIG).
    if (static_cast<S64>(offset) < 0 || offset + len > static_cast<U64>(INT64_MAX)) {
        return {-27, 0};
    }
    // pwrite leaves the position alone; on an append descriptor Linux pwrite would append, so
    // the append flag is lifted around it.
    int hostFlags = fcntlRetrying(handle, F_GETFL);
    if (hostFlags < 0) {
        return {guestError(errno), 0};
    }
    bool append = hostFlags & O_APPEND;
    if (append && fcntlRetrying(handle, F_SETFL, hostFlags & ~O_APPEND) < 0) {
        return {guestError(errno), 0};
    }
    int firstError = 0;
    ssize_t written = pwrite(handle, buffer, len, static_cast<off_t>(offset));
    if (written < 0) {
        firstError = errno;
        written = 0;
    }
    // The append flag is put back even after a failed write, whose error wins. If only this step
    // fails, the bytes still count: 10 written gives the error together with 10.
    if (append && fcntlRetrying(handle, F_SETFL, hostFlags) < 0 && !firstError) {
        firstError = errno;
    }
    if (written > 0) {
        fileNode->clearModifiedTimeOverride();
    }
    S32 status = firstError ? guestError(firstError) : 0;
    return {status, static_cast<U64>(written)};
}

void FsFileOpenNode::close() {
    if (handle != -1) {
        ::close(handle);
        handle = -1;
    }
}

// The host descriptor appends as the guest's does, so a write lands at the end however the file
// grew meanwhile.
void FsFileOpenNode::setAppend(bool append) {
    FsOpenNode::setAppend(append);
    int hostFlags = handle >= 0 ? fcntlRetrying(handle, F_GETFL) : -1;
    if (hostFlags >= 0) {
        fcntlRetrying(handle, F_SETFL, append ? hostFlags | O_APPEND : hostFlags & ~O_APPEND);
    }
}

void FsFileOpenNode::reopen() {
    // Only the access mode and append are carried over. Creating or truncating again would make a
    // new file or empty the existing one.
    int hostFlags = (flags & 3) == 0 ? O_RDONLY : (flags & 3) == 1 ? O_WRONLY : O_RDWR;
    if (flags & K_O_APPEND) {
        hostFlags |= O_APPEND;
    }
    handle = Fs::nativeOpen(fileNode->getNativePathForData(), hostFlags, 0666);
    prepareHandle();
}

void FsFileOpenNode::getStat(FsNodeStat& stat) {
    // The open descriptor answers, so an unlinked or parked file still reports its own data.
    struct stat st = {};
    bool ok = handle >= 0 && fstat(handle, &st) == 0;
    fileNode->statFromHost(ok, st, stat);
    if (ok && S_ISFIFO(st.st_mode)) {
        stat.size = 0;
    }
}

S64 FsDirOpenNode::seek(S64 pos) {
    if (pos < 0) {
        return -22;
    }
    position = static_cast<U64>(pos);
    return pos;
}
