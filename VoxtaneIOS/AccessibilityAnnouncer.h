#pragma once
// Posts a text to the screen reader as an announcement.

#include <string>

namespace voxtane {

class AccessibilityAnnouncer {
public:
    virtual ~AccessibilityAnnouncer() = default;
    virtual void announce(const std::string& text) = 0;
};

} // namespace voxtane
