/*
 * Creates a speech audio unit for each call and shares ownership of the latest one until the next
 * replaces it.
 */
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitFactory.h"

namespace voxtane {

void AudioUnitFactory::beginRequest(void* /*extensionContext*/) {}

std::shared_ptr<AVSpeechSynthesisProviderAudioUnit>
AudioUnitFactory::createAudioUnit(const AudioComponentDescription& componentDescription)
{
    audioUnit = std::make_shared<CustomSpeechSynthesizerExampleAudioUnit>(componentDescription, 0, services);
    return audioUnit;
}

} // namespace voxtane
