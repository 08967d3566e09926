/*
 * Moves bytes between guest memory and the native reads and writes that subclasses supply, and
 * keeps a listing of the node's directory. read takes the subclass's read mutex, if it has one,
 * around internalRead. Both transfer directions work piece by piece and rely on readNative and
 * writeNative to advance the file pointer. A MappedFileCache is laid over what is read and told of
 * what is written, so shared mappings and plain transfers agree. The listing is built on first use
 * and then kept, under one lock common to the open nodes.
 */
#include "io/fsopennode.h"

#include "io/fsopenflags.h"
#include "kernel/guesttransfer.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/mappedfilecache.h"
#include "kernel/ksystem.h"

namespace {

std::recursive_mutex& dirEntriesMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

FsOpenNode::FsOpenNode(const std::shared_ptr<FsNode>& node, U32 flags)
    : node(node), flags(flags), listNode(this), nonBlocking((flags & K_O_NONBLOCK) != 0) {
    if (node) {
        node->addOpenNode(&listNode);
    }
}

FsOpenNode::~FsOpenNode() {
    leaveNode();
}

// Can run twice for one object, from a subclass destructor and again from the base one, so
// removeOpenNode has to accept an entry that has already left.
void FsOpenNode::leaveNode() {
    if (node) {
        node->removeOpenNode(this);
    }
}

BString FsOpenNode::getOpenedPath() const {
    std::scoped_lock lock(openedPathMutex);
    return openedPath;
}

void FsOpenNode::setOpenedPath(const BString& path) {
    std::scoped_lock lock(openedPathMutex);
    openedPath = path;
}

void FsOpenNode::setAppend(bool append) {
    flags = append ? flags | K_O_APPEND : flags & ~K_O_APPEND;
}

void FsOpenNode::getStat(FsNodeStat& stat) {
    node->getStat(stat);
    stat.size = length();
}

S32 FsOpenNode::read(KThread* thread, U32 address, U32 len) {
    std::recursive_mutex* mutex = getReadMutex();
    if (mutex) {
        std::scoped_lock lock(*mutex);
        return internalRead(thread, address, len);
    }
    return internalRead(thread, address, len);
}

S32 FsOpenNode::internalRead(KThread* thread, U32 address, U32 len) {
    std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(node ? node->identity : nullptr);
    return transferGuestRange(thread->memory, address, len, false, [&](U8* ram, U32 pieceLength) {
        // Taken before readNative advances the pointer, because the overlay must start where this
        // piece began.
        S64 position = getFilePointer();
        S32 count = static_cast<S32>(readNative(ram, pieceLength));
        // Stores made through shared mappings but not yet written back win over the host bytes.
        if (cache && count > 0 && position >= 0) {
            cache->overlayRead(static_cast<U64>(position), ram, static_cast<U32>(count));
        }
        return count;
    });
}

S32 FsOpenNode::write(KThread* thread, U32 address, U32 len,
                      const std::shared_ptr<MappedFileCache>& cache) {
    // Holds the identity for the whole transfer, even if the node's own pointer is changed
    // meanwhile.
    std::shared_ptr<FsFileIdentity> heldIdentity = node ? node->identity : nullptr;
    return transferGuestRange(thread->memory, address, len, true, [&](U8* ram, U32 pieceLength) {
        S32 count = static_cast<S32>(writeNative(ram, pieceLength));
        if (cache && count > 0) {
            // Read after the write, so the piece began count bytes earlier: 100 bytes that leave
            // the pointer at 4196 were written at 4096. This also holds when the write itself
            // first moved to the end of the file.
            S64 position = getFilePointer();
            if (position >= count) {
                cache->updateWrite(static_cast<U64>(position - count), ram, static_cast<U32>(count));
            }
        }
        return count;
    });
}

U32 FsOpenNode::allocate(S64 offset, S64 len) {
    // len is known not to be negative before it is subtracted, so neither this test nor the sum
    // below can overflow.
    if (offset < 0 || len < 0 || offset > INT64_MAX - len) {
        return static_cast<U32>(-27);
    }
    S64 current = length();
    if (current < 0) {
        return static_cast<U32>(-5);
    }
    // Allocation only grows a file: in one of 8192 bytes, offset 4096 with length 4096 ends at
    // 8192 and needs nothing.
    if (offset + len <= current) {
        return 0;
    }
    return setLength(offset + len) ? 0 : static_cast<U32>(-5);
}

// Done as seek, write and seek back on the one file pointer, so nothing else may use the pointer
// meanwhile. The pair is an error code and the bytes written; if only the seek back fails, -5
// comes with the true count.
std::pair<S32, U64> FsOpenNode::writeNativeAt(U8* buffer, U64 offset, U32 len) {
    if (static_cast<S64>(offset) < 0) {
        return {-22, 0};
    }
    S64 saved = getFilePointer();
    if (seek(static_cast<S64>(offset)) < 0) {
        return {-22, 0};
    }
    S32 written = static_cast<S32>(writeNative(buffer, len));
    S64 restored = seek(saved);
    if (written < 0) {
        return {written, 0};
    }
    return {restored < 0 ? -5 : 0, static_cast<U64>(written)};
}

void FsOpenNode::loadDirEntries() {
    std::scoped_lock lock(dirEntriesMutex());
    // A loaded list holds at least the node itself, so an empty one means not loaded yet. Children
    // added later do not appear in a list already built.
    if (!dirEntries.empty() || !node) {
        return;
    }
    dirEntries.reserve(node->getChildCount() + 2);
    dirEntries.push_back(node);
    if (std::shared_ptr<FsNode> parent = node->getParent()) {
        dirEntries.push_back(parent);
    }
    node->getAllChildren(dirEntries);
}

U32 FsOpenNode::getDirectoryEntryCount() {
    loadDirEntries();
    std::scoped_lock lock(dirEntriesMutex());
    return static_cast<U32>(dirEntries.size());
}

std::shared_ptr<FsNode> FsOpenNode::getDirectoryEntry(U32 index, BString& entryName) {
    if (!node) {
        return nullptr;
    }
    loadDirEntries();
    std::scoped_lock lock(dirEntriesMutex());
    if (index >= dirEntries.size()) {
        return nullptr;
    }
    std::shared_ptr<FsNode> parent = node->getParent();
    // Slot 1 is ".." only if loading put the parent there. For a node without a parent it is the
    // first child, which must keep its own name.
    bool hasParent = parent && dirEntries.size() > 1 && dirEntries[1] == parent;
    if (index == 0) {
        entryName = BString::copy(".");
    } else if (index == 1 && hasParent) {
        entryName = BString::copy("..");
    } else {
        entryName = dirEntries[index]->getName();
    }
    return dirEntries[index];
}
