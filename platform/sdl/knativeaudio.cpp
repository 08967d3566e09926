/*
 * Keeps the list of MIDI outputs: init adds one, and createNativeAudio shares the first, or gives
 * null while the list is empty.
 */
#include "platform/sdl/knativeaudio.h"

std::vector<std::shared_ptr<KNativeAudio>> KNativeAudio::availableAudio;

void KNativeAudio::init() {
    availableAudio.push_back(std::make_shared<KNativeAudioSDL>());
}

void KNativeAudio::shutdown() {
    availableAudio.clear();
}

std::shared_ptr<KNativeAudio> KNativeAudio::createNativeAudio() {
    return availableAudio.empty() ? nullptr : availableAudio.front();
}
