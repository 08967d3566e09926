/*
 * Implements nodes that exist only in the guest tree. Opening a virtual node checks the requested
 * access, finds the node's own shared pointer through the tree and hands it to the stored opener,
 * while the link node gives the current time as its modification time.
 */
#include "io/fsvirtualnode.h"

#include <chrono>

#include "util/log.h"

FsVirtualNode::FsVirtualNode(U32 id, U32 rdev, const BString& path, FsOpenFunction openFunc, U32 mode,
                             const std::shared_ptr<FsNode>& parent, U32 data)
    : FsNode(FsNode::Virtual, id, rdev, path, BString(), BString(), false, parent),
      mode(mode),
      data(data),
      openFunc(std::move(openFunc)) {}

FsOpenNode* FsVirtualNode::open(U32 flags) {
    U32 access = flags & 3;
    // Any access value other than 0 and 1 needs both rights.
    bool allowed = access == 0 ? canRead() : access == 1 ? canWrite() : canRead() && canWrite();
    if (!allowed) {
        return nullptr;
    }
    // The opener needs a shared pointer, so the node looks itself up by path; one no longer
    // reachable there cannot be opened.
    std::shared_ptr<FsNode> self = Fs::getNodeFromLocalPath(BString(), getPath(), true);
    if (!self) {
        return nullptr;
    }
    return openFunc(self, flags, data);
}

// Answers with a dirent d_type value: mode 0x21B6 has the 0x2000 bit and gives 2, a character
// device.
U32 FsVirtualNode::getType(bool) {
    if (mode & 0x2000) {
        return 2;
    }
    if (mode & 0xC000) {
        return 12;
    }
    return 8;
}

U32 FsVirtualNode::removeDir() {
    kpanic("FsVirtualNode::removeDir not implemented");
}

U32 FsVirtualNode::setTimes(U64, U32, U64, U32) {
    klog("FsVirtualNode::setTimes not implemented");
    return 0;
}

FsDynamicLinkNode::FsDynamicLinkNode(U32 id, U32 rdev, const BString& path,
                                     const std::shared_ptr<FsNode>& parent, bool isDirectory,
                                     FsLinkFunction linkFunc)
    : FsNode(FsNode::Virtual, id, rdev, path, BString(), BString(), isDirectory, parent),
      linkFunc(std::move(linkFunc)) {}

U64 FsDynamicLinkNode::lastModified() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<U64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
