// The platform's installed voices, as the fallback sees them.

#include "Shared/Platform/SystemVoices.h"

#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/platform/ScratchEnvironment.h"

#include <gtest/gtest.h>

namespace voxtane::platform {
namespace {

TEST(SystemVoices, CanonicalLanguageTags)
{
    // The language becomes lower case, a four-letter script gets a capital, a two-letter region
    // upper case, and an underscore becomes a hyphen. After the single letter x nothing is treated
    // as a region, so rp stays lower case.
    const std::pair<const char*, const char*> cases[] = {
        {"en-gb", "en-GB"},           {"EN_us", "en-US"},       {"en-gb-x-rp", "en-GB-x-rp"},
        {"cmn-latn-pinyin", "cmn-Latn-pinyin"}, {"es-419", "es-419"}, {"de", "de"},
    };
    for (auto [tag, expected] : cases)
        EXPECT_EQ(canonicalLanguageTag(tag), expected) << tag;
}

TEST(SystemVoices, VoiceForALanguageOrLocale)
{
    // Order matters: en_AU has no exact match, so the first voice with the base language en wins,
    // which is c and not d.
    const std::vector<SystemVoice> voices = {
        {"a", "A", "fr-FR"}, {"b", "B", "de"}, {"c", "C", "en-US"}, {"d", "D", "en-GB"},
    };
    // A codeset after a dot and a modifier after @ are ignored, and case and separator do not
    // matter: de_DE@euro is looked up as de-DE and falls back to the plain de voice.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"en-GB", "d"}, {"en_GB.UTF-8", "d"}, {"en_AU", "c"}, {"de_DE@euro", "b"},
        {"ja_JP", std::nullopt}, {"C", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
        // The POSIX locale of the platform names no language, whatever its identifier looks like.
        {"en_US_POSIX", std::nullopt}, {"de_DE@collation=phonebook", "b"}, {"de-de", "b"},
    };
    for (const auto& [language, expected] : cases) {
        auto voice = voiceWithLanguage(voices, language);
        EXPECT_EQ(voice ? std::optional(voice->identifier) : std::nullopt, expected) << language;
    }
}

TEST(SystemVoices, CurrentLocaleFromTheEnvironment)
{
    ScopedEnvironment environment;
    // Empty values count as unset, so LANG decides until LC_ALL gets a value further down.
    environment.set("LC_ALL", "");
    environment.set("LC_MESSAGES", "");
    environment.set("LANG", "de_AT.UTF-8");
    EXPECT_EQ(currentLocaleIdentifier(), "de_AT");
    environment.set("LANG", "C.UTF-8");
    EXPECT_EQ(currentLocaleIdentifier(), "en_US_POSIX");
    // LANG still says C.UTF-8 here, which shows that LC_ALL takes precedence.
    environment.set("LC_ALL", "fr_CA");
    EXPECT_EQ(currentLocaleIdentifier(), "fr_CA");
}

TEST(SystemVoices, ProvidersVoicesAreListedWithTheSystemsOwn)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    ScopedEnvironment environment;
    // Points the registry into the scratch folder, so the test neither reads nor changes the lists
    // of the user running it.
    environment.set(kSpeechProviderRegistryVariable, (scratch.path() / "providers").string());

    std::string prefix = kIdentifierPrefix;
    ASSERT_TRUE(registerProviderVoices(kIdentifierPrefix, {{prefix + ".voice.44.0", "Voxtane\tOne", "en-GB"},
                                                           {prefix + ".voice.1.0", "Voxtane Two", "en-US"}}));
    // An identifier that would lead out of the registry folder is refused.
    EXPECT_FALSE(registerProviderVoices("../escape", {}));

    std::vector<SystemVoice> voices = speechVoices();
    // Must stop the test on failure, since the lines below index the first two voices and iterate
    // from the third.
    ASSERT_GT(voices.size(), 2u);
    // The tab in the registered name comes back as a space.
    EXPECT_EQ(voices[0], (SystemVoice{prefix + ".voice.44.0", "Voxtane One", "en-GB"}));
    EXPECT_EQ(voices[1].identifier, prefix + ".voice.1.0");
    // The system synthesizer's own voices follow, English among them.
    EXPECT_TRUE(std::any_of(voices.begin() + 2, voices.end(),
                            [](const SystemVoice& v) { return v.language.starts_with("en") && !v.name.empty(); }));

    // A new list replaces the old one.
    ASSERT_TRUE(registerProviderVoices(kIdentifierPrefix, {}));
    // rfind with position 0 returns 0 only if the identifier starts with the prefix, so the first
    // voice is now one of the system's own.
    EXPECT_NE(speechVoices()[0].identifier.rfind(prefix, 0), 0u);
}

} // namespace
} // namespace voxtane::platform
