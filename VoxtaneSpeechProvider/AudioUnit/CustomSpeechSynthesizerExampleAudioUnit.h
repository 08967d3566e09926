#pragma once
// The provider's audio unit: lists the catalog's voices, takes speech requests, has them spoken
// by the engine host (or, when the engine gives no audio, by a system voice) and hands the
// samples to the speech service as 32-bit float mono at 22,050 Hz through its render block.

#include "Shared/VoxtaneSharedSettings.h"
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitBase.h"
#include "VoxtaneSpeechProvider/Fallback/SystemVoiceFallback.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace voxtane {

class EmbeddedVoxtaneRuntime;
class NotifyCenter;
class SSMLTextExtractor;
struct VoxtaneVoiceDefinition;

namespace platform {
class SerialDispatchQueue;
}

// The process-wide services the unit talks to; tests put their own in place.
struct SpeechAudioUnitServices {
    EmbeddedVoxtaneRuntime* runtime = nullptr;             // EmbeddedVoxtaneRuntime::shared()
    std::shared_ptr<SystemVoiceFallback> fallbackRenderer; // a new one
    NotifyCenter* notifyCenter = nullptr;                  // NotifyCenter::darwin()
};

// Which path produced a request's audio, for a front end that tells its user.
struct SpeechOutcome {
    enum class Path { engine, fallback, none };
    Path path = Path::none;
    std::string engineFailure;                          // the engine's error; empty when it had none
    std::optional<platform::SystemVoice> fallbackVoice; // the system voice that spoke or was tried
    std::string fallbackFailure;                        // the fallback's error, when it failed
};

class CustomSpeechSynthesizerExampleAudioUnit final : public AVSpeechSynthesisProviderAudioUnit {
public:
    using Services = SpeechAudioUnitServices;

    static constexpr double kSampleRate = 22050.0;
    // Engine samples are raised by this much on top of the request's volume.
    static constexpr float kEngineGain = 1.35f;

    // Throws AudioUnitError when the output format, the bus or the base cannot be made.
    CustomSpeechSynthesizerExampleAudioUnit(const AudioComponentDescription& componentDescription,
                                            AudioComponentInstantiationOptions options, Services services = {});
    ~CustomSpeechSynthesizerExampleAudioUnit() override;

    std::vector<AVSpeechSynthesisProviderVoice> speechVoices() const override { return providedVoices; }
    void setSpeechVoices(const std::vector<AVSpeechSynthesisProviderVoice>&) override {}
    const AUAudioUnitBusArray& outputBusses() const override { return *outputBusArray; }
    AUInternalRenderBlock internalRenderBlock() const override;
    void synthesizeSpeechRequest(const AVSpeechSynthesisProviderRequest& request) override;
    void cancelSpeechRequest() override;

    static std::string normalise(std::string_view text);

    // The output format's stream description: float, packed, non-interleaved mono.
    static AudioStreamBasicDescription outputStreamDescription();

    // Engine samples as float: volume / 100 x 1.35 gain, clamped to -1...1.
    static std::vector<float> engineAudio(std::span<const std::int16_t> samples, std::int64_t volume);
    // Fallback samples at the request's volume: unchanged at 100, else scaled and clamped.
    static void applyFallbackVolume(std::vector<float>& samples, std::int64_t volume);

    // The settings the next request will use.
    VoxtaneSharedSettings::SpeechSettings settingsSnapshot();

    // Called on the synthesis queue when a request's work has ended, before the render block
    // reports its completion; not called for a request with no text or one superseded.
    using OutcomeHandler = std::function<void(const SpeechOutcome&)>;
    void setOutcomeHandler(OutcomeHandler handler);

private:
    // What the render block, the audio handler and the work items share. It outlives the unit
    // when a render block or a late engine block still holds it.
    struct Output {
        std::mutex mutex;
        std::condition_variable condition;
        std::vector<float> output; // guarded by mutex
        std::int64_t offset = 0;     // guarded by mutex
        std::int64_t generation = 0; // guarded by mutex
        bool preparing = false;      // guarded by mutex
    };

    struct WorkItem {
        std::string text;
        std::shared_ptr<SSMLTextExtractor> extractor;
        const VoxtaneVoiceDefinition* voice;
        VoxtaneSharedSettings::SpeechSettings settings;
        std::int64_t engineHeadSize;
        std::int64_t wordPause;
        std::int64_t phrasePause;
        std::int64_t generation;
    };

    static void sharedSettingsChanged(NotifyCenter& center, void* observer, const std::string& name);
    static AUAudioUnitStatus render(Output& state, AudioUnitRenderActionFlags* actionFlags,
                                    AUAudioFrameCount frameCount, AudioBufferList* outputData);
    // Drops the audio of earlier requests and starts a new generation; returns its number.
    std::int64_t beginGeneration(bool preparing);
    // Marks the request of `generation` as having no more audio to come, unless a newer one
    // has taken its place.
    void endPreparing(std::int64_t generation);
    void perform(const WorkItem& item);
    void fallBack(const WorkItem& item, SpeechOutcome& outcome);
    void report(const SpeechOutcome& outcome, std::int64_t generation);
    // Converts and appends one block of engine samples when the request is still current.
    static void appendEngineAudio(Output& state, std::int64_t generation, std::int64_t volume,
                                  std::span<const std::int16_t> samples);

    std::shared_ptr<AUAudioUnitBus> outputBus;
    std::unique_ptr<AUAudioUnitBusArray> outputBusArray;
    std::unique_ptr<AudioFormat> outputFormat;
    std::vector<AVSpeechSynthesisProviderVoice> providedVoices;
    std::shared_ptr<Output> state; // condition, output, offset, generation, preparing
    std::shared_ptr<SystemVoiceFallback> fallbackRenderer;
    std::mutex outcomeLock;        // never held together with state->mutex
    OutcomeHandler outcomeHandler; // guarded by outcomeLock
    std::mutex settingsLock; // never held together with state->mutex
    VoxtaneSharedSettings::SpeechSettings sharedSettings; // guarded by settingsLock

    EmbeddedVoxtaneRuntime& runtime;
    NotifyCenter& notifyCenter;
    std::atomic<bool> closing{false}; // set by the destructor: queued work items return at once
    // Destroyed first, explicitly: its blocks use everything above.
    std::unique_ptr<platform::SerialDispatchQueue> synthesisQueue;
};

} // namespace voxtane
