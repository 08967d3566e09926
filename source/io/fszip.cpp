// Read-only zip images in the guest tree: mounting, direct and inflated reads, copy-out on the
// first write and the list of deleted entries.

#include "io/fszip.h"

#include <errno.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "io/fs.h"
#include "io/fsopenflags.h"
#include "kernel/ksystem.h"
#include "util/log.h"

namespace {

constexpr U32 NAME_BUFFER = 1024;
constexpr U32 MAX_LINK = 1023;
constexpr U32 COPY_BLOCK = 4096;
// Marks that no entry is open on the shared zip handle. Zero would not do, as it could be taken
// for a real offset.
constexpr U64 NO_ENTRY = ~U64{0};

unzFile handleOf(void* zip) {
    return static_cast<unzFile>(zip);
}

// Serialises every change of any zip's deletion list.
std::recursive_mutex& deletedListMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Gives milliseconds since 1970, with the entry's date fields read as host local time.
U64 entryTime(const unz_file_info64& info) {
    struct tm t = {};
    t.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    t.tm_min = static_cast<int>(info.tmu_date.tm_min);
    t.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    t.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    t.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    int year = static_cast<int>(info.tmu_date.tm_year);
    // struct tm counts years from 1900, so 2021 becomes 121; a value of 1900 or less is taken as
    // already counted that way.
    t.tm_year = year > 1900 ? year - 1900 : year;
    t.tm_isdst = 0;
    time_t seconds = mktime(&t);
    // A date before 1970, or one mktime cannot convert, becomes 0 instead of wrapping to a huge
    // unsigned value.
    return seconds < 0 ? 0 : static_cast<U64>(seconds) * 1000;
}

// write may take fewer bytes than asked, so this goes on from where it stopped. An interrupted
// call is repeated; a write of zero bytes counts as failure, or the loop might never end.
bool writeAll(int fd, const U8* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A temporary host name next to the final one, so that the rename stays on one host volume.
BString siblingTemporary(const BString& nativePath) {
    // The process id keeps emulator processes apart and the counter keeps threads of one process
    // apart.
    static std::atomic<U32> counter{0};
    BString name = Fs::getNativeParentPath(nativePath);
    name += "/.zembrel-copy-";
    name += static_cast<unsigned>(getpid());
    name += "-";
    name += counter.fetch_add(1);
    return name;
}

// Writes the bytes a producer gives to a temporary file and renames it over the target: the
// target appears whole or not at all. produce answers false on a read error.
template <typename Produce>
bool writeThroughTemporary(const BString& target, Produce&& produce) {
    BString temporary = siblingTemporary(target);
    // O_EXCL makes the open fail rather than write into a file that already has this name.
    int fd = Fs::nativeOpen(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = produce(fd);
    // close can report a write error that came late, so its result counts. It stands first in the
    // expression so that the descriptor is closed even when produce failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && Fs::nativeRename(temporary, target) == 0) {
        return true;
    }
    Fs::nativeUnlink(temporary);
    return false;
}

}  // namespace

FsZip::FsZip() = default;

FsZip::~FsZip() {
    if (zipFile) {
        unzClose(handleOf(zipFile));
    }
}

// Appends one path per non-empty line, accepting both \n and \r\n endings. No file means nothing
// was deleted. Callers hold deletedListMutex.
void FsZip::readDeletedList(std::vector<BString>& lines) {
    int fd = ::open(deletedFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    BString text;
    char buffer[COPY_BLOCK];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    BString line;
    for (int i = 0; i < text.length(); i++) {
        char c = text.charAt(i);
        if (c == '\n') {
            if (!line.isEmpty()) {
                lines.push_back(line);
            }
            line = BString();
        } else if (c != '\r') {
            line.append(c);
        }
    }
    // The last line may lack a line end.
    if (!line.isEmpty()) {
        lines.push_back(line);
    }
}

// Works in three steps: collect all entries, read the deletion list, then build nodes.
// Fs::rootNode must exist already, and the object must be owned by a shared_ptr because of
// shared_from_this. Failure to read the zip returns false before any node is added.
bool FsZip::init(const BString& path, const BString& mountPoint) {
    // The list sits in the root's host folder and is found by the zip's file name: base.zip uses
    // base.zip.deleted.
    deletedFilePath = Fs::rootNode->getNativePath().stringByApppendingPath(Fs::getFileNameFromNativePath(path) + ".deleted");
    BString prefix;
    if (!mountPoint.isEmpty()) {
        Fs::makeLocalDirs(mountPoint);
        // Drops the last character, so a mount point has to end in a slash: /mnt/ gives /mnt, and
        // the entry /a then lands at /mnt/a.
        prefix = mountPoint.substr(0, mountPoint.length() - 1);
    }
    currentEntry = NO_ENTRY;
    zipPath = path;
    if (path.isEmpty()) {
        return true;
    }
    unzFile zip = unzOpen(path.c_str());
    if (!zip) {
        klog_fmt("Could not load zip file: %s", path.c_str());
        return false;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        klog_fmt("Could not read file global info from zip file: %s", path.c_str());
        unzClose(zip);
        return false;
    }
    std::vector<fsZipInfo> entries;
    entries.reserve(global.number_entry);
    int walk = unzGoToFirstFile(zip);
    for (U64 i = 0; i < global.number_entry && walk == UNZ_OK; i++, walk = unzGoToNextFile(zip)) {
        // The name is read in behind a leading slash, so the entry bin/ls comes out as the guest
        // path /bin/ls.
        char name[NAME_BUFFER] = {'/'};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name + 1, NAME_BUFFER - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            klog_fmt("Could not read file info from zip file: %s", path.c_str());
            unzClose(zip);
            return false;
        }
        fsZipInfo entry;
        entry.name = BString::copy(name);
        Fs::remoteNameToLocal(entry.name);
        // Position of the entry's directory record, which unzSetOffset64 later uses to come
        // straight back without walking the zip.
        entry.offset = unzGetOffset64(zip);
        entry.compressedSize = info.compressed_size;
        entry.compressionMethod = static_cast<U32>(info.compression_method);
        // Zip folders are the names that end in a slash; it is cut off because guest paths carry
        // none.
        if (entry.name.endsWith('/')) {
            entry.name = entry.name.substr(0, entry.name.length() - 1);
            entry.isDirectory = true;
        } else {
            entry.length = info.uncompressed_size;
        }
        entry.lastModified = entryTime(info);
        // Method 0 means stored without compression, so the bytes can be read straight from the
        // zip file. The entry is opened only to learn where its data begins.
        if (!entry.isDirectory && entry.compressionMethod == 0 && unzOpenCurrentFile(zip) == UNZ_OK) {
            entry.dataOffset = unzGetCurrentFileZStreamPos64(zip);
            unzCloseCurrentFile(zip);
        }
        entries.push_back(entry);
    }
    // From here on the destructor closes the handle; the failure returns above had to do it
    // themselves.
    zipFile = zip;

    std::vector<BString> deleted;
    {
        std::scoped_lock lock(deletedListMutex());
        readDeletedList(deleted);
    }
    std::shared_ptr<FsZip> self = shared_from_this();
    for (fsZipInfo& entry : entries) {
        // A file entry named /lib/a.so.link stands for a symlink /lib/a.so whose target is the
        // entry's content, of which at most MAX_LINK bytes are read.
        if (entry.name.endsWith(".link")) {
            entry.name = entry.name.substr(0, entry.name.length() - 5);
            entry.isLink = true;
            char target[MAX_LINK + 1] = {};
            if (unzSetOffset64(zip, entry.offset) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
                int n = unzReadCurrentFile(zip, target, MAX_LINK);
                // Closed again each time, which keeps currentEntry at NO_ENTRY true for the first
                // setupZipRead.
                unzCloseCurrentFile(zip);
                entry.link = n > 0 ? BString::copy(target, n) : BString();
            }
        }
        BString guestPath = prefix + entry.name;
        // A deleted folder hides everything below it too.
        bool hidden = false;
        for (const BString& line : deleted) {
            // The added slash limits the match to whole path parts: deleting /a/b hides /a/b/c but
            // not /a/bc.
            hidden = hidden || line == guestPath || guestPath.startsWith(line + "/");
        }
        // The path is empty for an entry that is just the root of a zip mounted without a prefix.
        if (hidden || guestPath.isEmpty()) {
            continue;
        }
        BString parentPath = Fs::getParentPath(guestPath);
        std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(BString(), parentPath, true);
        // A zip need not list a folder, or may list it after its files, so a missing parent is
        // created on the host.
        if (!parent) {
            Fs::makeLocalDirs(parentPath);
            parent = Fs::getNodeFromLocalPath(BString(), parentPath, true);
        }
        if (!parent || Fs::getNodeFromLocalPath(BString(), guestPath, false)) {
            continue;  // host files, earlier mounts and earlier entries win
        }
        BString name = Fs::getFileNameFromPath(guestPath);
        BString nativePath = Fs::getNativePathFromParentAndLocalFilename(parent, name);
        auto node = std::make_shared<FsZipFileNode>(Fs::nextNodeId.fetch_add(1), guestPath, entry.link, nativePath,
                                                    entry.isDirectory, parent,
                                                    std::make_shared<FsZipNode>(self, entry));
        parent->addChild(node);
    }
    return true;
}

// Reads the list, adds one path and writes it back, all under the lock, so that two removals
// cannot lose each other's line. A path already listed changes nothing.
void FsZip::remove(const BString& guestPath) {
    std::scoped_lock lock(deletedListMutex());
    std::vector<BString> lines;
    readDeletedList(lines);
    for (const BString& line : lines) {
        if (line == guestPath) {
            return;
        }
    }
    lines.push_back(guestPath);
    BString text;
    for (const BString& line : lines) {
        text += line;
        text += "\r\n";
    }
    // The list is replaced whole, so an interrupted write never loses the entries it had.
    BString temporary = deletedFilePath + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && writeAll(fd, reinterpret_cast<const U8*>(text.c_str()), static_cast<size_t>(text.length()));
    if (fd >= 0) {
        ok = ::close(fd) == 0 && ok;
    }
    // Failure is only warned about: the old list stays, and the removed entry may show up again at
    // the next init.
    if (!ok || ::rename(temporary.c_str(), deletedFilePath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        kwarn_fmt("Could not write %s", deletedFilePath.c_str());
    }
}

// Uses a handle of its own, so it needs no mounted FsZip and disturbs none. entryName must match
// the name stored in the zip exactly, with no slash put in front. True means that the entry was
// found; out is empty when no bytes came from it.
bool FsZip::readFileFromZip(const BString& path, const BString& entryName, BString& out) {
    unzFile zip = unzOpen(path.c_str());
    if (!zip) {
        return false;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) {
        unzClose(zip);
        return false;
    }
    int walk = unzGoToFirstFile(zip);
    for (U64 i = 0; i < global.number_entry && walk == UNZ_OK; i++, walk = unzGoToNextFile(zip)) {
        char name[NAME_BUFFER];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, NAME_BUFFER, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzClose(zip);
            return false;
        }
        if (entryName != name) {
            continue;
        }
        std::vector<char> data(info.uncompressed_size + 1);
        int n = 0;
        if (unzOpenCurrentFile(zip) == UNZ_OK) {
            n = unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(info.uncompressed_size));
            unzCloseCurrentFile(zip);
        }
        out = n > 0 ? BString::copy(data.data(), n) : BString();
        unzClose(zip);
        return true;
    }
    unzClose(zip);
    return false;
}

// Brings the one shared unzFile to a byte offset within an entry. Inflating only runs forward, so
// another entry or an earlier offset means reopening, and a later one means reading and
// discarding. From position 10000, a request for 12000 discards 2000 bytes, while one for 4000
// reopens and discards 4000. Callers hold readMutex.
bool FsZip::setupZipRead(U64 entryOffset, U64 offset) {
    unzFile zip = handleOf(zipFile);
    if (currentEntry != entryOffset || offset < currentPosition) {
        if (currentEntry != NO_ENTRY) {
            unzCloseCurrentFile(zip);
        }
        // Cleared before the reopen, so that after a failure the next call neither trusts nor
        // closes an entry that is not open.
        currentEntry = NO_ENTRY;
        currentPosition = 0;
        if (unzSetOffset64(zip, entryOffset) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
            return false;
        }
        currentEntry = entryOffset;
    }
    U8 skip[COPY_BLOCK];
    while (currentPosition < offset) {
        U64 want = std::min<U64>(offset - currentPosition, sizeof(skip));
        int n = unzReadCurrentFile(zip, skip, static_cast<unsigned>(want));
        if (n <= 0) {
            return false;
        }
        // Counted block by block, so the position stays true to the stream even if a later block
        // fails.
        currentPosition += static_cast<U64>(n);
    }
    return true;
}

FsOpenNode* FsZipNode::open(const std::shared_ptr<FsNode>& node, U32 flags) {
    return new FsZipOpenNode(node, flags, shared_from_this());
}

// Puts a copy of the entry on the host, from where servedFromZip will find it. Folders are
// refused. A link becomes a small .link file that holds the target text, the same form in which a
// zip carries it.
bool FsZipNode::moveToFileSystem(const std::shared_ptr<FsNode>& node) {
    if (info.isDirectory) {
        return false;
    }
    Fs::makeLocalDirs(Fs::getParentPath(node->getPath()));
    if (info.isLink) {
        return writeThroughTemporary(node->getNativePath() + ".link", [this](int fd) {
            return writeAll(fd, reinterpret_cast<const U8*>(info.link.c_str()), static_cast<size_t>(info.link.length()));
        });
    }
    // Opens through the zip node, not through node->open, which with cacheReads would call this
    // method again. Flags of 0 ask for reading only.
    std::unique_ptr<FsOpenNode> reader(open(node, 0));
    bool copied = writeThroughTemporary(node->getNativePath(), [&](int fd) {
        U8 block[COPY_BLOCK];
        U64 total = 0;
        for (;;) {
            U32 n = reader->readNative(block, sizeof(block));
            if (n == 0 || static_cast<S32>(n) < 0) {
                break;
            }
            if (!writeAll(fd, block, n)) {
                return false;
            }
            total += n;
        }
        // The reader reports trouble as the end of the entry: a short copy is a failed one.
        return total == info.length;
    });
    if (!copied) {
        kwarn_fmt("Could not copy %s out of %s", node->getPath().c_str(), zip->zipPath.c_str());
        return false;
    }
    // The copy keeps the entry's time, cut from milliseconds to whole seconds, so 1500 becomes 1.
    S64 seconds = static_cast<S64>(info.lastModified / 1000);
    Fs::nativeSetTimes(node->getNativePath(), seconds, seconds);
    return true;
}

FsZipOpenNode::FsZipOpenNode(const std::shared_ptr<FsNode>& node, U32 flags, const std::shared_ptr<FsZipNode>& zipNode)
    : FsPlainOpenNode(node, flags),
      zipNode(zipNode),
      entryOffset(zipNode->info.offset),
      dataOffset(zipNode->info.dataOffset),
      compressionMethod(zipNode->info.compressionMethod) {
    // A stored entry gets a descriptor of its own and can skip the shared inflater. If this open
    // fails, handle is negative and reads go through the shared unzFile instead.
    if (dataOffset && compressionMethod == 0 && !zipNode->zip->zipPath.isEmpty()) {
        handle = ::open(zipNode->zip->zipPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
}

FsZipOpenNode::~FsZipOpenNode() {
    leaveNode();
    close();
}

S64 FsZipOpenNode::length() {
    return static_cast<S64>(zipNode->info.length);
}

bool FsZipOpenNode::setLength(S64) {
    // FsZipFileNode::open moves an entry to the host before any open that writes or truncates, so
    // such calls go to a host file.
    kpanic("FsZipOpenNode::setLength should not have been called");
}

// Clamps instead of failing: in an entry of 100 bytes, 150 goes to 100 and -5 goes to 0. The
// result is the position really taken.
S64 FsZipOpenNode::seek(S64 pos) {
    U64 target = pos < 0 ? 0 : static_cast<U64>(pos);
    position = std::min(target, zipNode->info.length);
    return static_cast<S64>(position);
}

U32 FsZipOpenNode::readNative(U8* buffer, U32 len) {
    U64 length = zipNode->info.length;
    if (position >= length || len == 0) {
        return 0;
    }
    U32 count = static_cast<U32>(std::min<U64>(len, length - position));
    if (handle >= 0) {
        // pread takes its offset as an argument, so this path needs no lock for the descriptor.
        // With data starting at 5000, position 200 reads at 5200.
        ssize_t n = ::pread(handle, buffer, count, static_cast<off_t>(dataOffset + position));
        if (n <= 0) {
            return 0;
        }
        position += static_cast<U64>(n);
        return static_cast<U32>(n);
    }
    FsZip& zip = *zipNode->zip;
    // read already holds this mutex through getReadMutex, which is why it must be recursive. It is
    // still taken here because moveToFileSystem calls readNative directly.
    std::scoped_lock lock(zip.readMutex);
    if (!zip.zipFile || !zip.setupZipRead(entryOffset, position)) {
        return 0;
    }
    int n = unzReadCurrentFile(handleOf(zip.zipFile), buffer, count);
    if (n <= 0) {
        return 0;
    }
    position += static_cast<U64>(n);
    // Keeps the shared position in step with the bytes just inflated; otherwise the next
    // setupZipRead would skip the wrong amount.
    zip.currentPosition = position;
    return static_cast<U32>(n);
}

U32 FsZipOpenNode::writeNative(U8*, U32) {
    kpanic("FsZipOpenNode::writeNative not implemented");
}

void FsZipOpenNode::close() {
    if (handle >= 0) {
        ::close(handle);
        // Makes a second close harmless, as when the destructor follows an explicit one.
        handle = -1;
    }
}

std::recursive_mutex* FsZipOpenNode::getReadMutex() {
    return &zipNode->zip->readMutex;
}

FsZipFileNode::FsZipFileNode(U32 id, const BString& path, const BString& link, const BString& nativePath,
                             bool isDirectory, const std::shared_ptr<FsNode>& parent,
                             const std::shared_ptr<FsZipNode>& zipNode)
    : FsFileNode(id, 0, path, link, nativePath, isDirectory, parent), zipNode(zipNode) {}

// Hands out a counted copy, so a caller can go on using the zip node after leaveZip has dropped it
// here.
std::shared_ptr<FsZipNode> FsZipFileNode::getZipNode() {
    std::scoped_lock lock(zipNodeMutex);
    return zipNode;
}

// Returns the zip node only while no host copy exists. The host is asked anew each time, so a
// successful moveToFileSystem switches later calls over without any flag to update. Folders give
// null, and getStat handles them separately.
std::shared_ptr<FsZipNode> FsZipFileNode::servedFromZip() {
    std::shared_ptr<FsZipNode> zip = getZipNode();
    if (!zip || isDirectory) {
        return nullptr;
    }
    BString hostPath = isLink() ? getNativePath() + ".link" : getNativePathForData();
    return Fs::doesNativePathExist(hostPath) ? nullptr : zip;
}

FsOpenNode* FsZipFileNode::open(U32 flags) {
    if (std::shared_ptr<FsZipNode> zip = servedFromZip()) {
        // Truncation changes the file even when the access mode is read-only, so it needs the host
        // copy as well.
        if ((flags & K_O_ACCMODE) == 0 && !(flags & K_O_TRUNC)) {
            // With -cacheReads the first read copies the entry out as a write would, so later
            // opens read the host file instead of inflating from the zip again; a reader is
            // still served from the zip when the copy cannot be made.
            if (!KSystem::cacheReads || !zip->moveToFileSystem(shared_from_this())) {
                return zip->open(shared_from_this(), flags);
            }
        } else if (!zip->moveToFileSystem(shared_from_this())) {
            errno = EIO;
            return nullptr;
        }
    }
    // Reached when the data is on the host, either from before or by the copy just made, and also
    // for folders.
    return FsFileNode::open(flags);
}

BString FsZipFileNode::getLink() {
    if (KSystem::cacheReads && isLink()) {
        if (std::shared_ptr<FsZipNode> zip = servedFromZip()) {
            // A failed copy leaves the entry served from the zip; the link text is known anyway.
            zip->moveToFileSystem(shared_from_this());
        }
    }
    return FsFileNode::getLink();
}

// Writes the old path to the deletion list and then drops the zip node. Without that line the next
// mount would bring the entry back under its old name.
void FsZipFileNode::leaveZip(const std::shared_ptr<FsZipNode>& zip, const BString& oldPath) {
    if (!zip) {
        return;
    }
    zip->zip->remove(oldPath);
    std::scoped_lock lock(zipNodeMutex);
    zipNode.reset();
}

bool FsZipFileNode::remove() {
    std::shared_ptr<FsZipNode> zip = getZipNode();
    // Taken before the base call, as leaveZip needs the path that the entry had in the zip.
    BString oldPath = getPath();
    if (!FsFileNode::remove()) {
        return false;
    }
    leaveZip(zip, oldPath);
    return true;
}

U32 FsZipFileNode::removeDir() {
    std::shared_ptr<FsZipNode> zip = getZipNode();
    BString oldPath = getPath();
    U32 result = FsFileNode::removeDir();
    // Only a successful removal may be recorded; otherwise a folder that is still there would
    // vanish at the next mount.
    if (result == 0) {
        leaveZip(zip, oldPath);
    }
    return result;
}

U32 FsZipFileNode::rename(const BString& newPath) {
    FsTreeLock::Moving moving;
    std::shared_ptr<FsZipNode> zip = getZipNode();
    BString oldPath = getPath();
    if (zip) {
        // The host rename needs the data (or the folder) on the host first.
        if (isDirectory) {
            // A folder known only from the zip may have no host folder to rename yet.
            Fs::makeLocalDirs(getPath());
        } else if (servedFromZip() && !zip->moveToFileSystem(shared_from_this())) {
            return static_cast<U32>(-5);
        }
    }
    U32 result = FsFileNode::rename(newPath);
    // oldPath was saved before the rename, which changes what getPath answers; the new path is an
    // ordinary host file or folder from now on.
    if (result == 0) {
        leaveZip(zip, oldPath);
    }
    return result;
}

S64 FsZipFileNode::length() {
    if (std::shared_ptr<FsZipNode> zip = servedFromZip()) {
        return static_cast<S64>(zip->length());
    }
    return FsFileNode::length();
}

void FsZipFileNode::getStat(FsNodeStat& stat) {
    std::shared_ptr<FsZipNode> zip = servedFromZip();
    // servedFromZip gives null for folders, so they are decided here: a folder takes the zip's
    // times only while it has no host folder.
    if (!zip && isDirectory) {
        zip = getZipNode();
        if (zip && Fs::doesNativePathExist(getNativePath())) {
            zip.reset();
        }
    }
    if (!zip) {
        FsFileNode::getStat(stat);
        return;
    }
    struct stat none = {};
    // Fills the fields from an empty host stat first; the size and times of the zip entry then go
    // on top, so the order matters.
    statFromHost(false, none, stat);
    if (!isDirectory) {
        stat.size = static_cast<S64>(zip->length());
    }
    // A time set explicitly on the node wins over the one in the zip. The access time below
    // follows the same rule by its own override.
    if (!modifiedOverride.set) {
        stat.modifiedMs = zip->lastModified();
        stat.modifiedNs = 0;
        stat.statusChangedMs = stat.modifiedMs;
    }
    if (!accessedOverride.set) {
        stat.accessedMs = zip->lastModified();
        stat.accessedNs = 0;
    }
}
