/*
 * Node types that fill the guest tree from functions instead of host files. Each keeps the
 * function it was built with for life: open calls the one, getLink the other. Both refuse rename
 * and remove.
 */
#ifndef ZEMBREL_IO_FSVIRTUALNODE_H
#define ZEMBREL_IO_FSVIRTUALNODE_H

#include "io/fs.h"
#include "io/fsnode.h"

// A file without host data whose every open calls an opener: devices and generated files.
class FsVirtualNode : public FsNode {
public:
    FsVirtualNode(U32 id, U32 rdev, const BString& path, FsOpenFunction openFunc, U32 mode,
                  const std::shared_ptr<FsNode>& parent, U32 data);

    U32 rename(const BString&) override { return static_cast<U32>(-5); }
    bool remove() override { return false; }
    U64 lastModified() override { return 0; }
    S64 length() override { return 0; }
    FsOpenNode* open(U32 flags) override;
    U32 getType(bool checkForLink) override;
    U32 getMode() override { return mode; }
    U32 removeDir() override;
    U32 setTimes(U64, U32, U64, U32) override;

    // Holds file type bits as well as permissions, since getType works from it.
    const U32 mode;
    // Handed unchanged to openFunc at each open, so one opener can serve several nodes and tell
    // them apart.
    const U32 data;
    const FsOpenFunction openFunc;
};

// A symlink whose target is computed at every read, for the caller of the moment.
class FsDynamicLinkNode : public FsNode {
public:
    FsDynamicLinkNode(U32 id, U32 rdev, const BString& path, const std::shared_ptr<FsNode>& parent,
                      bool isDirectory, FsLinkFunction linkFunc);

    U32 rename(const BString&) override { return static_cast<U32>(-1); }
    bool remove() override { return false; }
    U64 lastModified() override;
    // Runs linkFunc, so the length belongs to the target of this moment and a later getLink may
    // give another.
    S64 length() override { return getLink().length(); }
    // The link itself has nothing to open; callers must follow getLink first.
    FsOpenNode* open(U32) override { return nullptr; }
    U32 getType(bool) override { return 10; }
    U32 getMode() override { return 0700; }
    U32 removeDir() override { return static_cast<U32>(-1); }
    U32 setTimes(U64, U32, U64, U32) override { return 0; }
    BString getLink() override { return linkFunc(); }
    bool isLink() override { return true; }

    const FsLinkFunction linkFunc;
};

#endif
