#ifndef ZEMBREL_KERNEL_PROC_PLAINOPENNODE_H
#define ZEMBREL_KERNEL_PROC_PLAINOPENNODE_H

#include "io/fsopennode.h"

// The shared answers of open nodes whose data the emulator holds itself (generated texts,
// in-memory files, zip entries): no device requests, no asynchronous mode, never waiting, and
// ready for reading and writing whatever the access mode, as Linux answers for regular files.
class FsPlainOpenNode : public FsOpenNode {
public:
    using FsOpenNode::FsOpenNode;

    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-19); }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}
    bool isWriteReady() override { return true; }
    bool isReadReady() override { return true; }
};

#endif
