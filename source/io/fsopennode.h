#ifndef ZEMBREL_IO_FSOPENNODE_H
#define ZEMBREL_IO_FSOPENNODE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "io/fsnode.h"
#include "util/bstring.h"
#include "util/klist.h"
#include "util/types.h"

class KThread;
class MappedFileCache;
class ZembrelCondition;
struct FsNodeStat;

// One open instance of a file-tree node. The owning KFile serialises its operations.
class FsOpenNode {
public:
    FsOpenNode(const std::shared_ptr<FsNode>& node, U32 flags);
    virtual ~FsOpenNode();
    FsOpenNode(const FsOpenNode&) = delete;
    FsOpenNode& operator=(const FsOpenNode&) = delete;

    virtual S64 length() = 0;
    virtual bool setLength(S64 length) = 0;
    virtual S64 getFilePointer() = 0;
    virtual S64 seek(S64 pos) = 0;
    virtual U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) = 0;
    virtual bool canMap() = 0;
    virtual U32 ioctl(KThread* thread, U32 request) = 0;
    virtual void setAsync(bool isAsync) = 0;
    virtual bool isAsync() = 0;
    virtual void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) = 0;
    virtual bool isWriteReady() = 0;
    virtual bool isReadReady() = 0;
    virtual U32 readNative(U8* buffer, U32 len) = 0;
    virtual U32 writeNative(U8* buffer, U32 len) = 0;
    virtual U32 allocate(S64 offset, S64 len);
    virtual bool canWriteNativeAt() { return true; }
    virtual std::pair<S32, U64> writeNativeAt(U8* buffer, U64 offset, U32 len);
    virtual void close() = 0;
    virtual void reopen() = 0;
    // O_APPEND as fcntl(F_SETFL) changes it for the open file.
    virtual void setAppend(bool append);
    virtual bool isOpen() = 0;
    // False for what Linux keeps no wait queue for (regular files, folders): epoll refuses them.
    virtual bool canBePolled() { return true; }
    virtual std::recursive_mutex* getReadMutex() { return nullptr; }
    // The stat fields of the open object; by default those of its node with the open length.
    virtual void getStat(FsNodeStat& stat);

    S32 read(KThread* thread, U32 address, U32 len);
    S32 internalRead(KThread* thread, U32 address, U32 len);
    S32 write(KThread* thread, U32 address, U32 len, const std::shared_ptr<MappedFileCache>& cache);

    void loadDirEntries();
    U32 getDirectoryEntryCount();
    std::shared_ptr<FsNode> getDirectoryEntry(U32 index, BString& name);

    // O_NONBLOCK as the descriptor has it now: from the open flags, then from fcntl(F_SETFL).
    // Set without the owning KFile's mutex, since a blocked transfer may hold that.
    bool isNonBlocking() const { return nonBlocking.load(std::memory_order_relaxed); }
    void setNonBlocking(bool value) { nonBlocking.store(value, std::memory_order_relaxed); }

    // The path the file was opened by; a rename of the file changes it.
    BString getOpenedPath() const;
    void setOpenedPath(const BString& path);

    std::shared_ptr<FsNode> node;
    U32 flags;  // as opened, O_APPEND as set since; the O_NONBLOCK in force is isNonBlocking()
    std::vector<std::shared_ptr<FsNode>> dirEntries;  // guarded by the function-wide entries lock
    KListNode<FsOpenNode*> listNode;

protected:
    // Takes the entry off its node's list of open entries. A rename or remove walks that list
    // and calls into each entry, so an entry of a host-backed node leaves it first thing in its
    // own destructor, before any of it is torn down; the base destructor leaves it for the rest.
    void leaveNode();

private:
    std::atomic<bool> nonBlocking;
    mutable std::mutex openedPathMutex;
    BString openedPath;  // guarded by openedPathMutex
};

#endif
