#ifndef ZEMBREL_KERNEL_DEVS_DEVSIMPLE_H
#define ZEMBREL_KERNEL_DEVS_DEVSIMPLE_H

#include <random>

#include "kernel/devs/fsvirtualopennode.h"

// /dev/null: writes vanish, reads end at once.
class DevNull : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    U32 readNative(U8*, U32) override { return 0; }
    U32 writeNative(U8*, U32 len) override { return len; }
};

// /dev/zero: reads zeros; a mapping is an anonymous one.
class DevZero : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8*, U32 len) override { return len; }
    bool canMap() override { return true; }
    U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) override;
};

// /dev/random and /dev/urandom: bytes straight from the host's cryptographic generator.
class DevURandom : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8*, U32) override { return 0; }
};

FsOpenNode* openDevNull(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevZero(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevURandom(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

#endif
