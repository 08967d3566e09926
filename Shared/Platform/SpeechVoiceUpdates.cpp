/*
 * Builds the notification name once and posts it on the shared center; the result of the post is
 * dropped, so callers learn of no failure.
 */
#include "Shared/Platform/SpeechVoiceUpdates.h"

#include "Shared/Platform/NotifyCenter.h"
#include "Shared/VoxtaneIdentifiers.h"

namespace voxtane {

const std::string& updateSpeechVoicesNotification() {
    static const std::string name = std::string(kIdentifierPrefix) + ".updateSpeechVoices";
    return name;
}

void updateSpeechVoices() {
    NotifyCenter::darwin().post(updateSpeechVoicesNotification());
}

} // namespace voxtane
