#pragma once
// Speaks a request's text with an installed system voice when the engine gave no audio: the
// system synthesizer writes its buffers into a temporary audio file, which is then converted
// once to the provider's format (32-bit float, 22,050 Hz, mono).

#include "Shared/Platform/SystemVoices.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxtane {

// An error the audio file or converter library reported, passed on with its own text.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SystemVoiceFallback {
public:
    using SynthesizerFactory = std::function<std::shared_ptr<platform::SpeechSynthesizer>()>;

    static constexpr double kProviderSampleRate = 22050.0;
    static constexpr std::chrono::seconds kRenderTimeLimit{30};

    explicit SystemVoiceFallback(SynthesizerFactory makeSynthesizer = platform::makeSystemSpeechSynthesizer,
                                 std::chrono::steady_clock::duration timeLimit = kRenderTimeLimit);
    ~SystemVoiceFallback();
    SystemVoiceFallback(const SystemVoiceFallback&) = delete;
    SystemVoiceFallback& operator=(const SystemVoiceFallback&) = delete;

    // The system voice to speak with: the stored identifier, "Kate", the locale's voice, the
    // "en-GB" voice, the first voice; never one of the provider's own voices.
    static std::optional<platform::SystemVoice> selectedVoice(const std::optional<std::string>& identifier);
    // The same choice over a given voice list and locale identifier.
    static std::optional<platform::SystemVoice> selectedVoice(const std::optional<std::string>& identifier,
                                                              const std::vector<platform::SystemVoice>& installed,
                                                              std::string_view localeIdentifier);

    // Speaks `text` and returns its samples in the provider format; throws EmbeddedVoxtaneError
    // (the fallback's own failures) or AudioFileError. Blocks for the speech (at most the time
    // limit) and the conversion.
    std::vector<float> render(const std::string& text, const platform::SystemVoice& voice, std::int64_t rate);

    // Ends a render in progress with "Fallback speech was cancelled"; never waits for it.
    void cancel();

    // The utterance rate for a rate in percent: 0 the minimum, 50 the default, 100 the maximum,
    // each half of the range linear.
    static float utteranceRate(std::int64_t rate);

    // The private folder (mode 0700) that holds the temporary audio files of this process.
    static std::filesystem::path temporaryFolder();

private:
    struct RenderState;

    static std::vector<float> convertToProviderFormat(const std::filesystem::path& path);

    SynthesizerFactory makeSynthesizer;
    std::chrono::steady_clock::duration timeLimit;

    // Never held together with a state's mutex.
    std::mutex lock;
    std::shared_ptr<RenderState> activeState; // guarded by lock
};

} // namespace voxtane
