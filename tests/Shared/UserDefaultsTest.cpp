/*
 * Checks the key-value store that keeps its data in one file in a folder: what typed reads return
 * for each stored kind, how the file is replaced, and which folder is chosen. Values are written
 * through one instance and read back through the same one, a second one or another process, so the
 * file is the state they share. The last test lets threads and processes write at the same time
 * while a separate process keeps reading.
 */
#include "Shared/Platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "SettingsTestSupport.h"

namespace voxtane {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // Opened anew for each test in a folder of its own, so the tests may reuse key names.
    std::shared_ptr<UserDefaults> store = UserDefaults::openFolder(test::freshStoreFolder());
};

TEST_F(UserDefaultsTest, MissingKeyIsAbsentAndReadsEmpty) {
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->hasObject("intonation"));
    EXPECT_EQ(store->stringForKey("intonation"), std::nullopt);
    // An absent key and a stored 0 read the same here; only hasObject or stringForKey tells them
    // apart.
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
    // Text is read as a number up to the first character that does not fit, after leading spaces:
    // "  -42abc" gives -42 and "en-GB voice" gives 0. Twenty nines exceed 64 bits and stop at the
    // maximum, as does 1e300. Reals are cut toward zero, so -2.5 gives -2 and not -3. A list has
    // no text form, which is nullopt and differs from the empty string.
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
    // The cases write the same key in turn, so each one also shows that a new value fully replaces
    // one of another kind.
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
    // The second write has as many digits as the first and follows closely, so a reader that
    // judged changes by file size or a coarse time stamp would still return 33.
    ASSERT_TRUE(other->setInteger("voicing", 34));
    EXPECT_EQ(store->integerForKey("voicing"), 34);
}

// A write puts a new file in place by rename (a new inode) and leaves no temporary behind, so a
// reader in another process never opens a half-written file.
TEST_F(UserDefaultsTest, WritesReplaceTheFileWhole) {
    ASSERT_TRUE(store->setInteger("a", 1));
    struct stat first {};
    ASSERT_EQ(::stat(store->filePath().c_str(), &first), 0);
    ASSERT_TRUE(store->setInteger("b", 2));
    struct stat second {};
    ASSERT_EQ(::stat(store->filePath().c_str(), &second), 0);
    // The old file still exists while the new one is written, so its inode number cannot be reused
    // and the two must differ.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(store->folder()))
        names.push_back(entry.path().filename().string());
    // Directory entries come in no fixed order. The lock file remains beside the data after a
    // write; a leftover temporary would show up as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({".defaults.lock", "defaults.ini"}));
}

TEST_F(UserDefaultsTest, DamagedFileReadsAsEmpty) {
    // Writes past the store, straight into its file; the folder is there because openFolder
    // succeeded.
    std::ofstream(store->filePath()) << "\x01 not a key file [[[";
    EXPECT_FALSE(store->hasObject("intonation"));
    EXPECT_EQ(store->integerForKey("intonation"), 0);
}

TEST(UserDefaultsOpen, AbsentWhenFolderCannotBeMade) {
    // A regular file in the path stops the creation of a folder below it even for root, which a
    // folder without write permission would not.
    std::string blocker = test::freshStoreFolder();
    std::ofstream(blocker) << "a file where the folder should be";
    EXPECT_EQ(UserDefaults::openFolder(blocker + "/group"), nullptr);
    EXPECT_EQ(UserDefaults::openFolder(""), nullptr);
}

TEST(UserDefaultsOpen, SuiteFolderFollowsOverrideAndRejectsPaths) {
    test::isolatedRoot();
    // The override is used as it stands, without the suite name added to it.
    EXPECT_EQ(UserDefaults::suiteFolder("group.org.voxtane"), test::isolatedRoot() + "/group");
    EXPECT_EQ(UserDefaults::openSuite("../escape"), nullptr);
    EXPECT_EQ(UserDefaults::openSuite(""), nullptr);
}

TEST(UserDefaultsOpen, SuiteFolderDefaultsToConfigHome) {
    // Copied into a string because the pointer from getenv may become invalid when the variable is
    // unset. It can be empty when this test runs alone, as nothing here calls isolatedRoot.
    std::string saved = std::getenv("VOXTANE_APP_GROUP_DIR") ? std::getenv("VOXTANE_APP_GROUP_DIR") : "";
    ::unsetenv("VOXTANE_APP_GROUP_DIR");
    // Only the path is computed; no store is opened, so the user's real configuration folder is
    // not touched.
    std::string folder = UserDefaults::suiteFolder("group.org.voxtane");
    if (!saved.empty())
        ::setenv("VOXTANE_APP_GROUP_DIR", saved.c_str(), 1);
    EXPECT_EQ(folder, std::string(g_get_user_config_dir()) + "/group.org.voxtane");
}

// Writers in several threads and processes each own some keys: the locked read-modify-write
// keeps every key, and a reader never meets a half-written file.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kKeysEach = 10;
    std::vector<pid_t> children;
    // The processes are forked before the threads start: a child gets only the forking thread, and
    // a lock held by another thread at that moment would stay locked in it.
    for (int p = 0; p < 2; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto own = UserDefaults::openFolder(store->folder());
            // The loop below calls setInteger before it looks at ok, so a failed write does not
            // stop the remaining ones.
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k)
                ok = own->setInteger("process" + std::to_string(p) + "-" + std::to_string(k), k) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // A reader in its own process: a key written before the race must never go missing, as
    // it would from a file truncated and rewritten in place.
    ASSERT_TRUE(store->setString("sentinel", "present"));
    // The pipe tells the reader when to stop. It is created after the writer processes are forked,
    // so they hold no copy of its write end, which would keep it open.
    int stopPipe[2];
    ASSERT_EQ(::pipe(stopPipe), 0);
    pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(stopPipe[1]);
        ::fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
        auto own = UserDefaults::openFolder(store->folder());
        char byte;
        // While the parent holds the write end, the non-blocking read of the empty pipe fails with
        // -1 and the loop checks the key once more. When the parent closes it, read returns 0 and
        // the loop ends. The reader has to close its own copy of the write end first, or that end
        // would never come.
        while (::read(stopPipe[0], &byte, 1) < 0)
            if (!own->hasObject("sentinel"))
                ::_exit(1);
        ::_exit(0);
    }
    ::close(stopPipe[0]);
    std::vector<std::thread> writers;
    // The threads share one store object, while the processes open their own, so locking is tested
    // both within an instance and between instances. The index t is captured by value because it
    // changes while the threads run.
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < kKeysEach; ++k)
                EXPECT_TRUE(store->setInteger("thread" + std::to_string(t) + "-" + std::to_string(k), k));
        });
    for (std::thread& writer : writers)
        writer.join();
    // The writer processes are awaited before the pipe is closed, so the reader keeps checking for
    // as long as anyone writes.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(stopPipe[1]);
    // The write end is already closed at this point; waiting for the reader before that would
    // block forever.
    int readerStatus = 0;
    ASSERT_EQ(::waitpid(reader, &readerStatus, 0), reader);
    EXPECT_TRUE(WIFEXITED(readerStatus) && WEXITSTATUS(readerStatus) == 0) << "a reader saw a partial file";
    // Three threads and two processes with ten keys each make 50 keys. A write based on an
    // outdated copy of the file would have dropped some of them.
    for (int t = 0; t < kWriters; ++t)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(store->integerForKey("thread" + std::to_string(t) + "-" + std::to_string(k)), k);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(store->integerForKey("process" + std::to_string(p) + "-" + std::to_string(k)), k);
}

} // namespace
} // namespace voxtane
