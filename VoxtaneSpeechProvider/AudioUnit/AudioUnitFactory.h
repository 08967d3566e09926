#pragma once
// The provider's principal class: the speech service makes one and asks it for the audio unit.

#include "VoxtaneSpeechProvider/AudioUnit/CustomSpeechSynthesizerExampleAudioUnit.h"

#include <memory>

namespace voxtane {

class AudioUnitFactory final : public AUAudioUnitFactory {
public:
    AudioUnitFactory() = default;
    // For tests: the services every unit it creates uses.
    explicit AudioUnitFactory(SpeechAudioUnitServices services) : services(std::move(services)) {}

    void beginRequest(void* extensionContext) override;
    std::shared_ptr<AVSpeechSynthesisProviderAudioUnit>
    createAudioUnit(const AudioComponentDescription& componentDescription) override;

    // The last unit created, or none.
    std::shared_ptr<CustomSpeechSynthesizerExampleAudioUnit> audioUnit;

private:
    SpeechAudioUnitServices services;
};

} // namespace voxtane
