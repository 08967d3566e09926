/*
 * Checks that the sizes in a stream description agree, sorts the resulting format into a common
 * sample type, and lets a provider unit accept or refuse its component. An AudioFormat can only be
 * built from a description that went through the checked create step, so code holding a format can
 * rely on its sizes. Failures leave as AudioUnitError with a platform status code.
 */
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitBase.h"

namespace voxtane {
namespace {

// The platform's status codes for a format it cannot describe and a component it cannot make.
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = 0x666D743F; // 'fmt?'
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;

} // namespace

AudioFormatDescription AudioFormatDescription::create(const AudioStreamBasicDescription& description)
{
    const auto& d = description;
    bool nonInterleaved = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    // Without interleaving a buffer holds one channel, so 32-bit stereo needs 4 bytes per frame;
    // interleaved it needs 8.
    std::uint32_t channelsPerBuffer = nonInterleaved ? 1 : d.mChannelsPerFrame;
    bool consistent = d.mFormatID == kAudioFormatLinearPCM && d.mSampleRate > 0 && d.mChannelsPerFrame > 0 &&
                      d.mBitsPerChannel > 0 && d.mBitsPerChannel % 8 == 0 && d.mFramesPerPacket == 1 &&
                      d.mBytesPerFrame == d.mBitsPerChannel / 8 * channelsPerBuffer &&
                      d.mBytesPerPacket == d.mBytesPerFrame;
    if (!consistent)
        throw AudioUnitError("The audio format description is not valid", kAudioFormatUnsupportedDataFormatError);
    return AudioFormatDescription(description);
}

AudioFormat::AudioFormat(const AudioFormatDescription& formatDescription)
    : description(formatDescription.streamDescription())
{
}

AudioCommonFormat AudioFormat::commonFormat() const
{
    // Size alone does not settle the type: 32 bits means Float32 or Int32 depending on this flag,
    // and a 16-bit float falls under otherFormat.
    bool isFloat = description.mFormatFlags & kAudioFormatFlagIsFloat;
    switch (description.mBitsPerChannel) {
    case 16: return isFloat ? AudioCommonFormat::otherFormat : AudioCommonFormat::pcmFormatInt16;
    case 32: return isFloat ? AudioCommonFormat::pcmFormatFloat32 : AudioCommonFormat::pcmFormatInt32;
    case 64: return isFloat ? AudioCommonFormat::pcmFormatFloat64 : AudioCommonFormat::otherFormat;
    default: return AudioCommonFormat::otherFormat;
    }
}

void AVSpeechSynthesisProviderAudioUnit::initialize(const AudioComponentDescription& componentDescription,
                                                    AudioComponentInstantiationOptions /*options*/)
{
    // A zero type is what the platform reports for a description that names no component.
    if (componentDescription.componentType != 0 &&
        componentDescription.componentType != kAudioUnitType_SpeechSynthesizer)
        throw AudioUnitError("The component is not a speech synthesizer", kAudioUnitErr_InvalidElement);
    // Stored only after the check, so a refused component leaves the earlier value in place.
    component = componentDescription;
}

} // namespace voxtane
