/*
 * Starts espeak-ng once per process and turns its voice table into InstalledVoice entries on each
 * call. If the start fails, later calls return an empty list without trying again.
 */
#include "VoxtaneIOS/gtk/EspeakVoiceList.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

#include "VoxtaneIOS/LocaleServices.h"

namespace voxtane {

std::vector<InstalledVoice> EspeakVoiceList::speechVoices() {
    static std::once_flag initialized;
    static bool available = false;
    std::call_once(initialized, [] {
        available = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
    });
    std::vector<InstalledVoice> voices;
    if (!available)
        return voices;
    for (const espeak_VOICE* const* entry = espeak_ListVoices(nullptr); entry && *entry; ++entry) {
        const espeak_VOICE* voice = *entry;
        if (!voice->name || !voice->identifier || !voice->languages)
            continue;
        // languages: a priority byte, then the language name; the first is the main one.
        std::string language = LocaleServices::normalizedLanguageTag(voice->languages + 1);
        // A language that normalizes to nothing keeps espeak's own spelling, so the voice is still
        // listed.
        if (language.empty())
            language = voice->languages + 1;
        // The prefix marks the identifier as coming from espeak-ng.
        voices.push_back({std::string("espeak-ng.") + voice->identifier, voice->name, language});
    }
    return voices;
}

} // namespace voxtane
