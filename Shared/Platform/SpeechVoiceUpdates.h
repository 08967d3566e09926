#pragma once
// The request that the speech front end read every provider's voice list again. It crosses
// processes as a notification without payload on the notify center.

#include <string>

namespace voxtane {

// Prefix + ".updateSpeechVoices".
const std::string& updateSpeechVoicesNotification();
// Posts the request on NotifyCenter::darwin().
void updateSpeechVoices();

} // namespace voxtane
