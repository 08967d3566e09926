/*
 * Exercises the guest file tree from both sides: what lookups and open entries return to the
 * guest, and what ends up on the host disk. Host files written in prepareHost are in place before
 * the tree starts; files written later stay unseen until restart, and several tests rely on that.
 * Lookups go from a guest path to a node, from the node to an open entry, and the host folder is
 * then read directly to confirm the effect. Failures come back as negated Linux error numbers,
 * often in an unsigned result, hence the casts to S32. The last test has no fixture and sets up
 * and clears the shared root node itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fsfilenode.h"
#include "io/fsopennode.h"
#include "io/fsvirtualnode.h"
#include "scratchroot.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

TEST_CPU_ALLOCATOR

namespace {

// The names in /d each show one rule for turning a host file name into a guest node, or for
// leaving it out.
class ListingTest : public ScratchRoot {
protected:
    void prepareHost() override {
        // The text of a .link file is the link's target, so the guest sees /d/a pointing at b.
        writeHost(root + "/d/a.link", "b");
        writeHost(root + "/d/report(_colon_)1.txt", "r");
        writeHost(root + "/d/x.mixed", "m");
        // An attribute of x kept in a file beside it, which must not turn up as a guest file.
        writeHost(root + "/d/x.user.DOSATTRIB", "1");
        // Hard link data with no metadata file next to it: neither this name nor a plain y may
        // appear.
        writeHost(root + "/d/y.hardlink-data", "data");
        // An empty file gives no target, and a folder cannot hold one, so this entry and
        // dirlink.link below produce no node.
        writeHost(root + "/d/empty.link", "");
        std::filesystem::create_directories(root + "/d/dirlink.link");
        writeHost(root + "/d/long.link", std::string(2000, 'L'));
        // (_x2E_) stands for a dot, so the guest name is notes.link. The suffix is judged on the
        // host name before the escape is undone, which keeps this a plain file and not a link.
        writeHost(root + "/d/notes(_x2E_)link", "plain");
        // Opening a pipe without a writer can block, so a lookup that opened this entry to inspect
        // it could hang the test.
        mkfifo((root + "/d/pipe").c_str(), 0600);
    }
};

TEST_F(ListingTest, HostFilesBecomeNodesBySuffix) {
    // The link itself is wanted: its target /d/b does not exist, so following it would find
    // nothing.
    std::shared_ptr<FsNode> a = node("/d/a", false);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isLink());
    EXPECT_EQ(a->getLink(), "b");
    // The type numbers are those of Linux directory entries: 10 for a link, and 8 for a regular
    // file further down.
    EXPECT_EQ(a->getType(true), 10u);
    EXPECT_TRUE(node("/d/report:1.txt"));
    EXPECT_TRUE(node("/d/x"));
    EXPECT_FALSE(node("/d/x.user.DOSATTRIB"));
    EXPECT_FALSE(node("/d/y.hardlink-data"));
    EXPECT_FALSE(node("/d/y"));
    EXPECT_FALSE(node("/d/empty", false));
    EXPECT_FALSE(node("/d/dirlink", false));
    // A target of 2000 characters is cut to 1023, which leaves room for a terminator in a 1024
    // byte buffer.
    EXPECT_EQ(node("/d/long", false)->getLink().length(), 1023);
    std::shared_ptr<FsNode> notes = node("/d/notes.link");
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->isLink());
    std::shared_ptr<FsNode> pipe = node("/d/pipe");
    ASSERT_TRUE(pipe);
    // The pipe is presented as an empty regular file.
    EXPECT_EQ(pipe->getType(true), 8u);
    EXPECT_EQ(pipe->length(), 0);
}

TEST_F(ListingTest, HostEntriesAddedLaterStayInvisible) {
    // After this lookup the entries of /d are known to the tree, so the file written next has no
    // node until the tree is started again.
    ASSERT_TRUE(node("/d/x"));
    writeHost(root + "/d/late", "l");
    EXPECT_FALSE(node("/d/late"));
    restart();
    EXPECT_TRUE(node("/d/late"));
}

class ResolveTest : public ScratchRoot {
protected:
    void prepareHost() override {
        writeHost(root + "/a/file", "f");
        std::filesystem::create_directories(root + "/a/b");
        writeHost(root + "/a/dirlink.link", "/a/b");
        // The trailing slash demands a folder, but the target is a file, so following this link
        // ends in ENOTDIR (-20).
        writeHost(root + "/a/filelinkslash.link", "/a/file/");
        writeHost(root + "/a/self.link", "/a/self");
        writeHost(root + "/a/rel.link", "b");
        // Climbs further than the tree is deep. The surplus .. steps stay at the guest root, so
        // the target comes out as /a/file.
        writeHost(root + "/a/up.link", "../../../../a/file");
        // Builds a chain of 41 links, l0 to l40, ending at the plain file l41. Starting at l1
        // follows 40 links and succeeds; starting at l0 needs 41 and must give ELOOP (-40).
        for (int i = 0; i < 41; i++) {
            writeHost(root + "/c/l" + std::to_string(i) + ".link", "/c/l" + std::to_string(i + 1));
        }
        writeHost(root + "/c/l41", "end");
    }
    FsPathResult resolve(const char* cwd, const char* path, bool follow = true) {
        FsPathLookupOptions options;
        options.followLastLink = follow;
        return Fs::resolvePath(text(cwd), text(path), options);
    }
};

// wasLink tells whether the last component named a link, even if it was followed. A trailing slash
// follows the link although follow is false, so /a/dirlink/ gives /a/b with wasLink set. In
// /a/dirlink/. the last component is the dot, so the flag is clear.
TEST_F(ResolveTest, WalksAsTabled) {
    const struct {
        const char* cwd;
        const char* path;
        bool follow;
        S32 error;
        const char* nodePath;
        bool wasLink;
    } cases[] = {
        {"", "/", true, 0, "/", false},
        {"", "/..", true, 0, "/", false},
        {"", "/../..", true, 0, "/", false},
        {"", "/a/./b", true, 0, "/a/b", false},
        {"", "/a//b", true, 0, "/a/b", false},
        {"", "a/b", true, 0, "/a/b", false},
        {"/a", "b/../file", true, 0, "/a/file", false},
        {"", "/a/file/.", true, -20, nullptr, false},
        {"", "/a/file/..", true, -20, nullptr, false},
        {"", "/a/dirlink", false, 0, "/a/dirlink", true},
        {"", "/a/dirlink/", false, 0, "/a/b", true},
        {"", "/a/dirlink/.", false, 0, "/a/b", false},
        {"", "/a/rel", true, 0, "/a/b", true},
        {"", "/a/filelinkslash", true, -20, nullptr, false},
        {"", "/a/self", true, -40, nullptr, false},
        {"", "/c/l1", true, 0, "/c/l41", true},
        {"", "/c/l0", true, -40, nullptr, false},
        {"", "/a/up", true, 0, "/a/file", true},
        {"", "", true, -2, nullptr, false},
    };
    for (const auto& c : cases) {
        FsPathResult r = resolve(c.cwd, c.path, c.follow);
        EXPECT_EQ(r.error, c.error) << c.path;
        // A null nodePath marks a row that must fail, and a failed walk may not hand back a node.
        if (c.nodePath) {
            ASSERT_TRUE(r.node) << c.path;
            EXPECT_EQ(r.node->getPath(), c.nodePath) << c.path;
            EXPECT_EQ(r.wasLink, c.wasLink) << c.path;
        } else {
            EXPECT_FALSE(r.node) << c.path;
        }
    }
}

TEST_F(ResolveTest, MissingComponentReportsParentAndRemaining) {
    // The walk stops at the first absent name. The parent is the last folder reached, and the
    // remaining list starts with the absent name itself and keeps the rest as written: missing, b,
    // .., c. The .. is not folded away, since b was not looked up.
    FsPathResult r = resolve("", "/a/missing/b/../c");
    EXPECT_EQ(r.error, -2);
    ASSERT_TRUE(r.parent);
    EXPECT_EQ(r.parent->getPath(), "/a");
    EXPECT_EQ(r.lastName, "missing");
    ASSERT_EQ(r.remaining.size(), 4u);
    EXPECT_EQ(r.remaining[2], "..");
    EXPECT_EQ(r.remaining[3], "c");
}

TEST_F(ResolveTest, MakeLocalDirsCreatesHostFoldersAndRecreatesDeletedOnes) {
    // The colon is escaped on the host, and both missing levels are created in one call.
    EXPECT_EQ(Fs::makeLocalDirs(text("/n1/n2:x")), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/n1/n2(_colon_)x"));
    ASSERT_TRUE(node("/n1/n2:x"));
    // Removes the folders without telling the tree. The second call must check the host instead of
    // relying on the nodes it already has.
    std::filesystem::remove_all(root + "/n1");
    EXPECT_EQ(Fs::makeLocalDirs(text("/n1/n2:x")), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/n1/n2(_colon_)x"));
}

// Every way out of the root must fail and leave the host outside untouched.
class EscapeTest : public ScratchRoot {
protected:
    void prepareHost() override {
        writeHost(outside + "/secret", "secret");
        writeHost(root + "/etc/passwd", "guest passwd");
        // An absolute target starts at the guest root, so this must reach the guest's passwd and
        // not the host's.
        writeHost(root + "/abs.link", "/etc/passwd");
        // substr(1) drops the leading slash so that the host path can follow the .. steps. Since
        // those stop at the guest root, the rest is looked up beneath it and does not exist.
        writeHost(root + "/far.link", "../../../../../../" + outside.substr(1) + "/secret");
        // Real host symlinks, unlike the .link files above: the host itself would follow them if a
        // path were opened carelessly.
        std::filesystem::create_directory_symlink(outside, root + "/planted");
        std::filesystem::create_symlink(outside + "/secret", root + "/plantedfile");
        // Both forged records name a data file outside the root. The second begins with the root's
        // own path and leaves it through .., so comparing the start of the string is not enough to
        // reject it.
        writeHost(root + "/d/forged.hardlink", "zembrel-hardlink-v1\n7\n" + outside + "/secret\n");
        writeHost(root + "/d/forged2.hardlink",
                  "zembrel-hardlink-v1\n7\n" + root + "/../outside/secret.hardlink-data\n");
    }
    std::string readGuest(const char* path) {
        std::shared_ptr<FsNode> n = node(path);
        if (!n) {
            return "<none>";
        }
        std::unique_ptr<FsOpenNode> open(n->open(0));
        if (!open) {
            return "<refused>";
        }
        char buffer[64] = {};
        S32 r = static_cast<S32>(open->readNative(reinterpret_cast<U8*>(buffer), sizeof(buffer) - 1));
        return r < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(r));
    }
};

TEST_F(EscapeTest, LinksAndDotDotStayInsideTheRoot) {
    EXPECT_EQ(readGuest("/abs"), "guest passwd");
    EXPECT_EQ(readGuest("/far"), "<none>");
    EXPECT_EQ(readGuest("/../../etc/passwd"), "guest passwd");
}

TEST_F(EscapeTest, PlantedHostSymlinksAreNotFollowedOut) {
    // The planted file is listed but cannot be opened, while the planted folder appears as an
    // empty one, so nothing beneath it has a node.
    EXPECT_EQ(readGuest("/plantedfile"), "<refused>");
    EXPECT_EQ(readGuest("/planted/secret"), "<none>");
    std::shared_ptr<FsNode> dir = node("/planted");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->getChildCount(), 0u);
    // The native calls take host paths and skip the node lookup, so they have to refuse by
    // themselves: first paths that pass through the planted symlink, then one that lies outside
    // the root altogether.
    EXPECT_NE(Fs::nativeOpen(BString::copy((root + "/planted/new").c_str()), O_WRONLY | O_CREAT), 0);
    EXPECT_NE(Fs::nativeMkdir(BString::copy((root + "/planted/dir").c_str()), 0777), 0);
    EXPECT_NE(Fs::nativeUnlink(BString::copy((root + "/planted/secret").c_str())), 0);
    EXPECT_NE(Fs::nativeOpen(BString::copy((outside + "/secret").c_str()), O_RDONLY), 0);
    // A nonzero result alone does not prove that nothing happened, so the outside folder is
    // inspected as well.
    EXPECT_EQ(readHost(outside + "/secret"), "secret");
    EXPECT_FALSE(hostExists(outside + "/new"));
    EXPECT_FALSE(hostExists(outside + "/dir"));
}

TEST_F(EscapeTest, ForgedHardLinkMetadataIsIgnored) {
    EXPECT_FALSE(node("/d/forged"));
    EXPECT_FALSE(node("/d/forged2"));
    EXPECT_EQ(readHost(outside + "/secret"), "secret");
}

TEST_F(EscapeTest, FoldersWithoutHostSideTakeNothing) {
    std::shared_ptr<FsNode> rootNode = node("/");
    // The third argument is the host path. Left empty, it makes a folder that exists for the guest
    // only, with no place to store new entries.
    auto proc = Fs::addFileNode(text("/proc"), BString(), BString(), true, rootNode);
    // EACCES (-13), and the failed call must not leave a node for x behind.
    EXPECT_EQ(static_cast<S32>(Fs::makeLocalDirs(text("/proc/x"))), -13);
    EXPECT_FALSE(node("/proc/x"));
    // The refused rename (EXDEV, -18) must leave the source file where it was.
    auto file = std::static_pointer_cast<FsFileNode>(node("/etc/passwd"));
    // Such a folder is a file system of its own to a rename.
    EXPECT_EQ(static_cast<S32>(file->rename(text("/proc/passwd"))), -18);
    EXPECT_EQ(readHost(root + "/etc/passwd"), "guest passwd");
    // What the creating calls answer: Linux's ENOENT beneath /proc, EACCES in other folders
    // without a host side, nothing where the host can hold the entry.
    auto self = Fs::addFileNode(text("/proc/10"), BString(), BString(), true, proc);
    auto sys = Fs::addFileNode(text("/sys"), BString(), BString(), true, rootNode);
    EXPECT_EQ(static_cast<S32>(Fs::newEntryRefusal(proc)), -2);
    EXPECT_EQ(static_cast<S32>(Fs::newEntryRefusal(self)), -2);
    EXPECT_EQ(static_cast<S32>(Fs::newEntryRefusal(sys)), -13);
    EXPECT_EQ(Fs::newEntryRefusal(node("/etc")), 0u);
}

TEST_F(EscapeTest, MountsAreRootsOfTheirOwn) {
    std::string drive = base + "/drive";
    writeHost(drive + "/pipes/commands", "frame");
    // This symlink stays within the main root but leaves the drive. A mount is confined to its own
    // host folder, so opening it is refused.
    std::filesystem::create_symlink(root + "/etc/passwd", drive + "/planted");
    ASSERT_EQ(Fs::makeLocalDirs(text("/mnt")), 0u);
    Fs::addRootDirectoryNode(text("/mnt/drive_d"), BString::copy(drive.c_str()), node("/mnt"));
    ASSERT_EQ(Fs::makeLocalDirs(text("/home/username/.wine/dosdevices")), 0u);
    // The second argument is a link target: d: is a link held in the tree alone, with no .link
    // file on the host.
    Fs::addFileNode(text("/home/username/.wine/dosdevices/d:"), text("/mnt/drive_d"), BString(), false,
                    node("/home/username/.wine/dosdevices"));
    EXPECT_EQ(readGuest("/home/username/.wine/dosdevices/d:/pipes/commands"), "frame");
    EXPECT_EQ(readGuest("/mnt/drive_d/planted"), "<refused>");
    // Files on the drive must not be mirrored into the main root.
    EXPECT_FALSE(hostExists(root + "/mnt/drive_d/pipes"));
}

class HostFileTest : public ScratchRoot {
protected:
    void prepareHost() override {
        writeHost(root + "/tmp/f", "hello");
        writeHost(root + "/tmp/dir/child", "c");
        writeHost(root + "/tmp/dir/sub/grandchild", "g");
        writeHost(root + "/tmp/other", "other");
        writeHost(root + "/tmp/Case", "upper");
    }
    // Makes one read from the current position, so it shows where the entry stands; the result is
    // limited to 256 bytes.
    static std::string readAll(FsOpenNode* open) {
        char buffer[256];
        S32 r = static_cast<S32>(open->readNative(reinterpret_cast<U8*>(buffer), sizeof(buffer)));
        return r < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(r));
    }
};

TEST_F(HostFileTest, RenamingAFolderMovesItsListedDescendants) {
    std::shared_ptr<FsNode> grandchild = node("/tmp/dir/sub/grandchild");
    ASSERT_TRUE(grandchild);
    // Opened before the rename to check that an entry already in use keeps working.
    std::unique_ptr<FsOpenNode> open(grandchild->open(0));
    std::shared_ptr<FsNode> dir = node("/tmp/dir");
    EXPECT_EQ(dir->rename(text("/tmp/moved")), 0u);
    // The node held from before the rename is updated in place and not replaced by a new one, so
    // pointers kept elsewhere remain valid.
    EXPECT_EQ(grandchild->getPath(), "/tmp/moved/sub/grandchild");
    EXPECT_EQ(grandchild->getNativePath(), BString::copy((root + "/tmp/moved/sub/grandchild").c_str()));
    EXPECT_EQ(node("/tmp/moved/sub/grandchild"), grandchild);
    EXPECT_FALSE(node("/tmp/dir"));
    EXPECT_EQ(readAll(open.get()), "g");
    // A new open goes through the node's host path, so it would fail if only the guest path had
    // been changed.
    std::unique_ptr<FsOpenNode> again(grandchild->open(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(readAll(again.get()), "g");
}

TEST_F(HostFileTest, RenameOntoExistingReplacesAtomicallyAndKeepsOpenEntries) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    std::unique_ptr<FsOpenNode> open(f->open(2));
    ASSERT_TRUE(open);
    // Moves past "he", so that reading "llo" after the rename proves the position was kept.
    open->seek(2);
    EXPECT_EQ(f->rename(text("/tmp/other")), 0u);
    EXPECT_EQ(readHost(root + "/tmp/other"), "hello");
    EXPECT_FALSE(hostExists(root + "/tmp/f"));
    // The renamed node takes over the target's place in the folder.
    EXPECT_EQ(node("/tmp/other"), f);
    EXPECT_EQ(open->getFilePointer(), 2);
    EXPECT_EQ(open->getOpenedPath(), "/tmp/other");
    EXPECT_EQ(readAll(open.get()), "llo");
    // The node is already called /tmp/other, so this renames it onto itself, which succeeds and
    // changes nothing.
    EXPECT_EQ(f->rename(text("/tmp/other")), 0u);
    // A file cannot replace a folder (EISDIR, -21), nor a folder a file (ENOTDIR, -20).
    EXPECT_EQ(static_cast<S32>(f->rename(text("/tmp/dir"))), -21);
    EXPECT_EQ(static_cast<S32>(node("/tmp/dir")->rename(text("/tmp/other"))), -20);
}

TEST_F(HostFileTest, RenameOntoAHostNameWithoutNodeUsesMixed) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    // Written after /tmp was listed, so the host has the name while the guest does not see it.
    writeHost(root + "/tmp/hidden", "host only");
    // Overwriting would destroy a file the guest does not know of. The renamed file is stored as
    // hidden.mixed instead, and the guest still calls it /tmp/hidden.
    EXPECT_EQ(f->rename(text("/tmp/hidden")), 0u);
    EXPECT_EQ(readHost(root + "/tmp/hidden"), "host only");
    EXPECT_EQ(readHost(root + "/tmp/hidden.mixed"), "hello");
    restart();
    // Both host files now claim the guest name /tmp/hidden, and the .mixed one has to win or the
    // renamed contents would seem lost.
    std::unique_ptr<FsOpenNode> open(node("/tmp/hidden")->open(0));
    EXPECT_EQ(readAll(open.get()), "hello");
}

TEST_F(HostFileTest, RemovingAnOpenFileKeepsItsData) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    std::unique_ptr<FsOpenNode> open(f->open(0));
    EXPECT_TRUE(f->remove());
    EXPECT_FALSE(node("/tmp/f"));
    EXPECT_FALSE(hostExists(root + "/tmp/f"));
    // As on Linux, the name goes at once but the contents stay readable through an entry that is
    // still open.
    EXPECT_EQ(readAll(open.get()), "hello");
}

TEST_F(HostFileTest, TemporaryNamesStartAtDelZero) {
    // Asking for the name also creates the folder, so a caller can create the file straight away.
    EXPECT_EQ(FsFileNode::getLocalTmpPath(), "/tmp/del/del0.tmp");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/tmp/del"));
}

TEST_F(HostFileTest, ModesFollowThePathRules) {
    // The rules name folders: a path matches one when it is the folder or lies beneath it.
    const struct {
        const char* path;
        bool directory;
        // The same path gives different bits for different users: /binx is 0500 for user 1000 but
        // 0722 for user 0.
        U32 user;
        // In octal with the file type in front: 0100000 for a regular file, 040000 for a folder.
        // /usr/bin/env gets 0511 for user 1000, while /usr/binaries/x merely shares the opening
        // letters and gets 0500.
        U32 mode;
    } cases[] = {
        {"/usr/bin/env", false, 1000, 0100511},
        {"/usr/bin/env", false, 0, 0100733},
        {"/bin", true, 1000, 040511},
        {"/binx", false, 1000, 0100500},
        {"/binx", false, 0, 0100722},
        {"/usr/binaries/x", false, 1000, 0100500},
        {"/tmp/x", false, 1000, 0100722},
        {"/tmp", true, 1000, 040722},
        {"/tmpfiles/x", false, 1000, 0100500},
        {"/tmp/.wine-1000/x", false, 1000, 0100700},
        {"/etc/sudoers", false, 1000, 0100440},
        {"/home", true, 1000, 040722},
        {"/homework", true, 1000, 040500},
        {"/files/a", false, 1000, 0100722},
        {"/filesystem", false, 1000, 0100500},
        {"/dev/shm", true, 1000, 040722},
        {"/dev/shm/sem.x", false, 1000, 0100722},
        {"/dev/shmx", false, 1000, 0100500},
        {"/variable", false, 1000, 0100500},
        {"/mnt/drive_d", true, 1000, 040722},
        {"/mnt/drive_d/logs/x", false, 1000, 0100722},
        {"/mnt", true, 1000, 040500},
        {"/mnt/data", true, 1000, 040500},
    };
    TestKernel kernel;
    for (const auto& c : cases) {
        // The mode depends on the current process's user, so this must be set before getMode is
        // called.
        kernel.process->uid = c.user;
        // The node has neither a parent nor a host path, so the path, the folder flag and the user
        // alone decide the mode.
        FsFileNode n(1, 0, text(c.path), BString(), BString(), c.directory, nullptr);
        EXPECT_EQ(n.getMode(), c.mode) << c.path << " as user " << c.user;
    }
    std::shared_ptr<FsNode> f = node("/tmp/f");
    // A mode set explicitly replaces the one from the rules, and the regular file bit is kept in
    // front of it.
    f->setMode(0444);
    EXPECT_EQ(f->getMode(), 0100444u);
    EXPECT_TRUE(f->modeRefuses(1));  // the kernel asks for users other than root
    EXPECT_FALSE(f->modeRefuses(0));
}

TEST_F(HostFileTest, TimesOverrideAndOmit) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    // The arguments are access seconds and nanoseconds, then the same for modification. 0x3FFFFFFE
    // is Linux's UTIME_OMIT, which leaves that time as it is and makes its seconds meaningless.
    EXPECT_EQ(f->setTimes(1000, 5, 2000, 0x3FFFFFFE), 0u);
    // Times are reported in milliseconds, so 1000 seconds become 1000000; the nanoseconds are kept
    // apart.
    EXPECT_EQ(f->lastAccessed(), 1000000u);
    EXPECT_EQ(f->lastAccessedNano(), 5u);
    struct stat st;
    ASSERT_EQ(stat((root + "/tmp/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    U64 before = f->lastModified();
    // Both times are omitted, so the seconds 1 and 2 must be ignored.
    EXPECT_EQ(f->setTimes(1, 0x3FFFFFFE, 2, 0x3FFFFFFE), 0u);
    EXPECT_EQ(f->lastModified(), before);
    EXPECT_EQ(f->setTimes(3000, 0x3FFFFFFE, 4000, 7), 0u);
    EXPECT_EQ(f->lastModified(), 4000000u);
    std::unique_ptr<FsOpenNode> open(f->open(0x201));  // O_WRONLY | O_TRUNC clears it
    ASSERT_TRUE(open);
    EXPECT_NE(f->lastModified(), 4000000u);
}

TEST_F(HostFileTest, OpenEntriesReportReadinessAndPositionedWrites) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    std::unique_ptr<FsOpenNode> readOnly(f->open(0));
    std::unique_ptr<FsOpenNode> writeOnly(f->open(0x401));  // O_WRONLY | O_APPEND
    std::unique_ptr<FsOpenNode> dir(node("/tmp/dir")->open(0));
    // Ready both ways whatever the access mode, as Linux polls a regular file or a directory.
    for (FsOpenNode* open : {readOnly.get(), writeOnly.get(), dir.get()}) {
        EXPECT_TRUE(open->isReadReady());
        EXPECT_TRUE(open->isWriteReady());
    }
    U8 x[] = {'X'};
    // The given offset counts even on an appending entry: X replaces the h of "hello". The plain
    // write after it goes to the end, giving "XelloX".
    auto [status, count] = writeOnly->writeNativeAt(x, 0, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(writeOnly->writeNative(x, 1), 1u);
    EXPECT_EQ(readHost(root + "/tmp/f"), "XelloX");
    // The offset is 9 below the largest signed 64 bit value, so 20 more bytes would overflow it:
    // EFBIG (-27). The refusal must come before the data is touched, as x holds one byte.
    EXPECT_EQ(writeOnly->writeNativeAt(x, 0x7FFFFFFFFFFFFFF6ull, 20).first, -27);
    EXPECT_FALSE(writeOnly->setLength(-1));
    EXPECT_TRUE(writeOnly->setLength(0));
    EXPECT_EQ(readHost(root + "/tmp/f"), "");
    EXPECT_EQ(static_cast<S32>(dir->readNative(x, 1)), -21);
    EXPECT_EQ(dir->seek(-1), -22);
    // The folder has four entries, yet position 5 is accepted; a folder's position is not limited
    // by its entry count.
    EXPECT_EQ(dir->seek(5), 5);
    dir->reopen();
    EXPECT_EQ(dir->getFilePointer(), 0);
    // The end of the range overflows by one, while an empty range is accepted below.
    EXPECT_EQ(static_cast<S32>(readOnly->allocate(0x7FFFFFFFFFFFFFFFll, 1)), -27);
    EXPECT_EQ(readOnly->allocate(0, 0), 0u);
}

TEST_F(HostFileTest, DirectoryEntriesAreASnapshot) {
    std::shared_ptr<FsNode> dir = node("/tmp/dir");
    std::unique_ptr<FsOpenNode> open(dir->open(0));
    // The entries are collected when the folder is opened, so a file added afterwards shows up in
    // the next open and not in this one.
    EXPECT_EQ(open->getDirectoryEntryCount(), 4u);  // ".", "..", child, sub
    BString name;
    open->getDirectoryEntry(1, name);
    EXPECT_EQ(name, "..");
    Fs::addFileNode(text("/tmp/dir/new"), BString(), BString::copy((root + "/tmp/dir/new").c_str()), false, dir);
    EXPECT_EQ(open->getDirectoryEntryCount(), 4u);
    std::unique_ptr<FsOpenNode> again(dir->open(0));
    EXPECT_EQ(again->getDirectoryEntryCount(), 5u);
    std::unique_ptr<FsOpenNode> rootOpen(node("/")->open(0));
    // The guest root has no parent to list, so its second entry must be something else.
    rootOpen->getDirectoryEntry(1, name);
    EXPECT_NE(name, "..");
}

TEST_F(HostFileTest, ExtendedAttributesLiveInSidecars) {
    std::shared_ptr<FsNode> f = node("/tmp/f");
    const U8 value[] = {0x20, 0, 0, 0};
    EXPECT_EQ(Fs::setXAttr(f, text("user.DOSATTRIB"), value, 4), 0u);
    // The length is given because the value contains zero bytes; without it the string would end
    // after the first byte.
    EXPECT_EQ(readHost(root + "/tmp/f.user.DOSATTRIB"), std::string("\x20\0\0\0", 4));
    std::vector<U8> read;
    EXPECT_EQ(Fs::getXAttr(f, text("user.DOSATTRIB"), read), 0u);
    EXPECT_EQ(read, std::vector<U8>(value, value + 4));
    // An empty value is still a value: reading it succeeds and clears the four bytes left in the
    // vector, whereas an absent attribute gives ENODATA (-61) further down.
    EXPECT_EQ(Fs::setXAttr(f, text("user.WINEREPARSE"), nullptr, 0), 0u);
    EXPECT_EQ(Fs::getXAttr(f, text("user.WINEREPARSE"), read), 0u);
    EXPECT_TRUE(read.empty());
    std::vector<BString> names;
    Fs::listXAttrNames(f, names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "user.DOSATTRIB");
    // Names outside the supported ones give EOPNOTSUPP (-95) from all three calls, even when the
    // attribute does not exist.
    for (const char* other : {"user.other", "security.selinux"}) {
        EXPECT_EQ(static_cast<S32>(Fs::setXAttr(f, text(other), value, 4)), -95);
        EXPECT_EQ(static_cast<S32>(Fs::getXAttr(f, text(other), read)), -95);
        EXPECT_EQ(static_cast<S32>(Fs::removeXAttr(f, text(other))), -95);
    }
    std::shared_ptr<FsNode> g = node("/tmp/other");
    EXPECT_EQ(static_cast<S32>(Fs::getXAttr(g, text("user.DOSATTRIB"), read)), -61);
    EXPECT_EQ(static_cast<S32>(Fs::removeXAttr(g, text("user.DOSATTRIB"))), -61);
    // The sidecar has to move with its file, or the attribute would be lost and could attach
    // itself to a later file called f.
    EXPECT_EQ(f->rename(text("/tmp/renamed")), 0u);
    EXPECT_EQ(readHost(root + "/tmp/renamed.user.DOSATTRIB").size(), 4u);
    EXPECT_FALSE(hostExists(root + "/tmp/f.user.DOSATTRIB"));
    restart();
    EXPECT_FALSE(node("/tmp/renamed.user.DOSATTRIB"));
    std::shared_ptr<FsNode> renamed = node("/tmp/renamed");
    EXPECT_EQ(Fs::getXAttr(renamed, text("user.DOSATTRIB"), read), 0u);
    EXPECT_TRUE(renamed->remove());
    EXPECT_FALSE(hostExists(root + "/tmp/renamed.user.DOSATTRIB"));
}

TEST(VirtualNodes, OpenerAccessTypeAndDynamicLinks) {
    std::shared_ptr<FsNode> rootNode =
        std::make_shared<FsFileNode>(1, 0, BString::copy("/"), BString(), BString(), true, nullptr);
    Fs::rootNode = rootNode;
    int opens = 0;
    // Returns no entry on purpose, as the test needs just the number of times it is called.
    auto opener = [&opens](const std::shared_ptr<FsNode>&, U32, U32) -> FsOpenNode* {
        opens++;
        return nullptr;
    };
    auto readOnly = Fs::addVirtualFile(BString::copy("/ro"), opener, 0400, 0, rootNode);
    // 0x2180 is a character device with mode 0600, which is why its entry type is 2. The other
    // file has no type bits and counts as a regular file.
    auto device = Fs::addVirtualFile(BString::copy("/dev0"), opener, 0x2180, 0, rootNode);
    // Mode 0400 has no write bit, so both writing opens are turned down before the opener runs and
    // the count stays at zero.
    EXPECT_EQ(readOnly->open(1), nullptr);
    EXPECT_EQ(readOnly->open(2), nullptr);
    EXPECT_EQ(opens, 0);
    readOnly->open(0);
    readOnly->open(0);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(readOnly->getType(true), 8u);
    EXPECT_EQ(device->getType(true), 2u);
    int calls = 0;
    // The target is computed anew at each getLink call, so two calls in a row give 10 and then 11;
    // a remembered target would go stale.
    Fs::addDynamicLinkFile(BString::copy("/self"), 0, rootNode, true, [&calls]() {
        return BString::valueOf(static_cast<unsigned>(10 + calls++));
    });
    std::shared_ptr<FsNode> self = Fs::getNodeFromLocalPath(BString(), BString::copy("/self"), false);
    EXPECT_EQ(self->getLink(), "10");
    EXPECT_EQ(self->getLink(), "11");
    EXPECT_EQ(self->open(0), nullptr);
    EXPECT_EQ(self->getType(true), 10u);
    // The root node is shared by the whole program, so it is cleared to keep this tree out of
    // later tests.
    Fs::rootNode = nullptr;
}

}  // namespace
