#pragma once
// The installed system voices as the settings screen sees them; the screen asks through this
// interface so that its choice rules run against scripted lists in tests.

#include <string>
#include <vector>

namespace voxtane {

struct InstalledVoice {
    std::string identifier;
    std::string name;
    std::string language; // BCP-47 language tag
    bool operator==(const InstalledVoice&) const = default;
};

class InstalledVoiceList {
public:
    virtual ~InstalledVoiceList() = default;
    // Every installed voice in the system's order, the provider's own voices included.
    virtual std::vector<InstalledVoice> speechVoices() = 0;
};

} // namespace voxtane
