/*
 * Gives each test its own folder under /tmp, made in SetUp and deleted in TearDown, and resolves
 * plain file names against it.
 */
#ifndef ZEMBREL_TESTS_UTIL_TEMPFOLDER_H
#define ZEMBREL_TESTS_UTIL_TEMPFOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fixture with a fresh host folder per test, removed afterwards, and whole-file helpers.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zembrel-util-XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern must be a writable array.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string pathOf(const std::string& name) const { return dir + "/" + name; }
    void writeRaw(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes when this statement ends, so a following readRaw sees all
        // the bytes.
        std::ofstream(pathOf(name), std::ios::binary) << bytes;
    }
    std::string readRaw(const std::string& name) const {
        std::ifstream in(pathOf(name), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::string dir;
};

#endif
