#pragma once
// The installed system voices and the system speech synthesizer, over espeak-ng.
//
// The installed voices are the voices registered by speech providers (each provider's list is a
// small file in a per-user registry folder, written by the speech front end that loads the
// provider) followed by espeak-ng's own voices. Only espeak-ng's voices can be spoken by the
// system synthesizer; a provider's voices are spoken by the provider itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxtane::platform {

struct SystemVoice {
    std::string identifier;
    std::string name;
    std::string language; // BCP-47 tag, e.g. "en-GB"
    bool operator==(const SystemVoice&) const = default;
};

// Every installed voice, in the system's order.
std::vector<SystemVoice> speechVoices();

// The voice the system uses for a language tag or locale identifier ("en-GB", "en_GB.UTF-8"):
// the first voice of that exact tag, else the first of the same base language, so that a "de_DE"
// user gets a voice tagged "de"; none for the POSIX locale or when no voice matches. The list
// form applies the same rule to `voices`, in their order.
std::optional<SystemVoice> voiceWithLanguage(std::string_view language);
std::optional<SystemVoice> voiceWithLanguage(const std::vector<SystemVoice>& voices,
                                             std::string_view language);

// The language tag of a locale identifier: "de-DE" for "de_DE.UTF-8@euro"; empty for the POSIX
// locale ("C", "POSIX", "en_US_POSIX"), which names no language a user chose.
std::string localeLanguageTag(std::string_view localeIdentifier);

// The current locale's identifier in the platform's form ("en_GB"), from LC_ALL, LC_MESSAGES or
// LANG; "en_US_POSIX" when none of them names a language.
std::string currentLocaleIdentifier();

// "en-gb-x-rp" -> "en-GB-x-rp": language lower case, region upper case, script title case.
std::string canonicalLanguageTag(std::string_view tag);

// The registry folder: VOXTANE_SPEECH_PROVIDERS_DIR, else $XDG_DATA_HOME/speech-providers, else
// ~/.local/share/speech-providers.
inline constexpr const char* kSpeechProviderRegistryVariable = "VOXTANE_SPEECH_PROVIDERS_DIR";
std::optional<std::filesystem::path> speechProviderRegistryFolder();

// Replaces the voice list of one provider (a plain name such as its reverse-DNS identifier),
// atomically; false when the registry cannot be written. Tabs and line breaks in the fields are
// replaced by blanks.
bool registerProviderVoices(std::string_view provider, const std::vector<SystemVoice>& voices);

// Speaking rates of an utterance, the platform's scale.
inline constexpr float kMinimumSpeechRate = 0.0f;
inline constexpr float kDefaultSpeechRate = 0.5f;
inline constexpr float kMaximumSpeechRate = 1.0f;

struct SpeechUtterance {
    std::string text;
    SystemVoice voice;
    float rate = kDefaultSpeechRate;
};

// One buffer of synthesized speech. The system synthesizer delivers signed 16-bit PCM,
// interleaved; a buffer with no frames marks the end of the speech.
struct SpeechAudioBuffer {
    bool isPCM = true;
    double sampleRate = 0;
    std::uint32_t channelCount = 1;
    std::span<const std::int16_t> samples;

    std::uint32_t frameLength() const
    {
        return channelCount ? static_cast<std::uint32_t>(samples.size() / channelCount) : 0;
    }
};

class SpeechSynthesizer {
public:
    using BufferCallback = std::function<void(const SpeechAudioBuffer& buffer)>;

    virtual ~SpeechSynthesizer() = default;
    // Starts speaking into buffers and returns at once; the callback runs on the synthesizer's
    // own thread, once per buffer, and last with an empty buffer when the speech has ended. A
    // voice the system cannot speak ends at once with the empty buffer.
    virtual void writeUtterance(const SpeechUtterance& utterance, BufferCallback callback) = 0;
    // Stops at once: no further buffer is delivered, not even the empty one.
    virtual void stopSpeakingImmediately() = 0;
};

std::shared_ptr<SpeechSynthesizer> makeSystemSpeechSynthesizer();

} // namespace voxtane::platform
