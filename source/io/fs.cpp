// The file tree: start, path walk, node creation and the making of missing folders.

#include "io/fs.h"

#include <errno.h>
#include <sys/stat.h>

#include <deque>

#include "io/fsfilenode.h"
#include "io/fsvirtualnode.h"
#include "kernel/kerrno.h"
#include "util/log.h"

// A function-local static is built on first use, so the lock works whatever the order in which
// static objects are initialised.
std::shared_mutex& FsTreeLock::mutex() {
    static std::shared_mutex treeMutex;
    return treeMutex;
}

// Only the outermost Moving of a thread takes the lock; nested ones just raise the thread-local
// depth.
FsTreeLock::Moving::Moving() {
    if (movingDepth++ == 0) {
        // A shared_mutex cannot be upgraded: taking it exclusively while this thread holds it
        // shared would wait for itself, so this order is refused loudly.
        if (makingDepth) {
            kpanic("FsTreeLock: an entry is moved by a call that makes one");
        }
        mutex().lock();
    }
}

FsTreeLock::Moving::~Moving() {
    if (--movingDepth == 0) {
        mutex().unlock();
    }
}

// The depth keeps a nested Making from locking shared a second time, which std::shared_mutex does
// not allow on one thread.
FsTreeLock::Making::Making() {
    if (makingDepth++ == 0 && !movingDepth) {
        mutex().lock_shared();
    }
}

FsTreeLock::Making::~Making() {
    // movingDepth is read again here, so a Making begun inside a Moving must end before that
    // Moving does; otherwise it would unlock a shared hold it never took.
    if (--makingDepth == 0 && !movingDepth) {
        mutex().unlock_shared();
    }
}

bool Fs::initFileSystem(const BString& rootPath) {
    nextNodeId = 1;
    nativePathSeperator = BString::copy("/");
    BString root = trimTrailingSlash(rootPath);
    // A failing mkdir is not an error yet, since the folder may already exist; the stat below
    // decides.
    if (::mkdir(root.c_str(), 0777) == 0) {
        klog_fmt("Created root directory: %s", root.c_str());
    }
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) {
        return false;
    }
    clearNativeRoots();
    // The root must be registered before the first lookup, because the native helpers refuse host
    // paths outside every registered root.
    registerNativeRoot(root);
    rootNode = std::make_shared<FsFileNode>(nextNodeId.fetch_add(1), 0, BString::copy("/"), BString(),
                                            root, true, nullptr);
    std::shared_ptr<FsNode> del = getNodeFromLocalPath(BString(), BString::copy("/tmp/del"), false);
    if (del) {
        std::vector<std::shared_ptr<FsNode>> parked;
        // The children are collected into a separate vector first, so removing them does not
        // disturb the list being walked.
        del->getAllChildren(parked);
        for (const std::shared_ptr<FsNode>& node : parked) {
            node->remove();
        }
    }
    // An X server's lock file left by an earlier run would make display 0 look taken. The link is
    // not followed, so the entry itself is what gets removed.
    if (std::shared_ptr<FsNode> lock = getNodeFromLocalPath(BString(), BString::copy("/tmp/.X0-lock"), false)) {
        lock->remove();
    }
    return true;
}

void Fs::shutDown() {
    rootNode = nullptr;
    clearNativeRoots();
}

// Walks a queue of path components from the root, keeping the folders passed on a stack. Errors
// are negative Linux errnos: -2 not found, -20 not a directory, -40 too many links. For a missing
// component the result still names the folder reached and what is left to make: with only /a
// present, "/a/b/c" gives parent /a, lastName "b" and remaining {b, c}.
FsPathResult Fs::resolvePath(const BString& currentDirectory, const BString& path,
                             const FsPathLookupOptions& options) {
    FsPathResult result;
    result.endedWithSlash = path.length() > 0 && path.endsWith('/');
    std::shared_ptr<FsNode> root = rootNode;
    if (!root || (path.isEmpty() && !options.allowEmptyPath)) {
        result.error = -2;
        return result;
    }
    std::deque<BString> queue;
    {
        std::vector<BString> parts;
        if (!path.startsWith('/')) {
            splitPath(currentDirectory, parts);
        }
        splitPath(path, parts);
        queue.assign(parts.begin(), parts.end());
    }
    std::shared_ptr<FsNode> current = root;
    std::vector<std::shared_ptr<FsNode>> stack{root};
    U32 followed = 0;
    bool lastLinkFollowed = false;
    // Tells whether a component is the last one; empty parts do not count as something following
    // it.
    auto moreNonEmpty = [&]() {
        for (const BString& part : queue) {
            if (!part.isEmpty()) {
                return true;
            }
        }
        return false;
    };
    while (!queue.empty()) {
        BString component = queue.front();
        queue.pop_front();
        if (component.isEmpty()) {
            continue;
        }
        // Tested before "." and "..", so "file/." and "file/.." fail with -20 instead of passing
        // through a file.
        if (!current->isDirectory) {
            result.error = -20;
            return result;
        }
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            // The root is never popped, so "/.." stays at "/". Links are not pushed, only what
            // they lead to: with /a/l pointing to /x/y, "/a/l/.." ends at /x, not /a.
            if (stack.size() > 1) {
                stack.pop_back();
            }
            current = stack.back();
            continue;
        }
        std::shared_ptr<FsNode> child = current->getChildByName(component);
        if (!child) {
            result.parent = current;
            result.lastName = component;
            result.remaining.push_back(component);
            for (const BString& part : queue) {
                if (!part.isEmpty() && part != ".") {
                    result.remaining.push_back(part);
                }
            }
            result.error = -2;
            return result;
        }
        bool notLast = moreNonEmpty();
        // A link in the middle of a path is followed regardless of the options; a last one only on
        // request or when a trailing slash asks for the directory behind it.
        if (child->isLink() && (notLast || options.followLastLink || result.endedWithSlash)) {
            if (!notLast) {
                lastLinkFollowed = true;
            }
            // Forty links are followed and the 41st fails, which also ends a link that points to
            // itself.
            if (++followed > 40) {
                result.error = -40;
                return result;
            }
            BString target = child->getLink();
            std::vector<BString> parts;
            splitPath(target, parts);
            // The added "." keeps the trailing slash's meaning: it makes the target's last
            // component count as a middle one, so a link there is followed and a plain file fails
            // with -20.
            if (target.endsWith('/')) {
                parts.push_back(BString::copy("."));
            }
            queue.insert(queue.begin(), parts.begin(), parts.end());
            // A relative target goes on from the link's own folder, which current and stack still
            // describe; an absolute one starts over at the root.
            if (target.startsWith('/')) {
                current = root;
                stack.assign(1, root);
            }
            continue;
        }
        result.parent = current;
        result.lastName = component;
        result.wasLink = lastLinkFollowed || child->isLink();
        current = child;
        stack.push_back(child);
    }
    if ((result.endedWithSlash || options.requireDirectory) && !current->isDirectory) {
        result.error = -20;
        return result;
    }
    // A last link to "/" or ".." leads to no new child, so the assignment in the loop never saw
    // it.
    result.wasLink = result.wasLink || lastLinkFollowed;
    result.node = current;
    return result;
}

// Folds every lookup error into null. An empty path is allowed and yields the current directory,
// or the root when that is empty too.
std::shared_ptr<FsNode> Fs::getNodeFromLocalPath(const BString& currentDirectory, const BString& path,
                                                 bool followLink, bool* isLink) {
    FsPathLookupOptions options;
    options.followLastLink = followLink;
    options.allowEmptyPath = true;
    FsPathResult result = resolvePath(currentDirectory, path, options);
    if (isLink) {
        *isLink = result.wasLink;
    }
    return result.error ? nullptr : result.node;
}

// Gives the node its id and parent but does not enter it in the parent's children; addFileNode
// does both.
std::shared_ptr<FsFileNode> Fs::createFileNode(const BString& path, const BString& link,
                                               const BString& nativePath, bool isDirectory,
                                               const std::shared_ptr<FsNode>& parent) {
    return std::make_shared<FsFileNode>(nextNodeId.fetch_add(1), 0, path, link, nativePath, isDirectory, parent);
}

std::shared_ptr<FsFileNode> Fs::addFileNode(const BString& path, const BString& link,
                                            const BString& nativePath, bool isDirectory,
                                            const std::shared_ptr<FsNode>& parent) {
    std::shared_ptr<FsFileNode> node = createFileNode(path, link, nativePath, isDirectory, parent);
    parent->addChild(node);
    return node;
}

std::shared_ptr<FsFileNode> Fs::addRootDirectoryNode(const BString& path, const BString& nativePath,
                                                     const std::shared_ptr<FsNode>& parent) {
    BString host = trimTrailingSlash(nativePath);
    // Registered before the node exists, so host access through the new mount is accepted from the
    // start.
    registerNativeRoot(host);
    return addFileNode(path, BString(), host, true, parent);
}

std::shared_ptr<FsVirtualNode> Fs::addVirtualFile(const BString& path, FsOpenFunction openFunc, U32 mode,
                                                  U32 rdev, const std::shared_ptr<FsNode>& parent, U32 data) {
    auto node = std::make_shared<FsVirtualNode>(nextNodeId.fetch_add(1), rdev, path, std::move(openFunc),
                                                mode, parent, data);
    parent->addChild(node);
    return node;
}

std::shared_ptr<FsDynamicLinkNode> Fs::addDynamicLinkFile(const BString& path, U32 rdev,
                                                          const std::shared_ptr<FsNode>& parent,
                                                          bool isDirectory, FsLinkFunction linkFunc) {
    auto node = std::make_shared<FsDynamicLinkNode>(nextNodeId.fetch_add(1), rdev, path, parent,
                                                    isDirectory, std::move(linkFunc));
    parent->addChild(node);
    return node;
}

std::shared_ptr<FsDynamicLinkNode> Fs::addDynamicLinkFile(const BString& path, U32 rdev,
                                                          const std::shared_ptr<FsNode>& parent,
                                                          bool isDirectory, const BString& text) {
    BString copy = text;
    // The lambda owns its copy of the text, since the caller's string may be gone when the link is
    // read.
    return addDynamicLinkFile(path, rdev, parent, isDirectory, [copy]() { return copy; });
}

U32 Fs::newEntryRefusal(const std::shared_ptr<FsNode>& folder) {
    if (folder->type == FsNode::File && !folder->getNativePath().isEmpty()) {
        return 0;
    }
    BString path = folder->getPath();
    // The slash in the prefix keeps a sibling such as "/process" from being taken for part of
    // /proc.
    if (path == "/proc" || path.startsWith("/proc/")) {
        return static_cast<U32>(-K_ENOENT);
    }
    return static_cast<U32>(-K_EACCES);
}

namespace {

// Creates the missing host folders of a node and its ancestors, root first.
U32 makeNativeDirsOf(const std::shared_ptr<FsNode>& node) {
    std::vector<std::shared_ptr<FsNode>> chain;
    for (std::shared_ptr<FsNode> n = node; n; n = n->getParent()) {
        chain.push_back(n);
    }
    // The chain was gathered from the node upwards, so it is walked backwards: a host folder can
    // only be made once its parent exists.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        BString folder = (*it)->getNativePath();
        if (folder.isEmpty()) {
            // A folder without a host side (/proc, /sys) cannot hold host folders.
            return static_cast<U32>(-13);
        }
        if (!Fs::doesNativePathExist(folder) && Fs::nativeMkdir(folder, 0777) != 0) {
            return guestErrorFor(errno);
        }
    }
    return 0;
}

}  // namespace

U32 Fs::makeLocalDirs(const BString& path) {
    // Held from the lookup to the last addFileNode, so no folder on the way can be moved in
    // between.
    FsTreeLock::Making making;
    FsPathLookupOptions options;
    options.allowEmptyPath = true;
    FsPathResult result = resolvePath(BString(), path, options);
    if (result.node) {
        // A node in the tree does not prove that its host folder is still there, so missing ones
        // are made again.
        return makeNativeDirsOf(result.node);
    }
    // Only a missing component with a known parent can be made; other errors go back unchanged.
    if (result.error != -2 || !result.parent) {
        return static_cast<U32>(result.error);
    }
    U32 error = makeNativeDirsOf(result.parent);
    if (error) {
        return error;
    }
    if (result.parent->type != FsNode::File) {
        return static_cast<U32>(-13);
    }
    BString guestPath = result.parent->getPath();
    for (const BString& name : result.remaining) {
        // Looked up afresh each round, because the folder added in the previous round is the
        // parent now: from /a with {b, c}, /a/b is made first and then found as the parent of
        // /a/b/c.
        std::shared_ptr<FsNode> dir = getNodeFromLocalPath(BString(), guestPath, false);
        if (!dir) {
            return static_cast<U32>(-2);
        }
        // The root's path already ends in a slash; a second one would give "//b".
        if (!guestPath.endsWith('/')) {
            guestPath += "/";
        }
        guestPath += name;
        BString hostPath = getNativePathFromParentAndLocalFilename(dir, name);
        if (nativeMkdir(hostPath, 0777) != 0) {
            return guestErrorFor(errno);
        }
        // The node is added only after the host folder was made, so a failure leaves no entry
        // without a folder. Folders made in earlier rounds stay.
        addFileNode(guestPath, BString(), hostPath, true, dir);
    }
    return 0;
}
