#include "Shared/Platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "SettingsTestSupport.h"

namespace voxtane {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> store = UserDefaults::openFolder(test::freshStoreFolder());
};

TEST_F(UserDefaultsTest, MissingKeyIsAbsentAndReadsEmpty) {
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->hasObject("intonation"));
    EXPECT_EQ(store->stringForKey("intonation"), std::nullopt);
    EXPECT_EQ(store->integerForKey("intonation"), 0);
}

// Each stored kind as the two typed readings give it.
TEST_F(UserDefaultsTest, TypedReadingsOfEveryKind) {
    struct Case {
        const char* name;
        std::function<bool(UserDefaults&)> write;
        std::optional<std::string> text;
        std::int64_t integer;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"string", [](UserDefaults& s) { return s.setString("k", "en-GB voice"); }, "en-GB voice", 0},
        {"empty string", [](UserDefaults& s) { return s.setString("k", ""); }, "", 0},
        {"numeric string", [](UserDefaults& s) { return s.setString("k", "  -42abc"); }, "  -42abc", -42},
        {"huge string", [](UserDefaults& s) { return s.setString("k", "99999999999999999999"); },
         "99999999999999999999", max},
        {"string with separators", [](UserDefaults& s) { return s.setString("k", "a=b;c\n[d]"); }, "a=b;c\n[d]", 0},
        {"integer", [](UserDefaults& s) { return s.setInteger("k", 250); }, "250", 250},
        {"negative integer", [](UserDefaults& s) { return s.setInteger("k", min); }, std::to_string(min), min},
        {"zero", [](UserDefaults& s) { return s.setInteger("k", 0); }, "0", 0},
        {"real", [](UserDefaults& s) { return s.setDouble("k", 37.75); }, "37.75", 37},
        {"negative real", [](UserDefaults& s) { return s.setDouble("k", -2.5); }, "-2.5", -2},
        {"huge real", [](UserDefaults& s) { return s.setDouble("k", 1e300); }, "1e+300", max},
        {"true", [](UserDefaults& s) { return s.setBool("k", true); }, "1", 1},
        {"false", [](UserDefaults& s) { return s.setBool("k", false); }, "0", 0},
        {"list", [](UserDefaults& s) { return s.setStringList("k", {"a", "b"}); }, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(*store));
        EXPECT_TRUE(store->hasObject("k"));
        EXPECT_EQ(store->stringForKey("k"), c.text);
        EXPECT_EQ(store->integerForKey("k"), c.integer);
    }
}

TEST_F(UserDefaultsTest, RemoveMakesKeyAbsentAndKeepsOthers) {
    ASSERT_TRUE(store->setInteger("a", 1));
    ASSERT_TRUE(store->setInteger("b", 2));
    ASSERT_TRUE(store->removeObject("a"));
    EXPECT_FALSE(store->hasObject("a"));
    EXPECT_EQ(store->integerForKey("b"), 2);
}

TEST_F(UserDefaultsTest, ReadsSeeWritesOfAnotherInstanceAtOnce) {
    auto other = UserDefaults::openFolder(store->folder());
    ASSERT_TRUE(other->setInteger("voicing", 33));
    EXPECT_EQ(store->integerForKey("voicing"), 33);
    ASSERT_TRUE(other->setInteger("voicing", 34));
    EXPECT_EQ(store->integerForKey("voicing"), 34);
}

TEST_F(UserDefaultsTest, DamagedFileReadsAsEmpty) {
    std::ofstream(store->filePath()) << "\x01 not a key file [[[";
    EXPECT_FALSE(store->hasObject("intonation"));
    EXPECT_EQ(store->integerForKey("intonation"), 0);
}

TEST(UserDefaultsOpen, AbsentWhenFolderCannotBeMade) {
    std::string blocker = test::freshStoreFolder();
    std::ofstream(blocker) << "a file where the folder should be";
    EXPECT_EQ(UserDefaults::openFolder(blocker + "/group"), nullptr);
    EXPECT_EQ(UserDefaults::openFolder(""), nullptr);
}

TEST(UserDefaultsOpen, SuiteFolderFollowsOverrideAndRejectsPaths) {
    test::isolatedRoot();
    EXPECT_EQ(UserDefaults::suiteFolder("group.org.voxtane"), test::isolatedRoot() + "/group");
    EXPECT_EQ(UserDefaults::openSuite("../escape"), nullptr);
    EXPECT_EQ(UserDefaults::openSuite(""), nullptr);
}

TEST(UserDefaultsOpen, SuiteFolderDefaultsToConfigHome) {
    std::string saved = std::getenv("VOXTANE_APP_GROUP_DIR") ? std::getenv("VOXTANE_APP_GROUP_DIR") : "";
    ::unsetenv("VOXTANE_APP_GROUP_DIR");
    std::string folder = UserDefaults::suiteFolder("group.org.voxtane");
    if (!saved.empty())
        ::setenv("VOXTANE_APP_GROUP_DIR", saved.c_str(), 1);
    EXPECT_EQ(folder, std::string(g_get_user_config_dir()) + "/group.org.voxtane");
}

// Writers in several threads and processes each own some keys: the locked read-modify-write
// keeps every key, and a reader never meets a half-written file.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kKeysEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto own = UserDefaults::openFolder(store->folder());
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k)
                ok = own->setInteger("process" + std::to_string(p) + "-" + std::to_string(k), k) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        bool seen = false;
        while (writing) {
            // Key "thread0-0" once present must stay present: a torn file would lose it.
            bool now = store->hasObject("thread0-0");
            if (seen && !now)
                ++torn;
            seen = seen || now;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < kKeysEach; ++k)
                EXPECT_TRUE(store->setInteger("thread" + std::to_string(t) + "-" + std::to_string(k), k));
        });
    for (std::thread& writer : writers)
        writer.join();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    for (int t = 0; t < kWriters; ++t)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(store->integerForKey("thread" + std::to_string(t) + "-" + std::to_string(k)), k);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(store->integerForKey("process" + std::to_string(p) + "-" + std::to_string(k)), k);
}

} // namespace
} // namespace voxtane
