#ifndef ZEMBREL_IO_FS_H
#define ZEMBREL_IO_FS_H

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "io/fsnode.h"
#include "util/bstring.h"
#include "util/types.h"

class FsFileNode;
class FsVirtualNode;
class FsDynamicLinkNode;

struct FsPathLookupOptions {
    bool followLastLink = false;
    bool allowEmptyPath = false;
    bool requireDirectory = false;
};

struct FsPathResult {
    std::shared_ptr<FsNode> node;
    std::shared_ptr<FsNode> parent;
    std::vector<BString> remaining;
    BString lastName;
    S32 error = 0;
    bool wasLink = false;
    bool endedWithSlash = false;
};

typedef std::function<FsOpenNode*(const std::shared_ptr<FsNode>& node, U32 flags, U32 data)>
    FsOpenFunction;
typedef std::function<BString()> FsLinkFunction;

// One host entry of a directory listing.
struct FsNativeEntry {
    BString name;
    bool isDirectory;
};

// Where entries live changes under one tree-wide lock. Moving (exclusive) is held by what moves
// existing entries: rename, and the link call, which moves a file's data. Making (shared) is held
// by what makes an entry in a folder it looked up, from the lookup until the entry is in the
// tree, so the folder cannot move in between and the entry land at a place that no longer
// exists. Both are re-entrant on one thread, and Making inside Moving holds nothing more. The
// lock comes before every other lock of the tree.
class FsTreeLock {
public:
    class Moving {
    public:
        Moving();
        ~Moving();
        Moving(const Moving&) = delete;
        Moving& operator=(const Moving&) = delete;
    };
    class Making {
    public:
        Making();
        ~Making();
        Making(const Making&) = delete;
        Making& operator=(const Making&) = delete;
    };

private:
    static std::shared_mutex& mutex();
    inline static thread_local int movingDepth = 0;
    inline static thread_local int makingDepth = 0;
};

// The static facade of the one guest file tree.
//
// Every host access goes through the native helpers below, which resolve host paths beneath the
// root or the mount that contains them (openat2 with RESOLVE_BENEATH, or component by component
// with O_NOFOLLOW where the host lacks it): a host symlink planted in a host folder never leads
// out of it, and a host path outside every root is refused with EACCES.
class Fs {
public:
    Fs() = delete;

    static bool initFileSystem(const BString& rootPath);
    static void shutDown();

    static FsPathResult resolvePath(const BString& currentDirectory, const BString& path,
                                    const FsPathLookupOptions& options);
    static std::shared_ptr<FsNode> getNodeFromLocalPath(const BString& currentDirectory,
                                                        const BString& path, bool followLink,
                                                        bool* isLink = nullptr);
    static BString getFullPath(const BString& currentDirectory, const BString& path);

    static std::shared_ptr<FsFileNode> createFileNode(const BString& path, const BString& link,
                                                      const BString& nativePath, bool isDirectory,
                                                      const std::shared_ptr<FsNode>& parent);
    static std::shared_ptr<FsFileNode> addFileNode(const BString& path, const BString& link,
                                                   const BString& nativePath, bool isDirectory,
                                                   const std::shared_ptr<FsNode>& parent);
    // A mount: the host directory becomes reachable at the guest path, and a root for the
    // beneath rule.
    static std::shared_ptr<FsFileNode> addRootDirectoryNode(const BString& path,
                                                            const BString& nativePath,
                                                            const std::shared_ptr<FsNode>& parent);
    static std::shared_ptr<FsVirtualNode> addVirtualFile(const BString& path, FsOpenFunction openFunc,
                                                         U32 mode, U32 rdev,
                                                         const std::shared_ptr<FsNode>& parent,
                                                         U32 data = 0);
    static std::shared_ptr<FsDynamicLinkNode> addDynamicLinkFile(const BString& path, U32 rdev,
                                                                 const std::shared_ptr<FsNode>& parent,
                                                                 bool isDirectory,
                                                                 FsLinkFunction linkFunc);
    static std::shared_ptr<FsDynamicLinkNode> addDynamicLinkFile(const BString& path, U32 rdev,
                                                                 const std::shared_ptr<FsNode>& parent,
                                                                 bool isDirectory,
                                                                 const BString& text);
    static U32 makeLocalDirs(const BString& path);
    // 0 when a new file, folder or link may be made in the folder; otherwise what Linux answers:
    // -ENOENT beneath /proc, whose folders hold only what the kernel puts there, and -EACCES in
    // the other folders without a host side (/sys, /dev/input).
    static U32 newEntryRefusal(const std::shared_ptr<FsNode>& folder);

    // Host name escaping; the one implementation, shared with the import tool.
    static void localNameToRemote(BString& text);
    static void remoteNameToLocal(BString& text);
    // The host file names the file system gives a meaning of its own.
    static bool hasReservedSuffix(const BString& hostName, const char** suffix = nullptr);
    static BString getNativePathFromParentAndLocalFilename(const std::shared_ptr<FsNode>& parent,
                                                           const BString& fileName);

    static U32 readNativeFile(const BString& nativePath, U8* buffer, U32 bufferLen);
    // Creates or truncates the host file and writes the bytes; false unless all were written.
    static bool writeNativeFile(const BString& nativePath, const U8* data, U32 length);
    static int deleteNativeFile(const BString& nativePath);
    static bool doesNativePathExist(const BString& nativePath);
    static bool isNativePathDirectory(const BString& nativePath);

    static void splitPath(const BString& path, std::vector<BString>& parts);
    static BString getParentPath(const BString& path);
    static BString getFileNameFromPath(const BString& path);
    static BString getNativeParentPath(const BString& nativePath);
    static BString getFileNameFromNativePath(const BString& nativePath);
    static BString trimTrailingSlash(const BString& path);

    // Beneath-the-root host access. Each returns what its POSIX counterpart returns, with errno
    // set on failure; EACCES for a host path outside every root and mount, EXDEV (from the host)
    // when resolution would leave it.
    static int nativeOpen(const BString& nativePath, int flags, mode_t mode = 0666);
    static int nativeStat(const BString& nativePath, struct stat* result);
    static int nativeMkdir(const BString& nativePath, mode_t mode);
    static int nativeUnlink(const BString& nativePath);
    static int nativeRmdir(const BString& nativePath);
    static int nativeRename(const BString& from, const BString& to);
    static int nativeSetTimes(const BString& nativePath, S64 accessSeconds, S64 modifiedSeconds);
    static bool listNativeNodes(const BString& nativePath, std::vector<FsNativeEntry>& entries);
    // The root or mount host folder that contains the host path; empty when there is none.
    static void registerNativeRoot(const BString& nativePath);
    static void clearNativeRoots();
    static BString nativeRootOf(const BString& nativePath);

    static U32 getXAttr(const std::shared_ptr<FsNode>& node, const BString& name,
                        std::vector<U8>& value);
    static U32 setXAttr(const std::shared_ptr<FsNode>& node, const BString& name, const U8* data,
                        U32 length);
    static U32 removeXAttr(const std::shared_ptr<FsNode>& node, const BString& name);
    static U32 listXAttrNames(const std::shared_ptr<FsNode>& node, std::vector<BString>& names);

    // Set by initFileSystem, cleared by shutDown, both while no guest thread runs.
    inline static std::shared_ptr<FsNode> rootNode;
    inline static std::atomic<U32> nextNodeId{1};
    inline static BString nativePathSeperator;
};

// The attribute sidecar of a node's data for a supported name; empty for any other name.
BString getXAttrNativePath(const std::shared_ptr<FsNode>& node, const BString& name);
void unlinkXAttrSidecars(const BString& dataPath);

// Host errno to Linux errno (positive), by symbolic name; unknown values give EIO.
U32 translateErr(U32 hostErrno);
// The same as a guest-facing result: the negative Linux errno.
inline U32 guestErrorFor(int hostErrno) {
    return static_cast<U32>(-static_cast<S32>(translateErr(static_cast<U32>(hostErrno))));
}

#endif
