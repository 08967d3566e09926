/*
 * Holds the language table and derives a flat voice list from it: each name becomes one voice,
 * with its index as variant, its gender looked up by name and its identifier composed from country
 * and variant. The default voice is an element of that list, found by the same two constants that
 * give it its special identifier. Each getter builds what it needs on its first call, so callers
 * may use them in any order.
 */
#include "VoxtaneSpeechProvider/VoxtaneVoiceCatalog.h"

#include <algorithm>

#include "Shared/VoxtaneIdentifiers.h"

namespace voxtane {

// New voices belong at the end of a language's list: inserting one earlier shifts the variant, and
// with it the identifier, of those after it.
const std::vector<VoxtaneLanguageDefinition>& voxtaneLanguages()
{
    // Engine order: a voice's position in its list is the variant the engine knows it by.
    static const std::vector<VoxtaneLanguageDefinition> languages = {
        {1, "en-US", {"Wren", "Barnaby", "Tobias", "Ellis"}},
        {30, "el-GR", {"Lysander", "Orestis"}},
        {31, "nl-NL", {"Joost", "Maarten"}},
        {33, "fr-FR", {"Bastien", "Gaspard"}},
        {34, "es-ES", {"Rodrigo", "Ignacio"}},
        {36, "hu-HU", {"Bence", "Levente"}},
        {38, "hr-HR", {"Dragan", "Zora"}},
        {39, "it-IT", {"Matteo", "Lorenzo"}},
        {40, "ro-RO", {"Mircea", "Tudor"}},
        {42, "cs-CZ", {"Radek", "Alena"}},
        {44, "en-GB", {"Imogen", "Rupert", "Hugo", "Tobias"}},
        {45, "da-DK", {"Anders", "Søren"}},
        {46, "sv-SE", {"Henrik", "Anders"}},
        {47, "nb-NO", {"Eirik", "Henrik"}},
        {48, "pl-PL", {"Tomasz", "Wojciech"}},
        {49, "de-DE", {"Lorenz", "Matthias"}},
        {52, "es-MX", {"Rodrigo", "Emiliano"}},
        {55, "pt-BR", {"Thiago", "Inês"}},
        {60, "ms-MY", {"Hafiz", "Nurul"}},
        {86, "zh-CN", {"Wei"}},
        {351, "pt-PT", {"Duarte", "Inês"}},
        {358, "fi-FI", {"Eero", "Tapio"}},
        {370, "lt-LT", {"Darius", "Rokas"}},
        {10044, "cy-GB", {"Emrys", "Seren"}},
        {10086, "zh-HK", {"Kai"}},
    };
    return languages;
}

// A name listed here counts as female in each language that has it, and other names count as male.
// The match is exact, so "Inês" must be encoded as in the language table.
const std::set<std::string>& femaleVoxtaneVoices()
{
    static const std::set<std::string> names = {"Wren", "Zora", "Alena", "Imogen", "Inês", "Nurul", "Seren"};
    return names;
}

namespace {

// The voice the provider-test identifier stands for (and the default voice).
constexpr std::int32_t kProviderTestCountry = 44;
// With country 44 this selects "Hugo", the third voice of "en-GB".
constexpr std::int32_t kProviderTestVariant = 2;

// Names recur across languages, so the identifier uses the numbers: "Tobias" ends in ".voice.1.2"
// for "en-US" and in ".voice.44.3" for "en-GB".
std::string voiceIdentifier(std::int32_t country, std::int32_t variant)
{
    const std::string prefix = kIdentifierPrefix;
    if (country == kProviderTestCountry && variant == kProviderTestVariant)
        return prefix + ".provider-test";
    return prefix + ".voice." + std::to_string(country) + "." + std::to_string(variant);
}

std::vector<VoxtaneVoiceDefinition> buildVoices()
{
    const auto& female = femaleVoxtaneVoices();
    std::vector<VoxtaneVoiceDefinition> voices;
    for (const auto& language : voxtaneLanguages()) {
        for (std::size_t j = 0; j < language.voices.size(); ++j) {
            const std::string& name = language.voices[j];
            const auto variant = static_cast<std::int32_t>(j);
            voices.push_back({
                .country = language.country,
                .variant = variant,
                .language = language.language,
                .identifier = voiceIdentifier(language.country, variant),
                .displayName = "Voxtane " + name,
                .gender = female.contains(name) ? platform::VoiceGender::female : platform::VoiceGender::male,
            });
        }
    }
    return voices;
}

} // namespace

const std::vector<VoxtaneVoiceDefinition>& voxtaneVoices()
{
    static const std::vector<VoxtaneVoiceDefinition> voices = buildVoices();
    return voices;
}

const VoxtaneVoiceDefinition& defaultVoxtaneVoice()
{
    // The search result is dereferenced without a test for the end, so the table must keep a third
    // voice under country 44.
    static const VoxtaneVoiceDefinition& voice = *std::find_if(
        voxtaneVoices().begin(), voxtaneVoices().end(), [](const VoxtaneVoiceDefinition& candidate) {
            return candidate.country == kProviderTestCountry && candidate.variant == kProviderTestVariant;
        });
    return voice;
}

} // namespace voxtane
