/*
 * Checks the path, attribute and mapping calls of the guest kernel against a scratch folder on the
 * host. A test places paths in guest memory, makes the call, and then compares the result, the
 * record in guest memory and the files on the host. Record fields are found through offsets that a
 * guest program prints, read once and kept for all tests. Failures are negative errno values, and
 * restart() comes between steps where a state must be found again from the host files alone.
 */
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <map>
#include <sstream>

#include "filekernel.h"
#include "io/fsfilenode.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/mappedfilecache.h"
#include "kernel/ksystem.h"
#include "support/hostcommand/hostcommand.h"

namespace {

// Field offsets and sizes of the i386 records, printed by the natively compiled oracle program.
struct Layout {
    // Keyed by record and field, as in "stat64.st_size", with the offset first and the size
    // second. The size of a whole record is stored under the field name "sizeof". A missing key
    // throws, so a misspelled field can't silently be read at offset 0.
    std::map<std::string, std::pair<U32, U32>> fields;
    U32 offset(const std::string& record, const std::string& field) const { return fields.at(record + "." + field).first; }
    U32 size(const std::string& record) const { return fields.at(record + ".sizeof").second; }
};

// Runs the guest program on the first call only; later calls return the same table.
const Layout& layout() {
    static Layout cached = [] {
        Layout result;
        std::istringstream printed(runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/guest/fslayout").output);
        // Each line holds a record, a field, an offset and a size: "stat64 st_size 44 8" puts
        // st_size in bytes 44 to 51. If nothing is printed the table stays empty, and each lookup
        // throws.
        for (std::string line; std::getline(printed, line);) {
            std::istringstream in(line);
            std::string record, field;
            U32 offset = 0, size = 0;
            in >> record >> field >> offset >> size;
            result.fields[record + "." + field] = {offset, size};
        }
        return result;
    }();
    return cached;
}

class PathTest : public FileKernel {
protected:
    // A host file ending in .link stands for a symbolic link and holds its target, so seven.link
    // is the link /tmp/seven with a target of 7 characters. The 5000 bytes of f reach into a
    // second 4096-byte page, which the block count and the mapping test need.
    void prepareHost() override {
        writeHost(root + "/tmp/one", "1");
        writeHost(root + "/tmp/f", std::string(5000, 'x'));
        writeHost(root + "/tmp/seven.link", "1234567");
        std::filesystem::create_directories(root + "/tmp/dir");
        std::filesystem::create_directories(root + "/tmp/.X11-unix");
        writeHost(root + "/tmp/dirlink.link", "/tmp/dir");
    }
    // Lies away from DATA, where read() and write() put their bytes, so a record survives those
    // helpers.
    static constexpr U32 REC = DATA + 0x1000;

    // Marks the buffer before a call, so that bytes the call leaves alone can be told from bytes
    // it sets to zero.
    void fill(U32 length) { kernel.memory->memset(REC, 0xCC, length); }
    U64 field(const std::string& record, const std::string& name) {
        const Layout& l = layout();
        U32 at = l.offset(record, name);
        U32 width = l.fields.at(record + "." + name).second;
        U64 value = 0;
        // Puts the value together from its lowest byte up, as the guest stores it. At most 8 bytes
        // are taken: for a time of two 32-bit words the seconds end up in the low half and the
        // nanoseconds in the high half.
        for (U32 i = 0; i < std::min<U32>(width, 8); i++) {
            value |= static_cast<U64>(kernel.memory->readb(REC + at + i)) << (8 * i);
        }
        return value;
    }
    // How many bytes of the record were written (the buffer was filled with 0xCC first).
    U32 writtenExtent(U32 length) {
        // Returns the position after the last changed byte, so 48 means that nothing from byte 48
        // on was changed. Gaps before that don't matter, and a final byte that was written as 0xCC
        // would not be seen.
        U32 last = 0;
        for (U32 i = 0; i < length; i++) {
            if (kernel.memory->readb(REC + i) != 0xCC) {
                last = i + 1;
            }
        }
        return last;
    }
};

TEST_F(PathTest, LayoutOracleIsAvailable) {
    ASSERT_EQ(layout().size("stat64"), 96u);
    ASSERT_EQ(layout().size("statx"), 256u);
}

TEST_F(PathTest, Stat64FieldsLandWhereTheAbiPutsThem) {
    // More is filled than the 96 bytes of the record, so a write past its end shows up in
    // writtenExtent.
    fill(128);
    ASSERT_EQ(syscall_stat64(thread, path("/tmp/f"), REC), 0u);
    std::shared_ptr<FsNode> f = node("/tmp/f");
    struct stat host;
    ASSERT_EQ(stat((root + "/tmp/f").c_str(), &host), 0);
    EXPECT_EQ(field("stat64", "st_size"), 5000u);
    EXPECT_EQ(field("stat64", "st_ino"), f->id);
    EXPECT_EQ(field("stat64", "__st_ino"), f->id);
    // 0100000 marks a regular file; the permissions are 0722.
    EXPECT_EQ(field("stat64", "st_mode"), 0100722u);
    EXPECT_EQ(field("stat64", "st_nlink"), 1u);
    EXPECT_EQ(field("stat64", "st_uid"), 1000u);
    EXPECT_EQ(field("stat64", "st_dev"), 1u);
    EXPECT_EQ(field("stat64", "st_blksize"), 4096u);
    // Blocks are counted in units of 4096 here: 5000 bytes need two, and the one-byte file further
    // down needs one. Units of 512 would give 10.
    EXPECT_EQ(field("stat64", "st_blocks"), 2u);
    EXPECT_EQ(static_cast<U32>(field("stat64", "st_mtim")), static_cast<U32>(host.st_mtim.tv_sec));
    EXPECT_EQ(field("stat64", "st_mtim") >> 32, static_cast<U64>(host.st_mtim.tv_nsec));
    EXPECT_LE(writtenExtent(128), 96u);

    fill(128);
    ASSERT_EQ(syscall_stat64(thread, path("/tmp/one"), REC), 0u);
    EXPECT_EQ(field("stat64", "st_blocks"), 1u);
    fill(128);
    // lstat64 reports the link itself, so its target "1234567" need not exist. The size is the
    // length of the target text, and 0xA000 is the type of a symbolic link.
    ASSERT_EQ(syscall_lstat64(thread, path("/tmp/seven"), REC), 0u);
    EXPECT_EQ(field("stat64", "st_size"), 7u);
    EXPECT_EQ(field("stat64", "st_mode") & 0xF000, 0xA000u);
    ASSERT_EQ(syscall_stat64(thread, path("/tmp/.X11-unix"), REC), 0u);
    // 17407 is octal 041777, a folder with the sticky bit that everyone may write to. The owner is
    // reported as root, though the process runs as user 1000.
    EXPECT_EQ(field("stat64", "st_mode"), 17407u);
    EXPECT_EQ(field("stat64", "st_uid"), 0u);
    // Named relative to /tmp and asked through fstatat64, the same folder must not show that fixed
    // mode.
    process->setCurrentDirectory(text("/tmp"));
    ASSERT_EQ(syscall_fstatat64(thread, K_AT_FDCWD, path(".X11-unix"), REC, 0), 0u);
    EXPECT_NE(field("stat64", "st_mode"), 17407u);
    EXPECT_EQ(static_cast<S32>(syscall_stat64(thread, path("/tmp/none"), REC)), -2);
}

TEST_F(PathTest, StatxAndStatfsRecords) {
    fill(300);
    ASSERT_EQ(syscall_statx(thread, K_AT_FDCWD, path("/tmp/one"), 0, 0x7FF, REC), 0u);
    // The answer has one bit more than the request: 0x800, which says that the creation time is
    // filled in as well.
    EXPECT_EQ(field("statx", "stx_mask"), 0xFFFu);
    EXPECT_EQ(field("statx", "stx_blksize"), 512u);
    EXPECT_EQ(field("statx", "stx_size"), 1u);
    EXPECT_EQ(field("statx", "stx_blocks"), 1u);
    EXPECT_EQ(field("statx", "stx_mode"), 0100722u & 0xFFFF);
    EXPECT_EQ(field("statx", "stx_ino"), node("/tmp/one")->id);
    // A statx time is longer than 8 bytes and field() stops there, so this compares the seconds
    // only.
    EXPECT_EQ(field("statx", "stx_btime"), field("statx", "stx_ctime"));
    EXPECT_EQ(field("statx", "stx_dev_major"), 1u);
    EXPECT_LE(writtenExtent(300), 160u);

    fill(100);
    ASSERT_EQ(syscall_statfs(thread, path("/"), REC), 0u);
    // The last field written is f_flags, which ends at byte 48 here and at byte 68 in the 64-bit
    // record below. The spare words after it keep their fill.
    EXPECT_EQ(writtenExtent(100), 48u);
    EXPECT_EQ(field("statfs", "f_bsize"), 8192u);
    EXPECT_EQ(field("statfs", "f_namelen"), 1024u);
    EXPECT_EQ(field("statfs", "f_flags"), 4096u);
    fill(100);
    ASSERT_EQ(syscall_statfs64(thread, path("/"), REC), 0u);
    EXPECT_EQ(writtenExtent(100), 68u);
    EXPECT_EQ(field("statfs64", "f_blocks"), 0xC80000u);
    EXPECT_EQ(static_cast<U32>(field("statfs64", "f_fsid")), 1278601602u);
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/one"), 0, 0));
    ASSERT_EQ(syscall_fstatfs64(thread, fd, REC), 0u);
    EXPECT_EQ(field("statfs64", "f_fsid"), 0xB08406B01F8CEB74ull);
}

TEST_F(PathTest, AccessModesAndWorkingDirectory) {
    EXPECT_EQ(syscall_access(thread, path("/tmp/one"), 1), 0u);
    EXPECT_EQ(static_cast<S32>(syscall_access(thread, path("/tmp/none"), 0)), -2);
    EXPECT_EQ(syscall_chmod(thread, path("/tmp/one"), 0444), 0u);
    // The mode is now 0444, so asking for write access (2) is refused with EACCES, though the
    // process owns the file.
    EXPECT_EQ(static_cast<S32>(syscall_access(thread, path("/tmp/one"), 2)), -13);
    EXPECT_EQ(syscall_chdir(thread, path("/tmp/dirlink")), 0u);
    // The working directory is the folder the link leads to, not the name that was passed.
    EXPECT_EQ(process->getCurrentDirectory(), "/tmp/dir");
    U32 length = 9;  // "/tmp/dir" and its NUL
    // The size must include the NUL: 8 bytes are one too few and give ERANGE, while 9 succeed and
    // 9 is returned. A size of 0 is refused as invalid.
    EXPECT_EQ(static_cast<S32>(syscall_getcwd(thread, REC, length - 1)), -34);
    EXPECT_EQ(syscall_getcwd(thread, REC, length), length);
    EXPECT_EQ(static_cast<S32>(syscall_getcwd(thread, REC, 0)), -22);
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/dir/"), 0, 0));
    // Moves away first, so that the check after fchdir can't pass on the folder set earlier.
    process->setCurrentDirectory(text("/"));
    EXPECT_EQ(syscall_fchdir(thread, fd), 0u);
    EXPECT_EQ(process->getCurrentDirectory(), "/tmp/dir");
    EXPECT_EQ(static_cast<S32>(syscall_chdir(thread, path("/tmp/one"))), -20);
}

// chdir replaces the working directory while other threads of the process resolve relative
// paths from it: each sees the old folder or the new one, never a torn text. Meant for
// ThreadSanitizer.
TEST_F(PathTest, ChdirWhileOtherThreadsResolveRelativePaths) {
    constexpr U32 READERS = 3, ROUNDS = 300;
    std::vector<std::unique_ptr<KThread>> guests;
    // Makes READERS + 1 guest threads: number 0 changes the folder, the others resolve paths. The
    // vector owns them, and the process is told of each one until the end of the test.
    for (U32 i = 0; i <= READERS; i++) {
        guests.push_back(std::make_unique<KThread>(KSystem::getNextThreadId(), kernel.process));
        kernel.process->addThread(guests.back().get());
    }
    // "one" names a file in /tmp and nothing in /tmp/dir: a reader finds it or gets ENOENT.
    U32 tmp = path("/tmp", 1), dir = path("/tmp/dir", 2), relative = path("one", 3);
    process->setCurrentDirectory(text("/tmp"));
    std::atomic<U32> odd{0};
    std::vector<std::thread> hosts;
    for (U32 i = 0; i <= READERS; i++) {
        hosts.emplace_back([&, i] {
            KThread* self = guests[i].get();
            ChangeThread running(self);
            // Each thread gets 0x200 bytes of its own, enough for the stat64 record and for the
            // 0x100 bytes given to getcwd, so no thread overwrites another's answer.
            U32 record = REC + 0x200 * (i + 1);
            for (U32 round = 0; round < ROUNDS; round++) {
                if (i == 0) {
                    // Even rounds go to /tmp/dir and odd ones to /tmp. As the test starts in /tmp,
                    // each call really changes the folder.
                    syscall_chdir(self, round % 2 ? tmp : dir);
                    continue;
                }
                S32 result = static_cast<S32>(syscall_stat64(self, relative, record));
                if (result != 0 && result != -2) {
                    odd++;
                }
                S32 length = static_cast<S32>(syscall_getcwd(self, record, 0x100));
                // The returned length counts the NUL, so "/tmp" gives 5 and 4 bytes are taken. A
                // failed call leaves the text empty, which is then counted as odd.
                std::string cwd = get(record, length > 0 ? static_cast<U32>(length - 1) : 0);
                if (cwd != "/tmp" && cwd != "/tmp/dir") {
                    odd++;
                }
            }
        });
    }
    // Every host thread must have ended before the counter is read and before the guest threads
    // they use are removed and destroyed.
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_EQ(odd.load(), 0u);
    for (auto& guest : guests) {
        kernel.process->removeThread(guest.get());
    }
}

TEST_F(PathTest, FoldersLinksAndRemoval) {
    process->umaskMode = 022;
    EXPECT_EQ(syscall_mkdir(thread, path("/tmp/new"), 0777), 0u);
    // The umask 022 takes the write bits of group and others from 0777, which leaves 0755; 040000
    // marks a folder.
    EXPECT_EQ(node("/tmp/new")->getMode(), 040755u);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/tmp/new"));
    EXPECT_EQ(static_cast<S32>(syscall_mkdir(thread, path("/tmp/new"), 0777)), -17);
    EXPECT_EQ(syscall_symlink(thread, path("/nowhere", 0), path("/tmp/dangling", 1)), 0u);
    EXPECT_EQ(readHost(root + "/tmp/dangling.link"), "/nowhere");
    // The name is taken by the link even though its target does not exist, so mkdir neither
    // follows it nor replaces it.
    EXPECT_EQ(static_cast<S32>(syscall_mkdir(thread, path("/tmp/dangling"), 0777)), -17);
    // A buffer shorter than the target gets as much as fits, without a NUL, and the result is the
    // number of bytes placed.
    EXPECT_EQ(syscall_readlink(thread, path("/tmp/dangling"), REC, 3), 3u);
    EXPECT_EQ(get(REC, 3), "/no");
    EXPECT_EQ(static_cast<S32>(syscall_readlink(thread, path("/tmp/one"), REC, 3)), -22);
    // rmdir judges the link itself and not the folder behind it. The next checks cover a link with
    // a trailing slash, unlink of a folder, and a file passed to unlinkat with 0x200, which asks
    // for a folder.
    EXPECT_EQ(static_cast<S32>(syscall_rmdir(thread, path("/tmp/dirlink"))), -20);
    EXPECT_EQ(static_cast<S32>(syscall_unlink(thread, path("/tmp/dirlink/"))), -20);
    EXPECT_EQ(static_cast<S32>(syscall_unlink(thread, path("/tmp/dir"))), -21);
    EXPECT_EQ(static_cast<S32>(syscall_unlinkat(thread, K_AT_FDCWD, path("/tmp/one"), 0x200)), -20);
    // The file is put there on the host, behind the guest's back, and rmdir must still find the
    // folder not empty.
    writeHost(root + "/tmp/new/inner", "i");
    EXPECT_EQ(static_cast<S32>(syscall_rmdir(thread, path("/tmp/new"))), -39);
    EXPECT_EQ(syscall_unlink(thread, path("/tmp/dangling")), 0u);
    EXPECT_FALSE(hostExists(root + "/tmp/dangling.link"));
    EXPECT_EQ(syscall_rmdir(thread, path("/tmp/dir")), 0u);
    EXPECT_FALSE(hostExists(root + "/tmp/dir"));
    // A file named like a link file stays a file across a restart.
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/notes.link"), 0x41, 0644));
    ASSERT_GE(fd, 0);
    put(REC, "text");
    EXPECT_EQ(syscall_write(thread, fd, REC, 4), 4u);
    // With absolute paths the two calls treat a bad descriptor differently: renameat fails with
    // EBADF, while openat ignores it and opens the file.
    EXPECT_EQ(static_cast<S32>(syscall_renameat(thread, 77, path("/tmp/one", 0), K_AT_FDCWD, path("/tmp/two", 1))), -9);
    EXPECT_GE(static_cast<S32>(syscall_openat(thread, 77, path("/tmp/one"), 0, 0)), 0);
    restart();
    std::shared_ptr<FsNode> notes = node("/tmp/notes.link");
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->isLink());
    // The stored text must not have turned into a link called /tmp/notes.
    EXPECT_FALSE(node("/tmp/notes", false));
}

TEST_F(PathTest, HardLinksShareDataAndSurviveARestart) {
    EXPECT_EQ(syscall_link(thread, path("/tmp/f", 0), path("/tmp/g", 1)), 0u);
    // Linking moves the bytes to f.hardlink-data and gives each of the two names a .hardlink file.
    // The plain host file is gone, yet the guest still finds /tmp/f.
    EXPECT_FALSE(hostExists(root + "/tmp/f"));
    EXPECT_EQ(readHost(root + "/tmp/f.hardlink-data").size(), 5000u);
    EXPECT_TRUE(hostExists(root + "/tmp/f.hardlink"));
    EXPECT_TRUE(hostExists(root + "/tmp/g.hardlink"));
    std::shared_ptr<FsNode> f = node("/tmp/f");
    std::shared_ptr<FsNode> g = node("/tmp/g");
    EXPECT_EQ(f->getHardLinkCount(), 2u);
    EXPECT_EQ(f->getId(), g->getId());
    EXPECT_EQ(f->identity, g->identity);
    EXPECT_EQ(static_cast<S32>(syscall_link(thread, path("/tmp/f", 0), path("/tmp/g", 1))), -17);
    // A folder can't get a second name; the answer is EPERM.
    EXPECT_EQ(static_cast<S32>(syscall_link(thread, path("/tmp", 0), path("/tmp/h", 1))), -1);
    U32 id = f->getId();
    // A second start: nothing of the first tree stays alive.
    f.reset();
    g.reset();
    restart();
    f = node("/tmp/f");
    g = node("/tmp/g");
    ASSERT_TRUE(f && g);
    EXPECT_EQ(f->getHardLinkCount(), 2u);
    // The id must outlast the restart, so it is compared with the one noted before.
    EXPECT_EQ(f->getId(), id);
    EXPECT_EQ(f->identity, g->identity);
    // The mode is set through one name and read through the other, which works only if both share
    // one identity.
    f->setMode(0600);
    EXPECT_EQ(g->getMode(), 0100600u);
    EXPECT_EQ(g->length(), 5000);

    EXPECT_EQ(syscall_unlink(thread, path("/tmp/f")), 0u);
    EXPECT_EQ(g->getHardLinkCount(), 1u);
    // The data file keeps the name of the first link although /tmp/f is gone, because /tmp/g still
    // needs the bytes.
    EXPECT_EQ(readHost(root + "/tmp/f.hardlink-data").size(), 5000u);
    EXPECT_FALSE(hostExists(root + "/tmp/f.hardlink"));
    EXPECT_EQ(syscall_rename(thread, path("/tmp/g", 0), path("/tmp/one", 1)), 0u);
    EXPECT_FALSE(hostExists(root + "/tmp/one"));  // the plain file it replaced is gone
    EXPECT_TRUE(hostExists(root + "/tmp/one.hardlink"));
    EXPECT_EQ(node("/tmp/one")->length(), 5000);
    // Renaming moves only the name's own .hardlink file. The data stays in f.hardlink-data until
    // the last name, now /tmp/h, is removed.
    EXPECT_EQ(syscall_rename(thread, path("/tmp/one", 0), path("/tmp/h", 1)), 0u);
    EXPECT_TRUE(hostExists(root + "/tmp/h.hardlink"));
    EXPECT_EQ(syscall_unlink(thread, path("/tmp/h")), 0u);
    EXPECT_FALSE(hostExists(root + "/tmp/f.hardlink-data"));
}

// What Linux answers: ENOENT beneath /proc, EACCES in /sys (even to root), and EXDEV for a rename
// into either, since each is a file system of its own.
TEST_F(PathTest, FoldersWithoutHostSideRefuseEveryCreation) {
    const struct {
        const char* folder;
        S32 create;
    } cases[] = {{"/proc", -2}, {"/sys", -13}};
    process->euid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string folder = c.folder;
        Fs::addFileNode(text(c.folder), BString(), BString(), true, node("/"));
        EXPECT_EQ(static_cast<S32>(syscall_open(thread, path(folder + "/x"), 0x41, 0644)), c.create);
        EXPECT_EQ(static_cast<S32>(syscall_mkdir(thread, path(folder + "/d"), 0755)), c.create);
        EXPECT_EQ(static_cast<S32>(syscall_symlink(thread, path("/tmp", 0), path(folder + "/l", 1))), c.create);
        EXPECT_EQ(static_cast<S32>(syscall_link(thread, path("/tmp/one", 0), path(folder + "/h", 1))), c.create);
        EXPECT_EQ(static_cast<S32>(syscall_rename(thread, path("/tmp/one", 0), path(folder + "/r", 1))), -18);
        // A refused call must not leave a half-made entry in the folder's node.
        EXPECT_EQ(node(c.folder)->getChildCount(), 0u);
        // The link and the rename had /tmp/one as their source, so it must still hold its byte
        // under its plain name, with no data file left over.
        EXPECT_EQ(readHost(root + "/tmp/one"), "1");
        EXPECT_FALSE(hostExists(root + "/tmp/one.hardlink-data"));
    }
}

TEST_F(PathTest, AFailedLinkLeavesTheOriginalInPlace) {
    // A folder where the first name's metadata file must go makes the link fail after the data
    // has already moved to its backing file.
    std::filesystem::create_directories(root + "/tmp/one.hardlink");
    // The error is EIO. By then the bytes have to be back under the plain name, the second name
    // must not exist, and the file must open and count as having one link.
    EXPECT_EQ(static_cast<S32>(syscall_link(thread, path("/tmp/one", 0), path("/tmp/two", 1))), -5);
    EXPECT_EQ(readHost(root + "/tmp/one"), "1");
    EXPECT_FALSE(hostExists(root + "/tmp/one.hardlink-data"));
    EXPECT_FALSE(node("/tmp/two"));
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/one"), 0, 0));
    EXPECT_EQ(read(fd, 4), "1");
    EXPECT_EQ(node("/tmp/one")->getHardLinkCount(), 1u);
}

TEST_F(PathTest, TimesFromTheGuest) {
    // utimensat: access UTIME_NOW, modification from the record.
    kernel.memory->writed(REC, 5);
    // UTIME_NOW in the nanoseconds makes the 5 seconds before it meaningless: the access time
    // becomes the current time. The pair that follows holds the modification time.
    kernel.memory->writed(REC + 4, 0x3FFFFFFF);
    kernel.memory->writed(REC + 8, 1234567);
    kernel.memory->writed(REC + 12, 89);
    ASSERT_EQ(syscall_utimensat(thread, K_AT_FDCWD, path("/tmp/one"), REC, 0, false), 0u);
    std::shared_ptr<FsNode> one = node("/tmp/one");
    // Times are kept in milliseconds, so 1234567 seconds become 1234567000, and the 89 nanoseconds
    // are held apart.
    EXPECT_EQ(one->lastModified(), 1234567000u);
    EXPECT_EQ(one->lastModifiedNano(), 89u);
    EXPECT_GT(one->lastAccessed(), 1600000000000u);
    // An empty path with the descriptor of a regular file sets that file's times.
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/one"), 0, 0));
    // With the last argument true each entry takes 16 bytes: 8 for the seconds, then the
    // nanoseconds. The modification time therefore starts at REC + 16.
    kernel.memory->writeq(REC, 77);
    kernel.memory->writed(REC + 8, 0);
    kernel.memory->writeq(REC + 16, 88);
    kernel.memory->writed(REC + 24, 0);
    ASSERT_EQ(syscall_utimensat(thread, fd, 0, REC, 0, true), 0u);
    EXPECT_EQ(one->lastModified(), 88000u);
    EXPECT_EQ(one->lastAccessed(), 77000u);
}

TEST_F(PathTest, ExtendedAttributeCalls) {
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/one"), 2, 0));
    // Slot 1 keeps the attribute name in place while later calls put file paths in slot 0.
    U32 name = path("user.DOSATTRIB", 1);
    // The length is given because the value contains NULs, at which a plain C string would end.
    put(REC, std::string("\x20\0\0\0", 4));
    EXPECT_EQ(syscall_fsetxattr(thread, fd, name, REC, 4), 0u);
    // A size of 0 asks only for the length of the value. A buffer that is given but too small, as
    // in the next call, fails with ERANGE.
    EXPECT_EQ(syscall_getxattr(thread, path("/tmp/one"), name, 0, 0, true), 4u);
    EXPECT_EQ(static_cast<S32>(syscall_fgetxattr(thread, fd, name, REC + 0x100, 2)), -34);
    EXPECT_EQ(syscall_fgetxattr(thread, fd, name, REC + 0x100, 4), 4u);
    EXPECT_EQ(get(REC + 0x100, 4), std::string("\x20\0\0\0", 4));
    EXPECT_EQ(syscall_fsetxattr(thread, fd, path("user.WINEREPARSE", 2), REC, 0), 0u);
    // The list holds each name with its NUL: 15 bytes for user.DOSATTRIB and 17 for
    // user.WINEREPARSE, 32 together. The second one counts although its value is empty.
    EXPECT_EQ(syscall_flistxattr(thread, fd, 0, 0), 32u);
    EXPECT_EQ(syscall_fremovexattr(thread, fd, name), 0u);
    EXPECT_EQ(static_cast<S32>(syscall_fgetxattr(thread, fd, name, 0, 0)), -61);
    EXPECT_EQ(static_cast<S32>(syscall_fgetxattr(thread, 55, name, 0, 0)), -9);
}

// XATTR_CREATE and XATTR_REPLACE: each refuses the case it excludes and leaves the value alone.
TEST_F(PathTest, SetAttributeFlags) {
    constexpr U32 CREATE = 1;
    constexpr U32 REPLACE = 2;
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/one"), 2, 0));
    U32 name = path("user.DOSATTRIB", 1);
    put(REC, "first");
    put(REC + 0x10, "second");
    EXPECT_EQ(static_cast<S32>(syscall_fsetxattr(thread, fd, name, REC, 5, REPLACE)), -61);
    EXPECT_EQ(static_cast<S32>(syscall_fgetxattr(thread, fd, name, 0, 0)), -61) << "replace created it";
    EXPECT_EQ(syscall_fsetxattr(thread, fd, name, REC, 5, CREATE), 0u);
    EXPECT_EQ(static_cast<S32>(syscall_fsetxattr(thread, fd, name, REC + 0x10, 6, CREATE)), -17);
    // 4 is neither of the two flags, so the call is invalid.
    EXPECT_EQ(static_cast<S32>(syscall_fsetxattr(thread, fd, name, REC + 0x10, 6, 4)), -22);
    // The buffer has room for either value, so the returned length tells them apart: 5 is still
    // "first", 6 would be "second".
    EXPECT_EQ(syscall_fgetxattr(thread, fd, name, REC + 0x100, 16), 5u) << "a refused call changed the value";
    EXPECT_EQ(syscall_fsetxattr(thread, fd, name, REC + 0x10, 6, REPLACE), 0u);
    EXPECT_EQ(syscall_fgetxattr(thread, fd, name, REC + 0x100, 16), 6u);
    EXPECT_EQ(get(REC + 0x100, 6), "second");
}

TEST_F(PathTest, MappedPagesOverlayReadsAndWriteBack) {
    S32 fd = static_cast<S32>(syscall_open(thread, path("/tmp/f"), 2, 0));
    KFile* file = static_cast<KFile*>(process->getFileDescriptor(fd)->kobject.get());
    std::shared_ptr<MappedFileCache> cache = file->getOrCreateMappedFileCache(text("/tmp/f"), true);
    ASSERT_TRUE(cache);
    cache->retainMapping();
    // Page 1 covers the bytes from 4096 on. The file ends at 5000, so index 903 is its last byte
    // and the rest of the page is zero.
    RamPage page = cache->getOrCreatePage(1, true);
    U8* bytes = ramPageToHost(page);
    EXPECT_EQ(bytes[903], 'x');
    EXPECT_EQ(bytes[904], 0);  // beyond the 5000-byte end
    bytes[0] = 'M';            // a store through a shared mapping
    syscall_lseek(thread, fd, 4096, 0);
    // The read must see the store made in the page, although the host file checked next still has
    // the old byte.
    EXPECT_EQ(read(fd, 2), "Mx");
    EXPECT_EQ(readHost(root + "/tmp/f")[4096], 'x');
    put(DATA, "W");
    EXPECT_EQ(syscall_pwrite64(thread, fd, DATA, 1, 4097), 1u);
    // A positioned write has to reach the mapped page too, or the mapping would show old bytes and
    // a later flush would put them back.
    EXPECT_EQ(bytes[1], 'W');
    EXPECT_EQ(syscall_ftruncate64(thread, fd, 4100), 0u);
    // The new end, 4100, is index 4 of the page, and what lies behind it must read as zero.
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(cache->flush(0, 8192), 0);
    // The flush covers two full pages but writes no further than the end of the file: four bytes
    // remain after 4096, two of them changed.
    EXPECT_EQ(readHost(root + "/tmp/f").substr(4096), std::string("MWxx"));
    bool retired = false;
    // Gives back the mapping taken by retainMapping above. It was the only one, so the cache
    // reports itself retired and has no leases left.
    EXPECT_EQ(cache->retireMapping(retired), 0);
    EXPECT_TRUE(retired);
    EXPECT_EQ(cache->getLeaseCount(), 0u);
    // The test holds the page itself, so it must release it separately from the mapping.
    ramPageRelease(page);
}

}  // namespace
