#pragma once
// The installed system voices as espeak-ng lists them, with language tags in BCP-47 form.

#include "VoxtaneIOS/InstalledVoices.h"

namespace voxtane {

class EspeakVoiceList : public InstalledVoiceList {
public:
    std::vector<InstalledVoice> speechVoices() override;
};

} // namespace voxtane
