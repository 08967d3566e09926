/*
 * Defines the MIDI output interface and an implementation that discards its data. init fills
 * availableAudio, createNativeAudio hands out its front entry, and shutdown drops the list's
 * references.
 */
#ifndef ZEMBREL_PLATFORM_SDL_KNATIVEAUDIO_H
#define ZEMBREL_PLATFORM_SDL_KNATIVEAUDIO_H

#include <memory>
#include <vector>

#include "util/bstring.h"
#include "util/types.h"

// The host MIDI output behind /dev/sequencer.
class KNativeAudio {
public:
    virtual ~KNativeAudio() = default;

    virtual bool load() = 0;
    virtual U32 midiOutOpen() = 0;
    virtual U32 midiOutClose() = 0;
    virtual U32 midiOutData(U32 data) = 0;
    virtual U32 midiOutLongData(const U8* data, U32 length) = 0;
    virtual U32 midiOutGetNumDevs() = 0;
    virtual U32 midiOutGetVolume() = 0;
    virtual U32 midiOutSetVolume(U32 volume) = 0;
    virtual U32 midiOutReset() = 0;
    virtual BString midiOutGetName(U32 index) = 0;
    virtual bool midiOutIsOpen() = 0;

    static void init();
    static void shutdown();
    // Returns the shared front entry rather than a new object, so callers work on the same output;
    // null before init and after shutdown.
    static std::shared_ptr<KNativeAudio> createNativeAudio();
    // Written at start-up and teardown on the main thread.
    static std::vector<std::shared_ptr<KNativeAudio>> availableAudio;
};

// Accepts everything and plays nothing.
class KNativeAudioSDL : public KNativeAudio {
public:
    bool load() override { return true; }
    // Opening, closing and sending report 0 and keep no state, so midiOutIsOpen answers true even
    // after midiOutClose.
    U32 midiOutOpen() override { return 0; }
    U32 midiOutClose() override { return 0; }
    U32 midiOutData(U32) override { return 0; }
    U32 midiOutLongData(const U8*, U32) override { return 0; }
    // One device is reported, and midiOutGetName gives the same name for any index.
    U32 midiOutGetNumDevs() override { return 1; }
    U32 midiOutGetVolume() override { return 0; }
    U32 midiOutSetVolume(U32) override { return 0; }
    U32 midiOutReset() override { return 0; }
    BString midiOutGetName(U32) override { return BString::copy("Fake Midi"); }
    bool midiOutIsOpen() override { return true; }
};

#endif
