/*
 * Drives the settings screen without a user interface: tests build a view over fakes, call what a
 * control would call, and check rows, state, store, announcements and notifications. A refresh
 * takes the installed voices, drops the provider's own, sorts the rest by display text, chooses
 * one by a fixed order of rules and stores it. A slider write is rounded into the view's state
 * first and clamped on its way to the store, so the two can differ. The view works through
 * pointers to the fixture's members, so a test sets voices and locale on the fixture, and a view
 * must not outlive it.
 */
#include "VoxtaneIOS/ContentView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Shared/SettingsTestSupport.h"
#include "VoxtaneIOS/Localization.h"

namespace voxtane {
namespace {

namespace settings = VoxtaneSharedSettings;

// Returns whatever the test last put into the list, in that order, which stands for the system's
// order. The call count shows whether a view asked for voices at all.
class ScriptedVoices : public InstalledVoiceList {
public:
    std::vector<InstalledVoice> voices;
    int calls = 0;
    std::vector<InstalledVoice> speechVoices() override {
        ++calls;
        return voices;
    }
};

// Keeps announcements in the order they were made, so a test can check both their texts and that
// none came unasked.
class RecordingAnnouncer : public AccessibilityAnnouncer {
public:
    std::vector<std::string> announcements;
    void announce(const std::string& text) override { announcements.push_back(text); }
};

class ContentViewTest : public ::testing::Test {
protected:
    std::string root = test::isolatedRoot(); // before the notify center's first use
    std::shared_ptr<UserDefaults> store = UserDefaults::openFolder(test::freshStoreFolder());
    settings::ScopedDefaultsOverride useStore{store};
    test::NotificationRecorder changes{NotifyCenter::darwin(), settings::changeNotification()};
    ScriptedVoices voices;
    RecordingAnnouncer announcer;
    LocaleServices locale{"en_US"};
    int voiceUpdates = 0;
    BundleInfo bundle{"1.2", "7"};

    // The view gets the addresses of the fixture's fakes and a callback that captures this. Tests
    // make a new view after changing the store, since the slider values are taken from it at the
    // start.
    ContentView makeView() {
        return ContentView(ContentViewServices{&voices, &locale, &announcer, [this] { ++voiceUpdates; }, bundle});
    }
    // Notifications posted so far, made certain by a probe posted after them.
    int notifications() { return test::countAfterProbe(changes, NotifyCenter::darwin()); }
};

TEST_F(ContentViewTest, FormHasFiveSectionsWithTheirTextsInOrder) {
    using Kind = ContentView::Row::Kind;
    using Row = ContentView::Row;
    ContentView view = makeView();
    EXPECT_EQ(view.navigationTitle(), "Voxtane");
    // The number on a slider row is the index that value(), setSliderValue() and kSliders take, so
    // reordering the sliders changes all of them together. The store is empty, so the rows show
    // the defaults 100, 50, 100, 0 and 12. Comparing the whole body catches a row that is added,
    // lost or moved.
    const std::vector<ContentView::Section> expected = {
        {"Status",
         {Row{Kind::labeledValue, "Engine", "Ready"}, Row{Kind::labeledValue, "Languages", "25"},
          Row{Kind::labeledValue, "Voices", "52"}, Row{Kind::labeledValue, "Processing", "On device"}}},
        {"VoiceOver", {Row{Kind::button, "Refresh Voxtane Voices", ""}, Row{Kind::status, "", "Voxtane is ready."}}},
        {"Fallback",
         {Row{Kind::picker, "Fallback Voice", ""},
          Row{Kind::text, "", "This voice is used only if Voxtane cannot produce speech."}}},
        {"Voice Controls",
         {Row{Kind::labeledValue, "Rate", "VoiceOver"}, Row{Kind::labeledValue, "Pitch", "VoiceOver"},
          Row{Kind::labeledValue, "Volume", "VoiceOver"}, Row{Kind::slider, "Intonation", "100", 0},
          Row{Kind::slider, "Head size", "50", 1}, Row{Kind::slider, "Voicing", "100", 2},
          Row{Kind::slider, "Word pause", "0", 3}, Row{Kind::slider, "Phrase pause", "12", 4},
          Row{Kind::text, "",
              "Changes apply to the next spoken utterance. Word and phrase pause are percentages of Voxtane's "
              "supported pause ranges."}}},
        {"About", {Row{Kind::labeledValue, "Speech engine", "Voxtane"}, Row{Kind::labeledValue, "Version", "1.2 (7)"}}},
    };
    EXPECT_EQ(view.body(), expected);
}

TEST_F(ContentViewTest, StartsReadyWithEmptyDisabledPickerAndStoredValues) {
    // Stored values are clamped on the way in: 250 shows as 100 and -4 as 0. Phrase pause keeps
    // its stored 0 instead of the default 12, and word pause, not stored, shows its default 0.
    store->setInteger("intonation", 250);
    store->setInteger("headSizePercent", 75);
    store->setInteger("voicing", -4);
    store->setInteger("phrasePause", 0);
    ContentView view = makeView();
    EXPECT_EQ(view.status(), "Voxtane is ready.");
    EXPECT_TRUE(view.fallbackVoices().empty());
    EXPECT_FALSE(view.pickerEnabled());
    EXPECT_EQ(view.fallbackVoiceIdentifier(), "");
    EXPECT_EQ(std::vector<std::int64_t>({view.value(0), view.value(1), view.value(2), view.value(3), view.value(4)}),
              std::vector<std::int64_t>({100, 75, 0, 0, 0}));
    // The same states by their names, and the slider rows bound to them.
    EXPECT_EQ(std::vector<std::int64_t>(
                  {view.intonation(), view.headSize(), view.voicing(), view.wordPause(), view.phrasePause()}),
              std::vector<std::int64_t>({100, 75, 0, 0, 0}));
    EXPECT_EQ(view.settingSlider("Head size", 1), (ContentView::Row{ContentView::Row::Kind::slider, "Head size", "75", 1}));
    // Building a view does not ask for the installed voices; the list stays empty and the picker
    // disabled until a refresh.
    EXPECT_EQ(voices.calls, 0);
}

InstalledVoice voice(std::string identifier, std::string name, std::string language) {
    return {std::move(identifier), std::move(name), std::move(language)};
}

// Each case: installed voices in the system's order, the stored identifier and the locale;
// the voice the refresh chooses.
TEST_F(ContentViewTest, RefreshChoosesFallbackVoiceByTheOrderOfRules) {
    struct Case {
        const char* name;
        std::vector<InstalledVoice> installed;
        std::optional<std::string> stored;
        const char* locale;
        std::string chosen;
    };
    const InstalledVoice kate = voice("sys.kate", "Kate", "en-GB");
    const InstalledVoice daniel = voice("sys.daniel", "Daniel", "en-GB");
    const InstalledVoice samantha = voice("sys.samantha", "Samantha", "en-US");
    const InstalledVoice anna = voice("sys.anna", "Anna", "de-DE");
    const InstalledVoice amelie = voice("sys.amelie", "Amélie", "fr-CA");
    const InstalledVoice own = voice("org.voxtane.voice.en-US.0", "Voxtane Ava", "en-US");
    // The rules in order: the stored identifier if installed, the name Kate in any case, a tag
    // equal to the locale, a voice of the locale's language, en-GB, and last the first in display
    // order. So KATE in en-AU beats Samantha in en-US under en_US, and fr-CA beats en-GB under
    // fr_FR. A rule moved up or down changes the result of at least one case.
    const Case cases[] = {
        {"stored identifier wins", {kate, samantha, anna}, "sys.anna", "en_US", "sys.anna"},
        {"stored but not installed: Kate", {samantha, anna, kate}, "sys.gone", "en_US", "sys.kate"},
        {"Kate ignoring case", {samantha, voice("sys.k2", "KATE", "en-AU")}, std::nullopt, "en_US", "sys.k2"},
        {"accents count in the name", {anna, voice("sys.k3", "Katé", "sv-SE")}, std::nullopt, "en_GB", "sys.anna"},
        {"locale identifier matches the tag", {daniel, anna, samantha}, std::nullopt, "en_US", "sys.samantha"},
        {"locale of another language", {daniel, anna, samantha}, std::nullopt, "de_DE", "sys.anna"},
        {"tag written in lower case", {daniel, voice("sys.lower", "Lower", "de-de")}, std::nullopt, "de_DE",
         "sys.lower"},
        {"en-GB without a locale match", {anna, amelie, daniel}, std::nullopt, "ja_JP", "sys.daniel"},
        {"tag without a region: the locale's language", {daniel, voice("sys.de", "Hans", "de"), anna}, std::nullopt,
         "de_DE", "sys.anna"},
        {"only a region-less voice of the language", {daniel, voice("sys.de", "Hans", "de")}, std::nullopt, "de_DE",
         "sys.de"},
        {"another region of the language", {daniel, samantha, amelie}, std::nullopt, "fr_FR", "sys.amelie"},
        {"the POSIX locale names no language", {samantha, daniel}, std::nullopt, "en_US_POSIX", "sys.daniel"},
        {"first in display order", {anna, amelie}, std::nullopt, "ja_JP", "sys.anna"},
        {"provider's own voices are not offered", {own, amelie}, "org.voxtane.voice.en-US.0", "en_US", "sys.amelie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refresh in the round before stored its choice. Left in place, it would win as the
        // stored identifier whenever that voice is installed again.
        store->removeObject("fallbackVoiceIdentifier");
        if (c.stored)
            store->setString("fallbackVoiceIdentifier", *c.stored);
        voices.voices = c.installed;
        // Assigns into the object the services point to, so the address given to the view stays
        // valid.
        locale = LocaleServices(c.locale);
        ContentView view = makeView();
        view.refreshVoices(false);
        EXPECT_EQ(view.fallbackVoiceIdentifier(), c.chosen);
        // The store must hold the choice too, since other processes read it there and not from the
        // view.
        EXPECT_EQ(settings::fallbackVoiceIdentifier(), c.chosen);
        EXPECT_TRUE(view.pickerEnabled());
    }
}

TEST_F(ContentViewTest, VoicesAreSortedByDisplayTextStablyAndNumerically) {
    // The display text starts with the language name, so the English voices come before the German
    // ones whatever their own names are. "Voice 2" precedes "Voice 10" by value, and twinB stays
    // ahead of twinA because it came first. The entry org.voxtane.x is dropped for its identifier,
    // which leaves seven of the eight.
    voices.voices = {
        voice("v10", "Voice 10", "en-GB"), voice("b", "beta", "en-GB"),   voice("v2", "Voice 2", "en-GB"),
        voice("twinB", "Twin", "de-DE"),   voice("a", "Alpha", "en-GB"),  voice("twinA", "Twin", "de-DE"),
        voice("own", "Own", "en-GB"),      voice("org.voxtane.x", "Voxtane", "en-GB"),
    };
    ContentView view = makeView();
    view.refreshVoices(false);
    std::vector<std::string> order;
    for (const InstalledVoice& v : view.fallbackVoices())
        order.push_back(v.identifier);
    // By display text, case aside and digits by value; equal texts keep the system's order.
    EXPECT_EQ(order, std::vector<std::string>({"a", "b", "own", "v2", "v10", "twinB", "twinA"}));
    EXPECT_EQ(view.voiceName(view.fallbackVoices()[5]), "German (Germany), Twin");
}

TEST_F(ContentViewTest, VoiceNameFallsBackToTheTagWithoutALanguageName) {
    ContentView view = makeView();
    EXPECT_EQ(view.voiceName(voice("x", "Kate", "en-GB")), "English (United Kingdom), Kate");
    // No language is known for zz, so the tag itself is shown.
    EXPECT_EQ(view.voiceName(voice("x", "Zed", "zz-ZZ")), "zz-ZZ, Zed");
    // Language and region are named in the interface's locale, not in the voice's language.
    locale = LocaleServices("de_DE");
    EXPECT_EQ(makeView().voiceName(voice("x", "Kate", "en-GB")), "Englisch (Vereinigtes Königreich), Kate");
}

TEST_F(ContentViewTest, EveryRefreshThatChoosesStoresAndPosts) {
    voices.voices = {voice("sys.kate", "Kate", "en-GB")};
    ContentView view = makeView();
    // Appearing refreshes without an announcement: the update callback runs once and the status
    // text stays as it was.
    view.appear();
    EXPECT_EQ(voiceUpdates, 1);
    EXPECT_EQ(view.status(), "Voxtane is ready.");
    EXPECT_TRUE(announcer.announcements.empty());
    // The refresh stores its choice, and the picker's change handler stores it again. The two
    // posts follow each other at once, and the host merges a post into one still unread.
    int afterAppear = notifications();
    EXPECT_GE(afterAppear, 1);
    EXPECT_LE(afterAppear, 2);
    view.refreshVoices(false); // unchanged choice: stored and posted once
    // Exactly one more: the refresh stores its choice even when it is the same, but the picker's
    // value does not change, so its handler does not store it again.
    EXPECT_EQ(notifications(), afterAppear + 1);
    EXPECT_EQ(voiceUpdates, 2);
}

TEST_F(ContentViewTest, RefreshWithAnnouncementReportsEvenWithoutVoices) {
    // The one installed voice is the provider's own, so the list offered is empty after filtering.
    voices.voices = {voice("org.voxtane.voice.en-US.0", "Voxtane Ava", "en-US")};
    ContentView view = makeView();
    view.setFallbackVoiceIdentifier("kept");
    // Taken after the selection above has posted, so that post belongs to the baseline and not to
    // the refresh.
    int before = notifications();
    view.refreshVoices(true);
    EXPECT_FALSE(view.pickerEnabled());
    // With nothing to choose from, the refresh leaves the selection alone even though no such
    // voice is installed.
    EXPECT_EQ(view.fallbackVoiceIdentifier(), "kept");
    EXPECT_EQ(view.status(), "Voxtane and fallback voices were refreshed.");
    EXPECT_EQ(announcer.announcements, std::vector<std::string>({"Voxtane and fallback voices were refreshed."}));
    EXPECT_EQ(notifications(), before); // nothing chosen, nothing stored
}

TEST_F(ContentViewTest, PickerChangesStoreTheVoiceButAnEmptySelectionStoresNothing) {
    ContentView view = makeView();
    view.setFallbackVoiceIdentifier("sys.daniel");
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "sys.daniel");
    EXPECT_EQ(notifications(), 1);
    view.setFallbackVoiceIdentifier("");
    // The view takes the empty selection while the store keeps the last real voice, so from here
    // the two differ.
    EXPECT_EQ(view.fallbackVoiceIdentifier(), "");
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "sys.daniel");
    EXPECT_EQ(notifications(), 1);
}

// What a slider's binding receives, and the integer the store then holds.
TEST_F(ContentViewTest, SliderWritesRoundHalvesAwayFromZeroAndClamp) {
    // The state is what the view holds after rounding, and the stored value is what remains after
    // the settings writer has clamped it.
    struct Case {
        int slider;
        double written;
        std::int64_t state;
        std::int64_t stored;
    };
    // Halves go away from zero: 0.5 becomes 1, where rounding to even would give 0, and -0.5
    // becomes -1. The view keeps that -1 while the store gets 0. The huge 1e300 is first limited
    // to 1000000000000000, so that it fits an integer, and then stored as 100.
    const Case cases[] = {
        {0, 37.5, 38, 38}, {0, 37.4, 37, 37}, {1, 99.5, 100, 100}, {1, 0.5, 1, 1},  {2, 0.0, 0, 0},
        {3, 100.0, 100, 100}, {4, 12.51, 13, 13}, {4, -0.5, -1, 0}, {4, 1e300, 1000000000000000, 100},
    };
    // One view serves all cases, so the state carries over. Each case must round to a number other
    // than its slider's current one, or nothing would be written and the store check would find an
    // old or missing value.
    ContentView view = makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slider) + " " + std::to_string(c.written));
        view.setSliderValue(c.slider, c.written);
        EXPECT_EQ(view.value(c.slider), c.state);
        EXPECT_EQ(view.sliderValue(c.slider), static_cast<double>(c.state));
        EXPECT_EQ(store->integerForKey(ContentView::kSliders[c.slider].setting.key), c.stored);
    }
    // Slider 0 was last set to 37.4, which the view holds as 37.
    EXPECT_EQ(view.sliderAccessibilityValue(0), "37 percent");
}

TEST_F(ContentViewTest, OnlyAChangedWholeValueWritesAndPosts) {
    ContentView view = makeView();
    view.setSliderValue(1, 50.2); // still 50: no change
    // The key stays missing: a default that is merely shown is not written out.
    EXPECT_FALSE(store->hasObject("headSizePercent"));
    EXPECT_EQ(notifications(), 0);
    // A drag passing three whole steps. Each step's notification is taken before the next: the
    // kernel merges identical notifications still unread, as the platform's notify center may.
    int posted = 0;
    // Steps of 0.25 are exact in binary, so v reaches 53.0 and the last step is taken. The rounded
    // value changes at 50.5, 51.5 and 52.5, which makes three writes and three posts; the other
    // steps change nothing.
    for (double v = 50.0; v <= 53.0; v += 0.25) {
        view.setSliderValue(1, v);
        posted = notifications();
    }
    EXPECT_EQ(store->integerForKey("headSizePercent"), 53);
    EXPECT_EQ(posted, 3);
    // Not a number cannot be rounded to an integer, so the write is ignored and the value stays
    // 53.
    view.setSliderValue(1, std::nan(""));
    EXPECT_EQ(view.value(1), 53);
}

TEST_F(ContentViewTest, AbsentStoreReportsFailedSavesAndKeepsTheChoice) {
    // Covers the fixture's override until the test ends, so the settings functions find no store
    // although the fixture still holds one.
    settings::ScopedDefaultsOverride absent(nullptr);
    ContentView view = makeView();
    EXPECT_EQ(std::vector<std::int64_t>({view.value(0), view.value(1), view.value(2), view.value(3), view.value(4)}),
              std::vector<std::int64_t>({100, 50, 100, 0, 12}));
    view.setSliderValue(2, 40);
    // The slider keeps the user's value even though the save failed; the failure is told through
    // the status and an announcement.
    EXPECT_EQ(view.value(2), 40);
    EXPECT_EQ(view.status(), "The Voxtane voice setting could not be saved.");
    view.setFallbackVoiceIdentifier("sys.anna");
    EXPECT_EQ(view.status(), "The fallback voice could not be saved.");
    EXPECT_EQ(announcer.announcements, std::vector<std::string>({"The Voxtane voice setting could not be saved.",
                                                                 "The fallback voice could not be saved."}));
    // A refresh still lists and chooses.
    voices.voices = {voice("sys.kate", "Kate", "en-GB")};
    view.refreshVoices(true);
    // The choice reaches the view although it cannot be stored.
    EXPECT_EQ(view.fallbackVoiceIdentifier(), "sys.kate");
    EXPECT_EQ(view.fallbackVoices().size(), 1u);
    // None of the failed saves posted, so other processes are not told of a change that never
    // reached the store.
    EXPECT_EQ(notifications(), 0);
}

TEST_F(ContentViewTest, VersionShowsUnknownForMissingValues) {
    struct Case {
        BundleInfo bundle;
        const char* text;
    };
    // The two halves fall back separately, so a missing build number does not hide a known
    // version.
    const Case cases[] = {
        {{"1.2", "7"}, "1.2 (7)"},
        {{"1.2", std::nullopt}, "1.2 (Unknown)"},
        {{std::nullopt, "7"}, "Unknown (7)"},
        {{std::nullopt, std::nullopt}, "Unknown (Unknown)"},
    };
    for (const Case& c : cases) {
        // Set before the view is made, because the bundle is handed over in makeView().
        bundle = c.bundle;
        EXPECT_EQ(makeView().version(), c.text);
    }
}

TEST_F(ContentViewTest, AppStartCopiesLegacySettings) {
    test::writeLegacyItems({{"headSize", "75"}, {"fallbackVoiceIdentifier", "sys.old"}});
    // Building the app is enough to run the migration; no view has to appear first.
    VoxtaneIOSApp app;
    // The items are gone before the checks, so the values below can come only from the store.
    test::removeLegacyItems();
    EXPECT_EQ(settings::headSize(), 75);
    EXPECT_EQ(settings::fallbackVoiceIdentifier(), "sys.old");
    EXPECT_EQ(makeView().value(1), 75);
}

TEST(LocaleServicesTest, ComparisonsFollowTheLocale) {
    LocaleServices locale("en_US");
    EXPECT_EQ(locale.identifier(), "en_US");
    // Either separator is accepted, and the identifier comes back with an underscore. Voice tags
    // use a hyphen, so matching a locale to a tag has to allow for both forms.
    EXPECT_EQ(LocaleServices("de-DE").identifier(), "de_DE");
    // Digits compare by value; character by character, "10" would come before "9".
    EXPECT_LT(locale.standardCompare("Voice 9", "Voice 10"), 0);
    EXPECT_LT(locale.standardCompare("alpha", "Beta"), 0);
    EXPECT_EQ(locale.standardCompare("Same", "Same"), 0);
    // Case does not decide the order of different words, as alpha and Beta show, but it still
    // separates texts that are otherwise the same. Equality without case is a separate call, the
    // kind of match the voice name Kate needs.
    EXPECT_NE(locale.standardCompare("same", "Same"), 0);
    EXPECT_TRUE(locale.equalsIgnoringCase("kAtE", "Kate"));
    // Ignoring case does not ignore accents.
    EXPECT_FALSE(locale.equalsIgnoringCase("Katé", "Kate"));
}

TEST(LocalizationTest, KeysAreTheEnglishTexts) {
    EXPECT_EQ(localized("Refresh Voxtane Voices"), "Refresh Voxtane Voices");
    EXPECT_EQ(localizedPercent(38), "38 percent");
}

} // namespace
} // namespace voxtane
