#ifndef ZEMBREL_IO_FSFILENODE_H
#define ZEMBREL_IO_FSFILENODE_H

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "io/fsnode.h"

struct FsTimeOverride {
    bool set = false;
    S64 seconds = 0;
    U32 nanoseconds = 0;
};

// The state all names of one hard-linked file share.
class FsHardLinkState {
public:
    // A link count of 0: the state is read from a name's metadata, its names not counted yet.
    FsHardLinkState(U32 id, const BString& backingPath, U32 linkCount, U32 mode)
        : id(id), linkCount(linkCount), allNamesCounted(linkCount != 0), mode(mode), backingPath(backingPath) {}

    // The data file moves when a folder above it is renamed.
    BString getBackingPath() const;
    void setBackingPath(const BString& path);
    // The names attached in this run, for rewriting their metadata when the data file moves.
    void addName(const std::weak_ptr<FsNode>& name);
    std::vector<std::shared_ptr<FsNode>> liveNames();

    const U32 id;
    std::atomic<U32> linkCount;  // meaningful once allNamesCounted
    // Set under the hard-link lock once linkCount holds every name in the root or mount.
    std::atomic<bool> allNamesCounted;
    std::atomic<U32> mode;
    FsTimeOverride accessedOverride;
    FsTimeOverride modifiedOverride;

    // The identity of the file's data: the first name's, which every later name adopts.
    std::shared_ptr<FsFileIdentity> adoptIdentity(const std::shared_ptr<FsFileIdentity>& nodeIdentity);

private:
    mutable std::mutex pathMutex;
    std::shared_ptr<FsFileIdentity> identity;  // guarded by pathMutex
    BString backingPath;                      // guarded by pathMutex
    std::vector<std::weak_ptr<FsNode>> names;  // guarded by pathMutex
};

// A node whose data lives in a host folder: files, folders, link files and hard-link names.
// Keeps no data: sizes and times come from one host stat of the data path each time.
class FsFileNode : public FsNode {
public:
    FsFileNode(U32 id, U32 rdev, const BString& path, const BString& link, const BString& nativePath,
               bool isDirectory, const std::shared_ptr<FsNode>& parent);

    U32 rename(const BString& path) override;
    bool remove() override;
    U64 lastModified() override;
    U32 lastModifiedNano() override;
    U64 lastAccessed() override;
    U32 lastAccessedNano() override;
    S64 length() override;
    FsOpenNode* open(U32 flags) override;
    bool modeRefuses(U32 flags) override;
    U32 getType(bool checkForLink) override;
    U32 getMode() override;
    U32 setMode(U32 mode) override;
    U32 removeDir() override;
    U32 setTimes(U64 accessSeconds, U32 accessNanos, U64 modifiedSeconds, U32 modifiedNanos) override;
    U32 getId() override;
    U32 getHardLinkCount() override;
    BString getNativePathForData() override;
    BString getLink() override;
    void getStat(FsNodeStat& stat) override;

    void clearModifiedTimeOverride();
    // A time set on the folder gives way to the host folder's, which its new or removed entry
    // just moved.
    void entriesChanged() override { clearModifiedTimeOverride(); }
    // Fills the stat fields from a host stat of the data (or the failure of one).
    void statFromHost(bool statOk, const struct stat& st, FsNodeStat& stat);

    // Attached before the name joins the tree, except to the first name of the file (by the link
    // call), which keeps its identity.
    void setHardLinkState(const std::shared_ptr<FsHardLinkState>& state);
    std::shared_ptr<FsHardLinkState> getHardLinkState();
    U32 convertToHardLinkBacking(const std::shared_ptr<FsHardLinkState>& state);
    // Puts the data back under the node's own host name after a link that could not finish.
    void undoHardLinkBacking();
    static std::shared_ptr<FsHardLinkState> createHardLinkState(U32 id, const BString& backingPath,
                                                                U32 linkCount, U32 mode);
    static bool writeHardLinkMetadata(const BString& nativePath, const std::shared_ptr<FsHardLinkState>& state);
    static std::shared_ptr<FsHardLinkState> readHardLinkMetadata(const BString& path);
    static void renameXAttrSidecars(const BString& oldDataPath, const BString& newDataPath);
    // After the host folder oldFolder became newFolder: the hard-linked files whose data lay
    // beneath it get the new data path, in their shared state and in their names' metadata.
    static void relocateHardLinkData(const BString& oldFolder, const BString& newFolder);
    // A host path for the data of a file whose first name is at namePath, not taken yet.
    static BString freeHardLinkDataPath(const BString& namePath, U32 id);

    static void getTmpPath(BString& nativePath, BString& localPath);
    static BString getNativeTmpPath();
    static BString getLocalTmpPath();

    // Guest paths that get no execute bits; filled from a start-up option before the first guest.
    inline static std::set<BString> nonExecFileFullPaths;

    std::atomic<U32> modeOverride{0};  // changed by chmod
    FsTimeOverride accessedOverride;
    FsTimeOverride modifiedOverride;

private:
    FsTimeOverride& effectiveAccessed(const std::shared_ptr<FsHardLinkState>& state);
    FsTimeOverride& effectiveModified(const std::shared_ptr<FsHardLinkState>& state);
    U32 effectiveExplicitMode();
    U32 modeFromPath();
    void ensureParentsExist();
    FsNodeStat statNow();
    // Closes every open entry, runs the move, reopens each at the data path and its position.
    template <typename F> void withEntriesClosed(F&& move);
    void dropReplaced(const std::shared_ptr<FsNode>& existing, const BString& newNativePath);
    static bool moveOutHardLinkData(const BString& folder);
    static void countAllNames(const std::shared_ptr<FsHardLinkState>& state);

    std::shared_ptr<FsHardLinkState> hardLinkState;  // guarded by locationMutex
};

#endif
