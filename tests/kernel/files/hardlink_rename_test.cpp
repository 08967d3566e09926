// Renaming a folder that holds the data file of a hard-linked file: every name, inside the folder
// or elsewhere, must still reach the bytes, in this run and after a restart.

#include <filesystem>

#include "filekernel.h"
#include "io/fsfilenode.h"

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

}  // namespace
