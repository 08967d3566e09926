#ifndef ZEMBREL_IO_FSFILEOPENNODE_H
#define ZEMBREL_IO_FSFILEOPENNODE_H

#include "io/fsfilenode.h"
#include "io/fsopennode.h"

// An open host file: one host descriptor. Named pipes and other host files that can block are
// read and written without blocking the host descriptor, waiting in between through the guest
// thread's host wait, so a signal or the end of the thread interrupts the wait.
class FsFileOpenNode : public FsOpenNode {
public:
    FsFileOpenNode(const std::shared_ptr<FsFileNode>& node, U32 flags, int handle);
    ~FsFileOpenNode() override;

    S64 length() override;
    bool setLength(S64 length) override;
    S64 getFilePointer() override;
    S64 seek(S64 pos) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return true; }
    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-19); }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}
    // A regular file is ready both ways whatever its access mode, as Linux answers for files
    // without a poll operation; a pipe or device as its access mode allows.
    bool isWriteReady() override { return !mayBlock || (flags & 3) != 0; }
    bool isReadReady() override { return !mayBlock || (flags & 3) != 1; }
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    std::pair<S32, U64> writeNativeAt(U8* buffer, U64 offset, U32 len) override;
    bool canBePolled() override { return mayBlock; }
    void close() override;
    void reopen() override;
    void setAppend(bool append) override;
    bool isOpen() override { return handle != -1; }
    void getStat(FsNodeStat& stat) override;

    std::shared_ptr<FsFileNode> fileNode;
    int handle;  // -1 when closed

private:
    void prepareHandle();
    // Repeats a host transfer, waiting interruptibly while a pipe would block.
    template <typename Transfer> U32 transferWaiting(short events, Transfer&& transfer);

    bool mayBlock = false;  // the host file is a pipe, socket or device: transfers can wait
};

// An open directory; its position is the index of the next entry getdents reads.
class FsDirOpenNode : public FsOpenNode {
public:
    FsDirOpenNode(const std::shared_ptr<FsNode>& node, U32 flags) : FsOpenNode(node, flags) {}
    ~FsDirOpenNode() override;

    S64 length() override { return node->getChildCount(); }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return static_cast<S64>(position); }
    S64 seek(S64 pos) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-19); }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}
    bool isWriteReady() override { return true; }  // as Linux answers for a directory
    bool isReadReady() override { return true; }
    U32 readNative(U8*, U32) override { return static_cast<U32>(-21); }
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-21); }
    void close() override {}
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }
    bool canBePolled() override { return false; }

    U64 position = 0;
};

#endif
