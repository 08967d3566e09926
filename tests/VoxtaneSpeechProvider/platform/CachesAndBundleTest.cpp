/*
 * Checks which folder the provider uses for its caches, with what permissions, and how bundled
 * files are looked up. The tests set environment variables, call the lookup and inspect the file
 * system afterwards. The cache tests share a fixture that first clears the variables that matter
 * and moves HOME into a scratch folder, so each test sets only what it is about.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ScratchEnvironment.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/Platform/BundleResources.h"
#include "VoxtaneSpeechProvider/Platform/CachesDirectory.h"

using namespace voxtane::platform;
namespace fs = std::filesystem;

namespace {

// The mask includes the set-user, set-group and sticky bits, so a result of 0700 also rules those
// out. If stat fails, the failure is recorded and the zeroed struct gives 0.
mode_t permissions(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class CachesDirectoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        environment.set(kCachesDirectoryVariable, std::nullopt);
        environment.set("XDG_CACHE_HOME", std::nullopt);
        environment.set("HOME", scratch.path().string());
    }
    ScratchFolder scratch;
    // Declared after scratch and so destroyed before it, while the folder its values name still
    // exists.
    ScopedEnvironment environment;
};

TEST_F(CachesDirectoryTest, FollowsXdgCacheHome)
{
    environment.set("XDG_CACHE_HOME", (scratch.path() / "xdg").string());
    const auto folder = cachesDirectory();
    ASSERT_TRUE(folder);
    // The prefix is added as a folder of its own below the shared cache folder.
    EXPECT_EQ(*folder, scratch.path() / "xdg" / voxtane::kIdentifierPrefix);
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(permissions(*folder), 0700u);
}

TEST_F(CachesDirectoryTest, FallsBackToDotCacheInHomeAlsoForARelativeXdgCacheHome)
{
    // The XDG base directory specification says that relative paths are to be ignored, so the
    // second value must give the same folder as an unset variable.
    for (const std::optional<std::string>& xdg : {std::optional<std::string>(), std::optional<std::string>("relative/cache")}) {
        environment.set("XDG_CACHE_HOME", xdg);
        const auto folder = cachesDirectory();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, scratch.path() / ".cache" / voxtane::kIdentifierPrefix);
        // Missing parents are made private as well.
        EXPECT_EQ(permissions(scratch.path() / ".cache"), 0700u);
        EXPECT_EQ(permissions(*folder), 0700u);
    }
}

TEST_F(CachesDirectoryTest, OverrideNamesTheFolderItselfAndAnExistingOneIsKept)
{
    // Two levels are missing at first, and the override is used as it stands, without the prefix
    // folder being added.
    const fs::path chosen = scratch.path() / "chosen" / "caches";
    environment.set(kCachesDirectoryVariable, chosen.string());
    ASSERT_EQ(cachesDirectory(), chosen);
    EXPECT_EQ(permissions(chosen), 0700u);
    // The marker file shows that a second call does not empty or recreate the folder.
    std::ofstream(chosen / "kept") << "x";
    ASSERT_EQ(cachesDirectory(), chosen);
    EXPECT_TRUE(fs::exists(chosen / "kept"));
}

TEST_F(CachesDirectoryTest, NoFolderWhenItCannotBeMade)
{
    std::ofstream(scratch.path() / "file") << "not a folder";
    // The first path is itself a regular file; the second would need a folder inside one. Both
    // give no folder instead of an exception.
    for (const char* blocked : {"file", "file/below"}) {
        environment.set(kCachesDirectoryVariable, (scratch.path() / blocked).string());
        EXPECT_FALSE(cachesDirectory()) << blocked;
    }
}

TEST(BundleResources, LooksUpFilesAndFoldersByNameAndExtension)
{
    ScratchFolder bundle;
    ScopedEnvironment environment;
    environment.set(kBundleDirectoryVariable, bundle.path().string());
    std::ofstream(bundle.path() / "zembrel.zip") << "zip";
    fs::create_directories(bundle.path() / "engine" / "voxtane");

    EXPECT_EQ(bundleDirectory(), bundle.path());
    EXPECT_EQ(bundleResource("zembrel", "zip"), bundle.path() / "zembrel.zip");
    EXPECT_EQ(bundleResource("engine"), bundle.path() / "engine");
    // The extension is part of the lookup: zembrel alone does not find zembrel.zip, and a folder
    // without the extension does not match engine.zip. An empty name finds nothing rather than the
    // bundle folder itself.
    EXPECT_FALSE(bundleResource("zembrel"));
    EXPECT_FALSE(bundleResource("engine", "zip"));
    EXPECT_FALSE(bundleResource("missing", "zip"));
    EXPECT_FALSE(bundleResource(""));
}

TEST(BundleResources, DefaultBundleLiesBesideTheProgram)
{
    ScopedEnvironment environment;
    environment.set(kBundleDirectoryVariable, std::nullopt);
    const auto folder = bundleDirectory();
    ASSERT_TRUE(folder);
    // On Linux /proc/self/exe links to the running program, so the expected folder does not depend
    // on the working directory.
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path() / kBundleFolderName);
}

} // namespace
