#pragma once
// The fixed catalog of engine languages and the voices the provider offers to the system.
// Each list is built once, on first use, and never changes afterwards.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VoxtaneSpeechProvider/Platform/VoiceGender.h"

namespace voxtane {

struct VoxtaneLanguageDefinition {
    std::int32_t country;           // engine language code, sent to the engine unchanged
    std::string language;           // BCP-47 tag the system sees
    std::vector<std::string> voices; // voice names in engine order
};

struct VoxtaneVoiceDefinition {
    std::int32_t country;
    std::int32_t variant; // position among its language's voices, from 0
    std::string language;
    std::string identifier;
    std::string displayName;
    platform::VoiceGender gender;
};

const std::vector<VoxtaneLanguageDefinition>& voxtaneLanguages();
const std::set<std::string>& femaleVoxtaneVoices();
const std::vector<VoxtaneVoiceDefinition>& voxtaneVoices();
const VoxtaneVoiceDefinition& defaultVoxtaneVoice();

} // namespace voxtane
