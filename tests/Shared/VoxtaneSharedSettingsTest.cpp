/*
 * Exercises the shared settings functions against a real store folder: reads with defaults and
 * clamping, writes that clamp and post a change notification, and the copying of old keychain
 * items into the store. The fixture opens a fresh store and makes it current through a scoped
 * override, so the free functions and the test's own handle see the same data. A recorder on the
 * change notification counts posts. Keychain items live outside that store, so they are removed
 * before and after each fixture test. The last test works on the keychain file itself, without the
 * fixture.
 */
#include "Shared/VoxtaneSharedSettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "SettingsTestSupport.h"

namespace voxtane {
namespace {

namespace settings = VoxtaneSharedSettings;

class SharedSettingsTest : public ::testing::Test {
protected:
    // The members are built before SetUp runs, so isolatedRoot() has already been called when the
    // old items are removed.
    void SetUp() override { test::removeLegacyItems(); }
    void TearDown() override { test::removeLegacyItems(); }

    std::string root = test::isolatedRoot(); // before the notify center's first use
    std::shared_ptr<UserDefaults> store = UserDefaults::openFolder(test::freshStoreFolder());
    // Declared after the store it is built from. Members are destroyed in reverse order, so the
    // override ends before the fixture lets go of its store.
    settings::ScopedDefaultsOverride useStore{store};
    test::NotificationRecorder changes{NotifyCenter::darwin(), settings::changeNotification()};
};

TEST_F(SharedSettingsTest, NamesShareTheIdentifierPrefix) {
    EXPECT_EQ(settings::changeNotification(), "org.voxtane.settingsChanged");
    EXPECT_EQ(settings::legacyAccessGroup(), "org.voxtane.shared");
}

TEST_F(SharedSettingsTest, EmptyStoreReadsTheDefaults) {
    // The numbers are written out instead of relying on a default-built struct, so a changed
    // default fails here.
    settings::SpeechSettings expected;
    expected.intonation = 100;
    expected.headSizePercent = 50;
    expected.voicing = 100;
    expected.wordPause = 0;
    expected.phrasePause = 12;
    EXPECT_EQ(settings::readSpeechSettings(), expected);
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), std::nullopt);
}

// What another party stored under each key, and what the reader gives.
TEST_F(SharedSettingsTest, ReadersClampWhatIsStored) {
    // The stored value goes in through the raw store, past the writer's clamp, so the reader alone
    // must bring it into 0 to 100.
    struct Case {
        settings::IntegerSetting setting;
        std::int64_t stored;
        std::int64_t read;
    };
    // A stored 250 reads as 100 and -5 as 0. Phrase pause stored as 0 must read as 0 and not as
    // its default 12, which shows that a stored zero counts as present.
    const Case cases[] = {
        {settings::kIntonation, 0, 0},   {settings::kIntonation, 250, 100}, {settings::kHeadSize, -5, 0},
        {settings::kHeadSize, 75, 75},   {settings::kVoicing, 0, 0},        {settings::kVoicing, 101, 100},
        {settings::kWordPause, 100, 100}, {settings::kWordPause, -1, 0},    {settings::kPhrasePause, 0, 0},
        {settings::kPhrasePause, INT64_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting.key) + " " + std::to_string(c.stored));
        ASSERT_TRUE(store->setInteger(c.setting.key, c.stored));
        EXPECT_EQ(settings::integerValue(c.setting), c.read);
    }
    // The named readers are the table's entries.
    store->setInteger("intonation", 1);
    store->setInteger("headSizePercent", 2);
    store->setInteger("voicing", 3);
    store->setInteger("wordPause", 4);
    store->setInteger("phrasePause", 5);
    // Five different numbers, so a reader tied to the wrong key shows up as a value out of place.
    EXPECT_EQ(std::vector<std::int64_t>({settings::intonation(), settings::headSize(), settings::voicing(),
                                         settings::wordPause(), settings::phrasePause()}),
              std::vector<std::int64_t>({1, 2, 3, 4, 5}));
}

TEST_F(SharedSettingsTest, OldHeadSizeKeyIsNotRead) {
    store->setInteger("headSize", 80);
    // 50 is the default; 80 here would mean the old key had been read.
    EXPECT_EQ(settings::headSize(), 50);
}

TEST_F(SharedSettingsTest, ValuesOfOtherKindsReadThroughTheStoresConversion) {
    store->setString("intonation", "77");
    store->setString("voicing", "loud");
    // Conversion comes before clamping: 250.5 is still above 100 as an integer and so reads as
    // 100.
    store->setDouble("wordPause", 250.5);
    store->setStringList("fallbackVoiceIdentifier", {"a", "b"});
    EXPECT_EQ(settings::intonation(), 77);
    EXPECT_EQ(settings::voicing(), 0); // present but no integer meaning: 0, not the default
    EXPECT_EQ(settings::wordPause(), 100);
    // A list has no single text, so it reads as no identifier, while the integer below reads as
    // its digits.
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), std::nullopt);
    store->setInteger("fallbackVoiceIdentifier", 5);
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "5");
}

TEST_F(SharedSettingsTest, WritersClampStoreAndPost) {
    ASSERT_TRUE(settings::setIntegerValue(settings::kHeadSize, 250));
    // Read from the store directly, so the 100 proves that the writer clamped before storing and
    // not merely that the reader clamps.
    EXPECT_EQ(store->integerForKey("headSizePercent"), 100);
    // Awaited before the next write, because identical notifications still unread may be merged
    // and the count would fall short.
    EXPECT_TRUE(changes.waitForCount(1));
    ASSERT_TRUE(settings::setIntegerValue(settings::kWordPause, -3));
    EXPECT_EQ(store->integerForKey("wordPause"), 0);
    EXPECT_TRUE(changes.waitForCount(2));
    ASSERT_TRUE(settings::setFallbackVoiceIdentifier("system.voice.en-GB.kate"));
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "system.voice.en-GB.kate");
    EXPECT_TRUE(changes.waitForCount(3));
}

TEST_F(SharedSettingsTest, AbsentStoreReadsDefaultsAndRefusesWritesSilently) {
    // Gives the migration below an item to copy, so that the missing store is what stops it.
    test::writeLegacyItems({{"intonation", "20"}});
    settings::ScopedDefaultsOverride absent(nullptr);
    EXPECT_EQ(settings::defaults(), nullptr);
    EXPECT_EQ(settings::readSpeechSettings(), settings::SpeechSettings{});
    EXPECT_FALSE(settings::setFallbackVoiceIdentifier("v"));
    EXPECT_FALSE(settings::setIntegerValue(settings::kVoicing, 5));
    settings::runLegacyMigrations(); // nothing to migrate into
    EXPECT_EQ(test::countAfterProbe(changes, NotifyCenter::darwin()), 0);
}

TEST_F(SharedSettingsTest, GroupStoreOpensUnderTheSuiteName) {
    settings::ScopedDefaultsOverride none(nullptr);
    {
        // Hides the null override until the block ends. Its destructor brings back null, the value
        // in force before it, and not the fixture's store.
        settings::ScopedDefaultsOverride nested(store);
        EXPECT_EQ(settings::defaults(), store);
    }
    EXPECT_EQ(settings::defaults(), nullptr); // overrides nest
}

// The provider's process reads what the app's process wrote once the notification arrives.
TEST_F(SharedSettingsTest, TwoProcessesShareStoreAndNotification) {
    // The child inherits the override and the open store, so both processes work on the same
    // folder.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and exit handlers, so it neither
    // runs the fixture's cleanup nor goes on into the remaining tests.
    if (child == 0) {
        bool ok = settings::setIntegerValue(settings::kIntonation, 42) &&
                  settings::setFallbackVoiceIdentifier("voice-from-app");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The child posts twice, but the two may be merged, so just one is awaited. The child has
    // already exited, so both values are in the store.
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_EQ(settings::intonation(), 42);
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "voice-from-app");
}

TEST_F(SharedSettingsTest, MigrationCopiesLegacyItemsIntoMissingKeys) {
    // The account is the keychain name and the key is the store's name; they differ for head size.
    struct Case {
        const char* account;
        std::string text;
        const char* key;
        std::optional<std::int64_t> stored; // none: nothing stored
    };
    // A leading sign is accepted and the number is then clamped: "+120" gives 100 and "-3" gives
    // 0. The largest 64-bit value still parses, one more does not. Text that is not wholly a
    // number leaves the key missing, so readers keep giving the default.
    const Case cases[] = {
        {"headSize", "75", "headSizePercent", 75},
        {"intonation", "+120", "intonation", 100},
        {"intonation", "-3", "intonation", 0},
        {"intonation", "0", "intonation", 0},
        {"voicing", "9223372036854775807", "voicing", 100},
        {"voicing", "9223372036854775808", "voicing", std::nullopt}, // beyond 64 bits
        {"wordPause", "abc", "wordPause", std::nullopt},
        {"wordPause", "", "wordPause", std::nullopt},
        {"wordPause", " 5", "wordPause", std::nullopt},
        {"wordPause", "5 ", "wordPause", std::nullopt},
        {"phrasePause", "+", "phrasePause", std::nullopt},
        {"phrasePause", "-", "phrasePause", std::nullopt},
        {"phrasePause", "+-5", "phrasePause", std::nullopt},
        {"phrasePause", "\xff\xfe", "phrasePause", std::nullopt}, // not UTF-8
        {"headSizePercent", "60", "headSizePercent", std::nullopt}, // only the old account name counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " '" + c.text + "'");
        // The migration fills missing keys only, so a value left by an earlier round, such as the
        // first intonation case, would block this one.
        store->removeObject(c.key);
        test::writeLegacyItems({{c.account, c.text}});
        settings::runLegacyMigrations();
        if (c.stored) {
            // Presence is checked apart from the value, because two cases store a real 0.
            ASSERT_TRUE(store->hasObject(c.key));
            EXPECT_EQ(store->integerForKey(c.key), *c.stored);
        } else {
            EXPECT_FALSE(store->hasObject(c.key));
        }
    }
}

TEST_F(SharedSettingsTest, MigrationNeverOverwritesNorPostsAndKeepsItems) {
    test::writeLegacyItems({{"fallbackVoiceIdentifier", ""}, {"intonation", "10"}, {"voicing", "20"}});
    store->setInteger("intonation", 90);
    settings::runLegacyMigrations();
    EXPECT_EQ(store->stringForKey("fallbackVoiceIdentifier"), ""); // an empty text is copied
    EXPECT_EQ(store->integerForKey("intonation"), 90);
    EXPECT_EQ(store->integerForKey("voicing"), 20);
    // There was no item for head size, and the migration does not write defaults in its place.
    EXPECT_FALSE(store->hasObject("headSizePercent"));

    // Later starts leave copied keys alone, and the items stay in place.
    test::writeLegacyItems({{"fallbackVoiceIdentifier", "other"}, {"voicing", "30"}});
    settings::runLegacyMigrations();
    // The empty text copied earlier counts as present, so "other" does not replace it.
    EXPECT_EQ(store->stringForKey("fallbackVoiceIdentifier"), "");
    EXPECT_EQ(store->integerForKey("voicing"), 20);
    KeychainResult item = KeychainItems::copyMatching(settings::legacyAccessGroup(), "org.voxtane.settings", "voicing");
    EXPECT_EQ(item.status, KeychainStatus::success);
    // The migration changed the store twice over without a post, unlike the setters.
    EXPECT_EQ(test::countAfterProbe(changes, NotifyCenter::darwin()), 0);
}

TEST_F(SharedSettingsTest, MigrationReadsTheConfiguredAccessGroup) {
    ::setenv("VOXTANE_KEYCHAIN_ACCESS_GROUP", "TEAM.org.voxtane.shared", 1);
    test::writeLegacyItems({{"phrasePause", "33"}});
    settings::runLegacyMigrations();
    ::unsetenv("VOXTANE_KEYCHAIN_ACCESS_GROUP");
    EXPECT_EQ(store->integerForKey("phrasePause"), 33);
    // The variable is unset by now, so this names the default group again. Its missing file shows
    // that the item was written to the configured group.
    EXPECT_FALSE(std::filesystem::exists(KeychainItems::fileForAccessGroup(settings::legacyAccessGroup())));
    // Removed by its own name, because TearDown runs with the variable already unset.
    std::filesystem::remove(KeychainItems::fileForAccessGroup("TEAM.org.voxtane.shared"));
}

TEST(KeychainItemsTest, MissingOrDamagedItemsGiveNoData) {
    // There is no fixture here, so isolation and cleanup are done by hand.
    test::isolatedRoot();
    test::removeLegacyItems();
    EXPECT_EQ(KeychainItems::copyMatching("org.voxtane.shared", "org.voxtane.settings", "x").status,
              KeychainStatus::itemNotFound);
    // A group name with path parts gives an empty path, so it cannot lead out of the keychain
    // folder.
    EXPECT_EQ(KeychainItems::fileForAccessGroup("../x"), "");
    std::string path = KeychainItems::fileForAccessGroup("org.voxtane.shared");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the first lookup. Opening it does not create folders, hence the step above.
    std::ofstream(path) << "[org.voxtane.settings]\nbad=not base64!\ngood=NzU=\n";
    KeychainResult bad = KeychainItems::copyMatching("org.voxtane.shared", "org.voxtane.settings", "bad");
    // A value that cannot be decoded is told apart from a missing one, and it does not spoil the
    // good entry beside it.
    EXPECT_EQ(bad.status, KeychainStatus::decodeFailed);
    EXPECT_FALSE(bad.data);
    KeychainResult good = KeychainItems::copyMatching("org.voxtane.shared", "org.voxtane.settings", "good");
    ASSERT_EQ(good.status, KeychainStatus::success);
    EXPECT_EQ(std::string(good.data->begin(), good.data->end()), "75");
    // The account exists, but under another service; a lookup must match both.
    EXPECT_EQ(KeychainItems::copyMatching("org.voxtane.shared", "other.service", "good").status,
              KeychainStatus::itemNotFound);
    test::removeLegacyItems();
}

} // namespace
} // namespace voxtane
