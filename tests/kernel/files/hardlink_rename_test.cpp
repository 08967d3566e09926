// Renaming or removing a folder that holds the data file of a hard-linked file: every name,
// inside the folder or elsewhere, must still reach the bytes, in this run and after a restart.

#include <filesystem>

#include "filekernel.h"
#include "io/fsfilenode.h"
#include "io/fsopenflags.h"

namespace {

constexpr U32 K_O_RDONLY = 0;

class HardLinkRename : public FileKernel {
protected:
    void prepareHost() override {
        writeHost(root + "/tmp/a/f", "data");
        std::filesystem::create_directories(root + "/tmp/b");
    }
    S32 call(U32 result) { return static_cast<S32>(result); }
    // What the guest reads through a name, or the open's errno.
    std::string contents(const std::string& name) {
        S32 fd = open(name, K_O_RDONLY);
        if (fd < 0) {
            return "<" + std::to_string(fd) + ">";
        }
        std::string bytes = read(fd, 100);
        syscall_close(thread, fd);
        return bytes;
    }
    // No metadata file anywhere in the root still names a data file beneath the old folder.
    std::string staleMetadata(const std::string& oldFolder) {
        std::string stale;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string name = entry.path().string();
            if (name.ends_with(".hardlink") && readHost(name).find(oldFolder + "/") != std::string::npos) {
                stale += name + "\n";
            }
        }
        return stale;
    }
    void makeFile(const std::string& name, const std::string& bytes) {
        S32 fd = open(name, K_O_WRONLY | K_O_CREAT);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(write(fd, bytes), static_cast<S32>(bytes.size()));
        syscall_close(thread, fd);
    }
    // The guest's st_nlink, or the stat's errno as a negative number.
    S32 linkCount(const std::string& name) {
        S32 result = call(syscall_stat64(thread, path(name), DATA));
        return result < 0 ? result : static_cast<S32>(kernel.memory->readd(DATA + 20));
    }
    // The host files beneath a guest folder that hold or name hard-linked data.
    std::string hardLinkFiles(const std::string& folder) {
        std::string found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + folder)) {
            std::string name = entry.path().string();
            if (name.ends_with(".hardlink") || name.ends_with(".hardlink-data")) {
                found += name + "\n";
            }
        }
        return found;
    }
    void expectAllNamesRead(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            EXPECT_EQ(contents(name), "data") << name;
        }
    }
};

TEST_F(HardLinkRename, ListedNamesInsideAndOutsideFollowTheData) {
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/a/g", 1))), 0);
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/b/h", 1))), 0);
    ASSERT_EQ(call(syscall_rename(thread, path("/tmp/a", 0), path("/tmp/c", 1))), 0);
    EXPECT_TRUE(hostExists(root + "/tmp/c/f.hardlink-data"));
    expectAllNamesRead({"/tmp/c/f", "/tmp/c/g", "/tmp/b/h"});
    EXPECT_EQ(node("/tmp/b/h")->getHardLinkCount(), 3u);
    EXPECT_EQ(staleMetadata(root + "/tmp/a"), "");

    // A write through the outside name lands in the one data file.
    S32 fd = open("/tmp/b/h", 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "DA"), 2);
    syscall_close(thread, fd);
    EXPECT_EQ(contents("/tmp/c/g"), "DAta");

    restart();
    EXPECT_EQ(contents("/tmp/b/h"), "DAta");
    EXPECT_EQ(contents("/tmp/c/f"), "DAta");
    EXPECT_EQ(node("/tmp/c/g")->getHardLinkCount(), 3u) << "all names listed again";
}

// After a restart no name was listed before the rename: neither the renamed folder's own nor
// one in another folder.
TEST_F(HardLinkRename, NamesNotListedYetFollowTheData) {
    ASSERT_EQ(call(syscall_mkdir(thread, path("/tmp/d"), 0755)), 0);
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/a/g", 1))), 0);
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/d/elsewhere", 1))), 0);
    restart();
    ASSERT_EQ(call(syscall_rename(thread, path("/tmp/a", 0), path("/tmp/b/moved", 1))), 0);
    EXPECT_EQ(staleMetadata(root + "/tmp/a"), "");
    expectAllNamesRead({"/tmp/b/moved/f", "/tmp/b/moved/g", "/tmp/d/elsewhere"});
    restart();
    expectAllNamesRead({"/tmp/d/elsewhere", "/tmp/b/moved/f", "/tmp/b/moved/g"});
}

// A removed name's metadata is not brought back by the rename that moves the data.
TEST_F(HardLinkRename, RemovedNamesStayRemoved) {
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/b/h", 1))), 0);
    ASSERT_EQ(call(syscall_link(thread, path("/tmp/a/f", 0), path("/tmp/b/i", 1))), 0);
    ASSERT_EQ(call(syscall_unlink(thread, path("/tmp/b/i"))), 0);
    ASSERT_EQ(call(syscall_rename(thread, path("/tmp/a", 0), path("/tmp/c", 1))), 0);
    EXPECT_FALSE(hostExists(root + "/tmp/b/i.hardlink"));
    expectAllNamesRead({"/tmp/c/f", "/tmp/b/h"});
    restart();
    EXPECT_FALSE(node("/tmp/b/i"));
    expectAllNamesRead({"/tmp/c/f", "/tmp/b/h"});
}

// The way a mail folder delivers: the first name goes, then its folder. The folder's host side
// still holds the data the other names use, which must not keep it from going (by rmdir or by a
// folder renamed over it) nor go with it; with a restart before, no name is listed when it moves.
TEST_F(HardLinkRename, RemovingTheDataFolderKeepsTheData) {
    struct Case {
        const char* box;
        bool restartFirst;
        bool renameOver;
    };
    for (const Case& c : {Case{"/tmp/box1", false, false}, Case{"/tmp/box2", true, false},
                          Case{"/tmp/box3", false, true}, Case{"/tmp/box4", true, true}}) {
        SCOPED_TRACE(c.box);
        std::string box = c.box;
        std::string other = box + "-other";
        for (const std::string& folder : {box, box + "/tmp", box + "/new", other}) {
            ASSERT_EQ(call(syscall_mkdir(thread, path(folder), 0755)), 0) << folder;
        }
        makeFile(box + "/tmp/m", "data");
        makeFile(box + "/tmp/x", "x");
        ASSERT_EQ(call(syscall_link(thread, path(box + "/tmp/m", 0), path(box + "/new/m", 1))), 0);
        ASSERT_EQ(call(syscall_link(thread, path(box + "/tmp/m", 0), path(other + "/m", 1))), 0);
        ASSERT_EQ(call(syscall_unlink(thread, path(box + "/tmp/m"))), 0);
        EXPECT_EQ(call(syscall_rmdir(thread, path(box + "/tmp"))), -39) << "a name the guest sees is left";
        ASSERT_EQ(call(syscall_unlink(thread, path(box + "/tmp/x"))), 0);
        if (c.restartFirst) {
            restart();
        }
        if (c.renameOver) {
            ASSERT_EQ(call(syscall_mkdir(thread, path(box + "-spare"), 0755)), 0);
            EXPECT_EQ(call(syscall_rename(thread, path(box + "-spare", 0), path(box + "/tmp", 1))), 0);
            EXPECT_TRUE(hostExists(root + box + "/tmp"));
            EXPECT_EQ(call(syscall_rmdir(thread, path(box + "/tmp"))), 0);
        } else {
            EXPECT_EQ(call(syscall_rmdir(thread, path(box + "/tmp"))), 0);
        }
        EXPECT_FALSE(hostExists(root + box + "/tmp"));
        EXPECT_EQ(staleMetadata(root + box + "/tmp"), "");
        expectAllNamesRead({box + "/new/m", other + "/m"});
        EXPECT_EQ(node((box + "/new/m").c_str())->getHardLinkCount(), 2u);

        // Whichever folder took the data, the last name keeps it through both removals.
        restart();
        expectAllNamesRead({box + "/new/m", other + "/m"});
        ASSERT_EQ(call(syscall_unlink(thread, path(box + "/new/m"))), 0);
        EXPECT_EQ(call(syscall_rmdir(thread, path(box + "/new"))), 0);
        EXPECT_EQ(call(syscall_rmdir(thread, path(box))), 0);
        EXPECT_FALSE(hostExists(root + box));
        expectAllNamesRead({other + "/m"});
        restart();
        expectAllNamesRead({other + "/m"});
        ASSERT_EQ(call(syscall_unlink(thread, path(other + "/m"))), 0);
        EXPECT_EQ(call(syscall_rmdir(thread, path(other))), 0);
    }
}

// After a restart a name knows only the names listed so far; the others, in folders not listed
// yet, still count: for st_nlink, and when a name goes, which must leave them the data.
TEST_F(HardLinkRename, NamesNotListedYetCountAfterARestart) {
    struct Case {
        const char* box;
        bool statFirst;
    };
    for (const Case& c : {Case{"/tmp/q1", false}, Case{"/tmp/q2", true}}) {
        SCOPED_TRACE(c.box);
        std::string box = c.box;
        for (const std::string& folder : {box, box + "/tmp", box + "/new"}) {
            ASSERT_EQ(call(syscall_mkdir(thread, path(folder), 0755)), 0) << folder;
        }
        makeFile(box + "/tmp/m", "data");
        ASSERT_EQ(call(syscall_link(thread, path(box + "/tmp/m", 0), path(box + "/new/m", 1))), 0);
        restart();
        if (c.statFirst) {
            EXPECT_EQ(linkCount(box + "/tmp/m"), 2);
        }
        ASSERT_EQ(call(syscall_unlink(thread, path(box + "/tmp/m"))), 0);
        EXPECT_EQ(contents(box + "/new/m"), "data");
        EXPECT_EQ(linkCount(box + "/new/m"), 1);

        ASSERT_EQ(call(syscall_unlink(thread, path(box + "/new/m"))), 0);
        EXPECT_EQ(hardLinkFiles(box), "") << "the last name takes the data with it";
    }
}

}  // namespace
