/*
 * Checks the voice catalog against a hand-written table of languages, voice counts and female
 * positions. The catalog offers two views of the same data, a list of languages with their voice
 * names and a flat list of voices, and the tests walk both to show that they agree in order,
 * numbering, names and identifiers. Further tests pin the default voice, the gender of each voice
 * and the names that several languages share. The tests only read the catalog, so they can run in
 * any order.
 */
#include "VoxtaneSpeechProvider/VoxtaneVoiceCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "Shared/VoxtaneIdentifiers.h"

using namespace voxtane;
using voxtane::platform::VoiceGender;

namespace {

const std::string kPrefix = kIdentifierPrefix;

// The engine's languages in engine order, with their voice counts and female positions.
const struct {
    std::int32_t country;
    const char* language;
    std::size_t voices;
    // Zero-based positions within the language, compared with a voice's variant below; an empty
    // set means that all its voices are male.
    std::set<std::int32_t> female;
} kLanguages[] = {
    {1, "en-US", 4, {0}},     {30, "el-GR", 2, {}},      {31, "nl-NL", 2, {}},    {33, "fr-FR", 2, {}},
    {34, "es-ES", 2, {}},     {36, "hu-HU", 2, {}},      {38, "hr-HR", 2, {1}},   {39, "it-IT", 2, {}},
    {40, "ro-RO", 2, {}},     {42, "cs-CZ", 2, {1}},     {44, "en-GB", 4, {0}},   {45, "da-DK", 2, {}},
    {46, "sv-SE", 2, {}},     {47, "nb-NO", 2, {}},      {48, "pl-PL", 2, {}},    {49, "de-DE", 2, {}},
    {52, "es-MX", 2, {}},     {55, "pt-BR", 2, {1}},     {60, "ms-MY", 2, {1}},   {86, "zh-CN", 1, {}},
    {351, "pt-PT", 2, {1}},   {358, "fi-FI", 2, {}},     {370, "lt-LT", 2, {}},   {10044, "cy-GB", 2, {1}},
    {10086, "zh-HK", 1, {}},
};

TEST(VoxtaneVoiceCatalog, LanguagesInEngineOrder)
{
    const auto& languages = voxtaneLanguages();
    // Stops the test on a mismatch, since the loop indexes the table by the catalog's size.
    ASSERT_EQ(languages.size(), std::size(kLanguages));
    for (std::size_t i = 0; i < languages.size(); ++i) {
        SCOPED_TRACE(kLanguages[i].language);
        EXPECT_EQ(languages[i].country, kLanguages[i].country);
        EXPECT_EQ(languages[i].language, kLanguages[i].language);
        EXPECT_EQ(languages[i].voices.size(), kLanguages[i].voices);
    }
}

TEST(VoxtaneVoiceCatalog, VoicesFollowTheLanguagesInOrder)
{
    const auto& voices = voxtaneVoices();
    ASSERT_EQ(voices.size(), 52u);
    std::size_t index = 0;
    for (const auto& language : voxtaneLanguages()) {
        // j restarts at 0 for each language while index runs on through the flat list: en-US takes
        // 0 to 3, so el-GR begins at 4.
        for (std::size_t j = 0; j < language.voices.size(); ++j, ++index) {
            const auto& voice = voices.at(index);
            SCOPED_TRACE(voice.identifier);
            EXPECT_EQ(voice.country, language.country);
            EXPECT_EQ(voice.variant, static_cast<std::int32_t>(j));
            EXPECT_EQ(voice.language, language.language);
            EXPECT_EQ(voice.displayName, "Voxtane " + language.voices[j]);
            // The third en-GB voice is the one exception to the numbering: it has an identifier of
            // its own instead of ".voice.44.2".
            const std::string expected = voice.country == 44 && voice.variant == 2
                ? kPrefix + ".provider-test"
                : kPrefix + ".voice." + std::to_string(language.country) + "." + std::to_string(j);
            EXPECT_EQ(voice.identifier, expected);
        }
    }
    // Catches surplus voices at the end of the flat list, which the loop would never reach.
    EXPECT_EQ(index, voices.size());
}

TEST(VoxtaneVoiceCatalog, IdentifiersAreUniqueAndKnownOnesSitWhereExpected)
{
    const auto& voices = voxtaneVoices();
    std::set<std::string> identifiers;
    for (const auto& voice : voices) {
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(voice.identifier.rfind(kPrefix + ".", 0), 0u) << voice.identifier;
        EXPECT_TRUE(identifiers.insert(voice.identifier).second) << voice.identifier;
    }
    EXPECT_FALSE(identifiers.contains(kPrefix + ".voice.44.2"));
    EXPECT_EQ(voices.front().identifier, kPrefix + ".voice.1.0");
    EXPECT_EQ(voices.back().identifier, kPrefix + ".voice.10086.0");
    EXPECT_EQ(voices.back().language, "zh-HK");

    const auto& fallback = defaultVoxtaneVoice();
    EXPECT_EQ(fallback.identifier, kPrefix + ".provider-test");
    EXPECT_EQ(fallback.language, "en-GB");
    EXPECT_EQ(fallback.country, 44);
    EXPECT_EQ(fallback.variant, 2);
    // Compares addresses, so an equal copy would not pass. The ten languages before en-GB hold 4 +
    // 9 * 2 = 22 voices, which puts variant 2 at index 24.
    EXPECT_EQ(&fallback, &voices[24]) << "the third en-GB voice, itself an entry of the list";
}

TEST(VoxtaneVoiceCatalog, FemaleVoicesAreExactlyTheListedPositions)
{
    std::map<std::int32_t, std::set<std::int32_t>> expected;
    for (const auto& language : kLanguages)
        expected[language.country] = language.female;
    std::map<std::int32_t, std::set<std::int32_t>> found;
    std::set<std::string> femaleNames;
    for (const auto& voice : voxtaneVoices()) {
        found[voice.country]; // languages without female voices take part too
        // The set of female names holds bare names, so the display prefix has to come off before
        // the lookup.
        const std::string name = voice.displayName.substr(std::string("Voxtane ").size());
        const bool female = femaleVoxtaneVoices().contains(name);
        EXPECT_EQ(voice.gender, female ? VoiceGender::female : VoiceGender::male) << voice.identifier;
        if (voice.gender == VoiceGender::female) {
            found[voice.country].insert(voice.variant);
            femaleNames.insert(name);
        }
    }
    EXPECT_EQ(found, expected);
    // Seven names for eight voices: every name of the set is used, no male voice carries one.
    EXPECT_EQ(femaleVoxtaneVoices().size(), 7u);
    // Being sets, both sides count the name shared by pt-BR and pt-PT once.
    EXPECT_EQ(femaleNames, femaleVoxtaneVoices());
}

TEST(VoxtaneVoiceCatalog, PortugueseFemaleVoicesShareTheirName)
{
    std::vector<std::string> names;
    for (const auto& voice : voxtaneVoices())
        if ((voice.language == "pt-BR" || voice.language == "pt-PT") && voice.gender == VoiceGender::female)
            names.push_back(voice.displayName);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], names[1]);
}

TEST(VoxtaneVoiceCatalog, SomeMaleNamesRecurAcrossLanguages)
{
    std::map<std::string, std::set<std::string>> languagesOfName;
    for (const auto& language : voxtaneLanguages())
        for (const auto& name : language.voices)
            languagesOfName[name].insert(language.language);
    std::size_t recurringMale = 0;
    // The female names are left out because the shared Portuguese one would otherwise count as
    // recurring.
    for (const auto& [name, languages] : languagesOfName)
        if (languages.size() > 1 && !femaleVoxtaneVoices().contains(name))
            ++recurringMale;
    EXPECT_GT(recurringMale, 1u);
}

} // namespace
