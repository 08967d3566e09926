#pragma once
// The speech service's side of a speech-synthesis provider: the audio-unit base class, its
// buses, render block and factory, as plain C++ types with the platform's fields and values.
// The speech front end (tools/voxtane-say) plays the service: it creates the unit through the
// factory, reads its voices, sends requests and pulls audio through the render block.

#include "VoxtaneSpeechProvider/Platform/VoiceGender.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxtane {

using OSStatus = std::int32_t;
using AUAudioUnitStatus = OSStatus;
using AUAudioFrameCount = std::uint32_t;
using AudioUnitRenderActionFlags = std::uint32_t;
using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;
using AudioComponentInstantiationOptions = std::uint32_t;

inline constexpr OSStatus noErr = 0;

inline constexpr AudioFormatID kAudioFormatLinearPCM = 0x6C70636D; // 'lpcm'
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

// Set by a render call that has delivered the last of the audio.
inline constexpr AudioUnitRenderActionFlags kAudioOfflineUnitRenderAction_Complete = 1u << 7;

struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};

// Raised where the platform's audio calls report a failure.
class AudioUnitError : public std::runtime_error {
public:
    AudioUnitError(const std::string& message, OSStatus status)
        : std::runtime_error(message), status(status)
    {
    }
    OSStatus status;
};

// The audio format description made from a stream description; only linear PCM whose sizes
// agree with each other is accepted.
class AudioFormatDescription {
public:
    static AudioFormatDescription create(const AudioStreamBasicDescription& description);
    const AudioStreamBasicDescription& streamDescription() const { return description; }

private:
    explicit AudioFormatDescription(const AudioStreamBasicDescription& description)
        : description(description)
    {
    }
    AudioStreamBasicDescription description;
};

enum class AudioCommonFormat { otherFormat, pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

class AudioFormat {
public:
    explicit AudioFormat(const AudioFormatDescription& formatDescription);
    const AudioStreamBasicDescription& streamDescription() const { return description; }
    double sampleRate() const { return description.mSampleRate; }
    std::uint32_t channelCount() const { return description.mChannelsPerFrame; }
    AudioCommonFormat commonFormat() const;
    bool isInterleaved() const { return !(description.mFormatFlags & kAudioFormatFlagIsNonInterleaved); }

private:
    AudioStreamBasicDescription description;
};

class AUAudioUnitBus {
public:
    explicit AUAudioUnitBus(const AudioFormat& format) : busFormat(format) {}
    const AudioFormat& format() const { return busFormat; }

private:
    AudioFormat busFormat;
};

enum class AUAudioUnitBusType { input = 1, output = 2 };

class AUAudioUnitBusArray {
public:
    AUAudioUnitBusArray(AUAudioUnitBusType busType, std::vector<std::shared_ptr<AUAudioUnitBus>> busses)
        : type(busType), list(std::move(busses))
    {
    }
    AUAudioUnitBusType busType() const { return type; }
    std::size_t count() const { return list.size(); }
    const AUAudioUnitBus& operator[](std::size_t index) const { return *list.at(index); }

private:
    AUAudioUnitBusType type;
    std::vector<std::shared_ptr<AUAudioUnitBus>> list;
};

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// The platform's list is variable-length; the provider's output has one buffer.
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    std::uint32_t mFlags = 0;
};

struct AURenderEvent;
using AURenderPullInputBlock = std::function<AUAudioUnitStatus(AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                               AUAudioFrameCount, std::int64_t, AudioBufferList*)>;

using AUInternalRenderBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    std::int64_t outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock& pullInputBlock)>;

struct AVSpeechSynthesisProviderVoice {
    std::string name;
    std::string identifier;
    std::vector<std::string> primaryLanguages;
    std::vector<std::string> supportedLanguages;
    platform::VoiceGender gender = platform::VoiceGender::unspecified;
};

struct AVSpeechSynthesisProviderRequest {
    std::string ssmlRepresentation;
    AVSpeechSynthesisProviderVoice voice;
};

// The platform's speech-synthesis provider audio unit, which a provider subclasses. As on the
// platform, a subclass first sets up its own state and then initialises the base with its
// component description (initialize), which is where an unusable component fails.
class AVSpeechSynthesisProviderAudioUnit {
public:
    virtual ~AVSpeechSynthesisProviderAudioUnit() = default;
    AVSpeechSynthesisProviderAudioUnit(const AVSpeechSynthesisProviderAudioUnit&) = delete;
    AVSpeechSynthesisProviderAudioUnit& operator=(const AVSpeechSynthesisProviderAudioUnit&) = delete;

    virtual std::vector<AVSpeechSynthesisProviderVoice> speechVoices() const = 0;
    virtual void setSpeechVoices(const std::vector<AVSpeechSynthesisProviderVoice>& voices) = 0;
    virtual const AUAudioUnitBusArray& outputBusses() const = 0;
    virtual AUInternalRenderBlock internalRenderBlock() const = 0;
    virtual void synthesizeSpeechRequest(const AVSpeechSynthesisProviderRequest& request) = 0;
    virtual void cancelSpeechRequest() = 0;

    const AudioComponentDescription& componentDescription() const { return component; }

protected:
    AVSpeechSynthesisProviderAudioUnit() = default;
    // Throws AudioUnitError when the component cannot be instantiated.
    void initialize(const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions options);

private:
    AudioComponentDescription component{};
};

// What the speech service asks of a provider's principal class.
class AUAudioUnitFactory {
public:
    virtual ~AUAudioUnitFactory() = default;
    virtual void beginRequest(void* extensionContext) = 0;
    // Throws the unit's creation error.
    virtual std::shared_ptr<AVSpeechSynthesisProviderAudioUnit>
    createAudioUnit(const AudioComponentDescription& componentDescription) = 0;
};

// The speech-synthesis provider component: type 'ausp'.
inline constexpr std::uint32_t kAudioUnitType_SpeechSynthesizer = 0x61757370;

} // namespace voxtane
