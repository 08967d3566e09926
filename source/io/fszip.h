#ifndef ZEMBREL_IO_FSZIP_H
#define ZEMBREL_IO_FSZIP_H

#include <memory>
#include <mutex>
#include <vector>

#include "io/fsfilenode.h"
#include "kernel/proc/plainopennode.h"
#include "util/bstring.h"
#include "util/types.h"

// One entry of a zip image as init read it.
struct fsZipInfo {
    BString name;  // "/" + the entry name; directories without "/", links without ".link"
    BString link;
    bool isLink = false;
    bool isDirectory = false;
    U64 length = 0;
    U64 compressedSize = 0;
    U64 lastModified = 0;  // milliseconds since 1970
    U64 offset = 0;        // minizip's position of the entry
    U64 dataOffset = 0;    // where a stored entry's bytes lie in the zip file; 0 otherwise
    U32 compressionMethod = 0;
};

// One zip image mounted read-only into the guest tree. Entries are served from the zip until
// their first write copies them out to their host path; deleted or renamed entries are listed in
// "<zip name>.deleted" next to the host root so they stay hidden at later starts.
class FsZip : public std::enable_shared_from_this<FsZip> {
public:
    FsZip();
    ~FsZip();
    FsZip(const FsZip&) = delete;
    FsZip& operator=(const FsZip&) = delete;

    // Mounts the zip at the mount point (empty: the guest root; else a guest folder ending in "/").
    bool init(const BString& zipPath, const BString& mountPoint);
    // Records a guest path in the deletion list.
    void remove(const BString& guestPath);
    static bool readFileFromZip(const BString& zipPath, const BString& entryName, BString& out);
    // Positions the one data stream at offset within the entry; the caller holds readMutex.
    // False when the entry cannot be opened or skipped to the offset.
    bool setupZipRead(U64 entryOffset, U64 offset);

    void* zipFile = nullptr;  // the minizip handle; guarded by readMutex after init
    BString zipPath;
    U64 currentEntry = ~U64{0};  // guarded by readMutex
    U64 currentPosition = 0;     // guarded by readMutex
    std::recursive_mutex readMutex;
    BString deletedFilePath;

private:
    void readDeletedList(std::vector<BString>& lines);
};

// Where one entry lies in its zip.
class FsZipNode : public std::enable_shared_from_this<FsZipNode> {
public:
    FsZipNode(const std::shared_ptr<FsZip>& zip, const fsZipInfo& info) : zip(zip), info(info) {}

    FsOpenNode* open(const std::shared_ptr<FsNode>& node, U32 flags);
    // Copies the entry to the node's host path through a temporary file; false (and no host file)
    // when the entry cannot be read whole or the host file cannot be written.
    bool moveToFileSystem(const std::shared_ptr<FsNode>& node);
    U64 length() const { return info.length; }
    U64 lastModified() const { return info.lastModified; }

    const std::shared_ptr<FsZip> zip;
    const fsZipInfo info;
};

// An open entry read straight from the zip: stored entries through a host descriptor of their
// own, compressed ones through the zip's shared inflate stream.
class FsZipOpenNode final : public FsPlainOpenNode {
public:
    FsZipOpenNode(const std::shared_ptr<FsNode>& node, U32 flags, const std::shared_ptr<FsZipNode>& zipNode);
    ~FsZipOpenNode() override;

    S64 length() override;
    bool setLength(S64 length) override;
    S64 getFilePointer() override { return static_cast<S64>(position); }
    S64 seek(S64 pos) override;
    bool canMap() override { return true; }
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    void close() override;
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }
    std::recursive_mutex* getReadMutex() override;

    const std::shared_ptr<FsZipNode> zipNode;
    U64 position = 0;
    const U64 entryOffset;
    const U64 dataOffset;
    const U32 compressionMethod;
    int handle = -1;
};

// A file-tree node that a zip provides: a host-backed node whose data comes from the zip while
// its host file does not exist.
class FsZipFileNode final : public FsFileNode {
public:
    FsZipFileNode(U32 id, const BString& path, const BString& link, const BString& nativePath, bool isDirectory,
                  const std::shared_ptr<FsNode>& parent, const std::shared_ptr<FsZipNode>& zipNode);

    FsOpenNode* open(U32 flags) override;
    BString getLink() override;
    bool remove() override;
    U32 removeDir() override;
    U32 rename(const BString& path) override;
    S64 length() override;
    void getStat(FsNodeStat& stat) override;

    // The zip side while the node still has one.
    std::shared_ptr<FsZipNode> getZipNode();

private:
    // The zip entry when the node's data has not been copied out.
    std::shared_ptr<FsZipNode> servedFromZip();
    // After the old name has left the tree: the zip lists it as deleted and the node lets go of it.
    void leaveZip(const std::shared_ptr<FsZipNode>& zip, const BString& oldPath);

    std::mutex zipNodeMutex;
    std::shared_ptr<FsZipNode> zipNode;  // guarded by zipNodeMutex; dropped by remove and rename
};

#endif
