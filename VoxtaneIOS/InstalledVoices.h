#pragma once
// The installed system voices as the settings screen sees them; the screen asks through this
// interface so that its choice rules run against scripted lists in tests.

#include <vector>

#include "Shared/Platform/SystemVoices.h"

namespace voxtane {

// Identifier, name and BCP-47 language tag of one installed voice.
using InstalledVoice = platform::SystemVoice;

class InstalledVoiceList {
public:
    virtual ~InstalledVoiceList() = default;
    // Every installed voice in the system's order, the provider's own voices included.
    virtual std::vector<InstalledVoice> speechVoices() = 0;
};

// The platform's list: the voices the speech providers registered, then the synthesizer's own.
class SystemVoiceList : public InstalledVoiceList {
public:
    std::vector<InstalledVoice> speechVoices() override { return platform::speechVoices(); }
};

} // namespace voxtane
