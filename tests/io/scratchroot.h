#ifndef ZEMBREL_TESTS_IO_SCRATCHROOT_H
#define ZEMBREL_TESTS_IO_SCRATCHROOT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/fs.h"

// A fresh host root folder under the test's temporary folder, started as the guest tree for the
// life of a test and removed afterwards.
class ScratchRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zembrel-fs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        root = base + "/root";
        outside = base + "/outside";
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(outside);
        prepareHost();
        ASSERT_TRUE(Fs::initFileSystem(BString::copy(root.c_str())));
    }
    void TearDown() override {
        Fs::shutDown();
        std::error_code ignored;
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(base, ignored);
    }
    // Host files a test wants in place before the tree starts.
    virtual void prepareHost() {}

    // Starts the tree again over the same host folder, as a second emulator start would.
    void restart() {
        Fs::shutDown();
        ASSERT_TRUE(Fs::initFileSystem(BString::copy(root.c_str())));
    }

    static void writeHost(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readHost(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bool hostExists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    static std::shared_ptr<FsNode> node(const char* path, bool follow = true) {
        return Fs::getNodeFromLocalPath(BString(), BString::copy(path), follow);
    }
    static BString text(const char* s) { return BString::copy(s); }

    std::string base;
    std::string root;
    std::string outside;
};

#endif
