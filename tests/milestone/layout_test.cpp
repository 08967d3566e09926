// The imported root against the debootstrap tree it came from: the host layout the emulator
// expects (no host symbolic links, ".link" files holding the link text, no device nodes, named
// pipes or sockets, names escaped by the file system's own rule) and a zip image of it in
// which executables and shared objects are stored.

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "io/fs.h"
#include "testroot.h"

namespace fs = std::filesystem;

namespace {

// The guest's /tmp is where the whole-program runs write; it is not part of the comparison.
bool isScratch(const std::string& relative) {
    return relative.rfind("tmp/", 0) == 0;
}

std::string escaped(const std::string& relative) {
    Fs::nativePathSeperator = BString::copy("/");
    BString name = BString::copy(relative.c_str(), static_cast<int>(relative.size()));
    Fs::localNameToRemote(name);
    return std::string(name.c_str(), static_cast<size_t>(name.length()));
}

struct LayoutWalk {
    std::vector<std::string> faults;
    size_t expectedEntries = 0;

    void fault(const std::string& text) {
        if (faults.size() < 20) {
            faults.push_back(text);
        }
    }
};

void compareEntry(const TestRoot& root, const std::string& relative, LayoutWalk& walk) {
    std::string source = root.debootstrap + "/" + relative;
    std::string target = root.imported + "/" + escaped(relative);
    struct stat from;
    struct stat to;
    if (lstat(source.c_str(), &from) != 0) {
        walk.fault("vanished from the source: " + relative);
        return;
    }
    bool present = lstat(target.c_str(), &to) == 0;
    if (S_ISDIR(from.st_mode)) {
        walk.expectedEntries++;
        if (!present || !S_ISDIR(to.st_mode)) {
            walk.fault("no folder for " + relative);
        } else if (relative != "tmp" && to.st_mtim.tv_sec != from.st_mtim.tv_sec) {
            // The guest sees host times; a listing of the folder's parent shows this one.
            walk.fault("a different folder time for " + relative);
        }
    } else if (S_ISREG(from.st_mode)) {
        walk.expectedEntries++;
        if (!present || !S_ISREG(to.st_mode) || to.st_size != from.st_size) {
            walk.fault("no file of the same size for " + relative);
        } else if (readWholeFile(source) != readWholeFile(target)) {
            walk.fault("different contents for " + relative);
        } else if (to.st_mtim.tv_sec != from.st_mtim.tv_sec) {
            walk.fault("a different file time for " + relative);
        }
    } else if (S_ISLNK(from.st_mode)) {
        walk.expectedEntries++;
        std::string text = fs::read_symlink(source).string();
        struct stat link;
        if (present) {
            walk.fault("the link itself is still there: " + relative);
        } else if (lstat((target + ".link").c_str(), &link) != 0 || !S_ISREG(link.st_mode)) {
            walk.fault("no .link file for " + relative);
        } else if (readWholeFile(target + ".link") != text) {
            walk.fault("the .link file for " + relative + " does not hold \"" + text + "\"");
        }
    } else if (present) {
        walk.fault("a device node, named pipe or socket was kept: " + relative);
    }
}

void walkSource(const TestRoot& root, const std::string& relative, LayoutWalk& walk) {
    std::string folder = relative.empty() ? root.debootstrap : root.debootstrap + "/" + relative;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string child = (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
        if (isScratch(child)) {
            continue;
        }
        compareEntry(root, child, walk);
        if (entry.is_directory() && !entry.is_symlink()) {
            walkSource(root, child, walk);
        }
    }
}

class ImportedRoot : public testing::Test {
protected:
    void SetUp() override {
        std::string unusable = testRootUnusable("some files of the root (/etc/shadow, /root) are readable by root only");
        if (!unusable.empty()) {
            GTEST_SKIP() << unusable;
        }
    }

    // Every entry of the imported tree outside the scratch folder, relative to its top.
    static std::vector<std::string> importedEntries() {
        std::vector<std::string> entries;
        const fs::path top(testRoot().imported);
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            std::string relative = it->path().lexically_relative(top).string();
            if (isScratch(relative)) {
                continue;
            }
            entries.push_back(relative);
        }
        return entries;
    }
};

TEST_F(ImportedRoot, HoldsNoHostLinksDevicesPipesOrSockets) {
    for (const std::string& relative : importedEntries()) {
        struct stat st;
        ASSERT_EQ(lstat((testRoot().imported + "/" + relative).c_str(), &st), 0) << relative;
        EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << relative << " has mode " << std::oct << st.st_mode;
    }
}

TEST_F(ImportedRoot, MirrorsTheDebootstrapTreeEntryForEntry) {
    LayoutWalk walk;
    walkSource(testRoot(), "", walk);
    for (const std::string& fault : walk.faults) {
        ADD_FAILURE() << fault;
    }
    // Each source entry maps to exactly one imported entry, so equal counts mean nothing extra.
    EXPECT_EQ(importedEntries().size(), walk.expectedEntries);
}

TEST_F(ImportedRoot, LinkFilesHoldTheLinkText) {
    // A few links every Debian root of this kind has, with the texts debootstrap gives them.
    const struct {
        const char* file;
        const char* text;
    } links[] = {
        {"bin.link", "usr/bin"},
        {"lib.link", "usr/lib"},
        {"etc/os-release.link", "../usr/lib/os-release"},
        {"usr/bin/sh.link", "dash"},
    };
    for (const auto& link : links) {
        EXPECT_EQ(readWholeFile(testRoot().imported + "/" + link.file), link.text) << link.file;
    }
}

TEST_F(ImportedRoot, ZipImageHoldsTheTreeWithExecutablesStored) {
    unzFile zip = unzOpen64(testRoot().zip.c_str());
    ASSERT_NE(zip, nullptr) << testRoot().zip;
    struct Entry {
        ZPOS64_T size;
        int method;
    };
    std::map<std::string, Entry> entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[4096];
        ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
        entries[name] = {info.uncompressed_size, static_cast<int>(info.compression_method)};
    }
    unzClose(zip);

    size_t expected = 0;
    for (const std::string& relative : importedEntries()) {
        std::string path = testRoot().imported + "/" + relative;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << relative;
        expected++;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_TRUE(entries.count(relative + "/")) << "no folder entry " << relative;
            continue;
        }
        auto found = entries.find(relative);
        if (found == entries.end()) {
            ADD_FAILURE() << "no entry " << relative;
            continue;
        }
        EXPECT_EQ(found->second.size, static_cast<ZPOS64_T>(st.st_size)) << relative;
        bool elf = readWholeFile(path).rfind("\x7f" "ELF", 0) == 0;
        if (elf) {
            EXPECT_EQ(found->second.method, 0) << relative << " is an ELF file but deflated";
        }
    }
    // The image was written before any run, so it also holds what was in the scratch folder
    // then (its own entry "tmp/" is counted above).
    size_t scratchEntries = 0;
    for (const auto& [name, entry] : entries) {
        scratchEntries += name != "tmp/" && isScratch(name);
    }
    EXPECT_EQ(entries.size() - scratchEntries, expected);
}

}  // namespace
