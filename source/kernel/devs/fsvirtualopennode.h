/*
 * Supplies default answers for device nodes, so that a device overrides just the transfers and
 * whatever else it supports.
 */
#ifndef ZEMBREL_KERNEL_DEVS_FSVIRTUALOPENNODE_H
#define ZEMBREL_KERNEL_DEVS_FSVIRTUALOPENNODE_H

#include "io/fsopennode.h"

// The open node of a device: no length, no position, always ready; a poller never waits on it.
class FsVirtualOpenNode : public FsOpenNode {
public:
    FsVirtualOpenNode(const std::shared_ptr<FsNode>& node, U32 flags) : FsOpenNode(node, flags) {}

    S64 length() override { return 0; }
    // Reports success without doing anything, so truncating a device does not fail.
    bool setLength(S64) override { return true; }
    S64 getFilePointer() override { return 0; }
    S64 seek(S64) override { return 0; }
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    // 19 is ENODEV in Linux numbering: a device without an ioctl of its own refuses the request.
    U32 ioctl(KThread*, U32) override { return (U32)-19; }
    void setAsync(bool) override {}
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}
    bool isWriteReady() override { return true; }
    bool isReadReady() override { return true; }
    void close() override {}
    void reopen() override {}
    bool isOpen() override { return true; }
};

#endif
