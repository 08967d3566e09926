// Host access beneath the root and the mounts, and the translation of host errors.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "io/fs.h"

namespace {

// One host folder that paths are resolved beneath. Holding a descriptor ties the root to the
// folder itself, so renaming that folder on the host does not redirect later lookups.
struct NativeRoot {
    BString path;  // no trailing '/'
    int fd;        // O_PATH descriptor of the folder, kept for the run
};

std::mutex rootsMutex;
std::vector<NativeRoot> roots;  // guarded by rootsMutex; never shrinks while the tree lives

// Owns a host descriptor and closes it at the end of the scope; -1 means none. Copying is disabled
// because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) {
            // Callers read errno after a function has returned -1, by which time this destructor
            // has run, so close() must not change it.
            int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    void reset(int next) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = next;
    }

private:
    int fd;
};

bool isInside(const BString& rootPath, const BString& nativePath) {
    if (!nativePath.startsWith(rootPath)) {
        return false;
    }
    // A matching prefix must end at a component boundary: root "/srv/a" holds "/srv/a/x" but not
    // "/srv/ab". Root "/" needs its own test, because its slash is already part of the prefix.
    return nativePath.length() == rootPath.length() || nativePath.charAt(rootPath.length()) == '/' ||
           rootPath == "/";
}

// The deepest root holding the path, or null; the caller holds rootsMutex.
const NativeRoot* deepestRootOf(const BString& nativePath) {
    // With roots "/srv" and "/srv/mnt", the path "/srv/mnt/a" belongs to the longer one. The
    // result points into the vector, so it is valid only while the lock is held.
    const NativeRoot* best = nullptr;
    for (const NativeRoot& root : roots) {
        if (isInside(root.path, nativePath) && (!best || root.path.length() > best->path.length())) {
            best = &root;
        }
    }
    return best;
}

// Duplicates the descriptor of the deepest root holding the path; rest gets the relative part.
int rootFdFor(const BString& nativePath, BString& rest) {
    std::scoped_lock lock(rootsMutex);
    const NativeRoot* best = deepestRootOf(nativePath);
    if (!best) {
        errno = EACCES;
        return -1;
    }
    rest = nativePath.substr(best->path.length());
    // "/srv/mnt/a" under "/srv/mnt" leaves "/a", then "a". A leading slash would make the path
    // absolute, and openat would then ignore the root descriptor.
    while (rest.startsWith('/')) {
        rest = rest.substr(1);
    }
    if (rest.isEmpty()) {
        rest = ".";
    }
    // The caller owns the duplicate, so it can work without the lock and is not disturbed when
    // clearNativeRoots() closes the original.
    return fcntl(best->fd, F_DUPFD_CLOEXEC, 0);
}

bool hasDotDotComponent(const BString& relative) {
    std::vector<BString> parts;
    relative.split('/', parts);
    for (const BString& part : parts) {
        // Compares whole components, so a name such as "a..b" is allowed.
        if (part == "..") {
            return true;
        }
    }
    return false;
}

bool openat2Missing = false;  // set once when the host kernel lacks openat2

// Opens a path relative to a root descriptor without leaving the root: openat2 where the host
// has it, else one component at a time with O_NOFOLLOW.
int openUnder(int rootFd, const BString& relative, int flags, mode_t mode) {
    // Refused even where the path would stay inside, as in "a/../b". The fallback below depends on
    // this, since O_NOFOLLOW stops symbolic links but not "..".
    if (hasDotDotComponent(relative)) {
        errno = EXDEV;
        return -1;
    }
    if (!openat2Missing) {
        struct open_how how = {};
        how.flags = static_cast<U64>(flags | O_CLOEXEC);
        // openat2 rejects a nonzero mode when nothing is created. O_TMPFILE shares a bit with
        // O_DIRECTORY, so all its bits must be compared.
        how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long r;
        do {
            // The kernel answers EAGAIN when a rename or mount change during the lookup kept it
            // from proving that the path stayed beneath the root; asking again is the expected
            // response.
            r = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof(how));
        } while (r < 0 && errno == EAGAIN);
        // Any result other than ENOSYS is final. Falling back after an ordinary refusal would try
        // the same path again under different rules.
        if (r >= 0 || errno != ENOSYS) {
            return static_cast<int>(r);
        }
        openat2Missing = true;
    }
    std::vector<BString> parts;
    relative.split('/', parts);
    Fd dir(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) {
        return -1;
    }
    std::vector<BString> names;
    for (const BString& part : parts) {
        if (!part.isEmpty() && part != ".") {
            names.push_back(part);
        }
    }
    if (names.empty()) {
        return openat(dir.get(), ".", flags | O_CLOEXEC, mode);
    }
    // Opens each folder relative to the one before. A symbolic link on the way fails here, even
    // one that stays inside the root, which openat2 would follow.
    for (size_t i = 0; i + 1 < names.size(); i++) {
        int next = openat(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return -1;
        }
        // The next folder is already open, so its parent can be closed; only one step of the path
        // is held at a time.
        dir.reset(next);
    }
    return openat(dir.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The parent folder of rest (relative to the root descriptor), opened beneath it, and the last name.
int openParentUnder(int rootFd, const BString& rest, BString& name) {
    if (rest == ".") {
        // The root itself: its parent lies outside, so it cannot be named from there.
        errno = EACCES;
        return -1;
    }
    // "a/b/c" splits into "a/b" and "c", and a bare "c" has "." as its parent. A trailing slash
    // leaves an empty name and fails with EINVAL.
    int slash = rest.lastIndexOf('/');
    name = slash < 0 ? rest : rest.substr(slash + 1);
    BString dirPart = slash < 0 ? BString::copy(".") : rest.substr(0, slash);
    if (name.isEmpty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    // The *at calls made by the callers act on a single name in this folder, so no earlier
    // component is looked up a second time.
    return openUnder(rootFd, dirPart, O_PATH | O_DIRECTORY, 0);
}

// The parent folder of a host path, opened beneath its root, and the last name.
int openParent(const BString& nativePath, BString& name) {
    BString rest;
    Fd root(rootFdFor(nativePath, rest));
    if (root.get() < 0) {
        return -1;
    }
    return openParentUnder(root.get(), rest, name);
}

}  // namespace

// Makes a folder reachable for the calls below. One that cannot be opened is not added, and paths
// beneath it fail with EACCES unless another root holds them.
void Fs::registerNativeRoot(const BString& nativePath) {
    BString path = Fs::trimTrailingSlash(nativePath);
    if (path.isEmpty()) {
        path = BString::copy("/");
    }
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::scoped_lock lock(rootsMutex);
    for (const NativeRoot& root : roots) {
        // Registering the same path again keeps the first descriptor and drops the new one.
        if (root.path == path) {
            ::close(fd);
            return;
        }
    }
    roots.push_back({path, fd});
}

void Fs::clearNativeRoots() {
    std::scoped_lock lock(rootsMutex);
    for (const NativeRoot& root : roots) {
        ::close(root.fd);
    }
    roots.clear();
}

BString Fs::nativeRootOf(const BString& nativePath) {
    std::scoped_lock lock(rootsMutex);
    const NativeRoot* best = deepestRootOf(nativePath);
    // Returns a copy of the path, made while the lock is still held; empty when no root holds
    // nativePath.
    return best ? best->path : BString();
}

int Fs::nativeOpen(const BString& nativePath, int flags, mode_t mode) {
    BString rest;
    Fd root(rootFdFor(nativePath, rest));
    if (root.get() < 0) {
        return -1;
    }
    // The new descriptor does not depend on root, which closes on return. The caller owns the
    // result and must close it.
    return openUnder(root.get(), rest, flags, mode);
}

int Fs::nativeStat(const BString& nativePath, struct stat* result) {
    BString rest;
    Fd root(rootFdFor(nativePath, rest));
    if (root.get() < 0) {
        return -1;
    }
    // The root cannot be reached through its parent, which openParentUnder() refuses, so its own
    // descriptor answers.
    if (rest == ".") {
        return fstat(root.get(), result);
    }
    BString name;
    Fd parent(openParentUnder(root.get(), rest, name));
    if (parent.get() < 0) {
        return -1;
    }
    // Describes a symbolic link itself, not its target. doesNativePathExist() and
    // isNativePathDirectory() inherit this: a dangling link exists, and a link to a folder is not
    // a folder.
    return fstatat(parent.get(), name.c_str(), result, AT_SYMLINK_NOFOLLOW);
}

int Fs::nativeMkdir(const BString& nativePath, mode_t mode) {
    BString name;
    Fd parent(openParent(nativePath, name));
    if (parent.get() < 0) {
        return -1;
    }
    return mkdirat(parent.get(), name.c_str(), mode);
}

int Fs::nativeUnlink(const BString& nativePath) {
    BString name;
    Fd parent(openParent(nativePath, name));
    if (parent.get() < 0) {
        return -1;
    }
    // Without AT_REMOVEDIR this refuses folders; nativeRmdir() passes it and removes only empty
    // ones.
    return unlinkat(parent.get(), name.c_str(), 0);
}

int Fs::nativeRmdir(const BString& nativePath) {
    BString name;
    Fd parent(openParent(nativePath, name));
    if (parent.get() < 0) {
        return -1;
    }
    return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

// Each path finds its own root, so the two may lie on different file systems; the host then fails
// with EXDEV and moves nothing.
int Fs::nativeRename(const BString& from, const BString& to) {
    BString fromName;
    Fd fromParent(openParent(from, fromName));
    if (fromParent.get() < 0) {
        return -1;
    }
    BString toName;
    Fd toParent(openParent(to, toName));
    if (toParent.get() < 0) {
        return -1;
    }
    // renameat replaces an existing target atomically; nothing is removed first.
    return renameat(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str());
}

int Fs::nativeSetTimes(const BString& nativePath, S64 accessSeconds, S64 modifiedSeconds) {
    BString name;
    Fd parent(openParent(nativePath, name));
    if (parent.get() < 0) {
        return -1;
    }
    // Zeroed first, so both times are set to whole seconds with no nanoseconds.
    struct timespec times[2] = {};
    times[0].tv_sec = accessSeconds;
    times[1].tv_sec = modifiedSeconds;
    return utimensat(parent.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Adds to entries without clearing it, in the order the host returns them.
bool Fs::listNativeNodes(const BString& nativePath, std::vector<FsNativeEntry>& entries) {
    int fd = nativeOpen(nativePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    // From here the DIR owns fd and closedir() closes it. Only when fdopendir fails does fd still
    // have to be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
            continue;
        }
        bool isDir = false;
        // Some file systems leave the type out of the listing, so it is asked for separately.
        // Either way a symbolic link to a folder is listed as not a folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
        } else {
            isDir = entry->d_type == DT_DIR;
        }
        entries.push_back({BString::copy(entry->d_name), isDir});
    }
    closedir(dir);
    return true;
}

namespace {

// Opens a host file beneath its root and moves up to length bytes through it, piece by piece;
// the count moved, 0 when the file cannot be opened.
template <typename Transfer>
U32 transferWholeFile(const BString& nativePath, int flags, U32 length, Transfer&& transfer) {
    int fd = Fs::nativeOpen(nativePath, flags, 0666);
    if (fd < 0) {
        return 0;
    }
    U32 total = 0;
    while (total < length) {
        ssize_t r = transfer(fd, total, length - total);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and a negative value an error. Both just stop the loop, so
        // the caller sees a short count.
        if (r <= 0) {
            break;
        }
        total += static_cast<U32>(r);
    }
    ::close(fd);
    return total;
}

}  // namespace

U32 Fs::readNativeFile(const BString& nativePath, U8* buffer, U32 bufferLen) {
    return transferWholeFile(nativePath, O_RDONLY, bufferLen,
                             [buffer](int fd, U32 at, U32 n) { return ::read(fd, buffer + at, n); });
}

bool Fs::writeNativeFile(const BString& nativePath, const U8* data, U32 length) {
    // An empty write needs its own path: transferWholeFile() returns 0 both for a failed open and
    // for nothing to move, and 0 == length would report either as success.
    if (!length) {
        int fd = nativeOpen(nativePath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }
    return transferWholeFile(nativePath, O_WRONLY | O_CREAT | O_TRUNC, length,
                             [data](int fd, U32 at, U32 n) { return ::write(fd, data + at, n); }) == length;
}

int Fs::deleteNativeFile(const BString& nativePath) {
    return nativeUnlink(nativePath);
}

bool Fs::doesNativePathExist(const BString& nativePath) {
    struct stat st;
    return nativeStat(nativePath, &st) == 0;
}

bool Fs::isNativePathDirectory(const BString& nativePath) {
    struct stat st;
    return nativeStat(nativePath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps a host errno to the positive Linux number the guest knows. Anything not listed becomes 5,
// the guest's EIO, so a new host error needs its own case to be told apart.
U32 translateErr(U32 hostErrno) {
    // Symbolic on both sides: the host numbering differs between the hosts this runs on.
    switch (hostErrno) {
    case EPERM: return 1;
    case ENOENT: return 2;
    case ESRCH: return 3;
    case EINTR: return 4;
    case ENXIO: return 6;
    case ENOEXEC: return 8;
    case EBADF: return 9;
    case ECHILD: return 10;
    case ENOMEM: return 12;
    case EACCES: return 13;
    case EFAULT: return 14;
    case EBUSY: return 16;
    case EEXIST: return 17;
    case EXDEV: return 18;
    case ENODEV: return 19;
    case ENOTDIR: return 20;
    case EISDIR: return 21;
    case EINVAL: return 22;
    case ENFILE: return 23;
    case EMFILE: return 24;
    case ENOTTY: return 25;
    case EFBIG: return 27;
    case ENOSPC: return 28;
    case ESPIPE: return 29;
    case EROFS: return 30;
    case EPIPE: return 32;
    case EAGAIN: return 11;
    case ENAMETOOLONG: return 36;
    case ENOTEMPTY: return 39;
    case ENOLCK: return 37;
    case ENOSYS: return 38;
    case EOPNOTSUPP: return 95;
    default: return 5;
    }
}
