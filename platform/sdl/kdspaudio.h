#ifndef ZEMBREL_PLATFORM_SDL_KDSPAUDIO_H
#define ZEMBREL_PLATFORM_SDL_KDSPAUDIO_H

#include <SDL.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/bhashtable.h"
#include "util/types.h"

class ZembrelCondition;

// The host PCM output behind /dev/dsp: one per open of the device.
class KDspAudio : public std::enable_shared_from_this<KDspAudio> {
public:
    virtual ~KDspAudio();

    virtual void openAudio(U32 format, U32 freq, U32 channels) = 0;
    virtual void soundEnabled() = 0;
    virtual bool isOpen() = 0;
    virtual void closeAudio() = 0;
    virtual S32 writeAudio(const U8* data, U32 length) = 0;
    virtual U32 getFragmentSize() = 0;
    virtual void setFragmentSize(U32 size) = 0;
    virtual U32 getBufferSize() = 0;
    virtual U32 getBufferCapacity() = 0;
    virtual bool isWriteReady() = 0;
    virtual void waitForEvents(const std::shared_ptr<ZembrelCondition>& parent, U32 events) = 0;

    static std::shared_ptr<KDspAudio> createDspAudio();
    static void iterateOpenAudio(const std::function<void(const std::shared_ptr<KDspAudio>&)>& f);
    static void shutdown();

    U32 id = 0;
    static std::recursive_mutex mutex;
    static BHashTable<U32, std::weak_ptr<KDspAudio>> openAudios;  // guarded by mutex
};

// The host format of an OSS sample format; fatal for an unknown one.
U16 getSdlFormat(U32 ossFormat);

class KDspAudioSdl : public KDspAudio {
public:
    KDspAudioSdl();
    ~KDspAudioSdl() override;

    void openAudio(U32 format, U32 freq, U32 channels) override;
    void soundEnabled() override;
    bool isOpen() override { return open; }
    void closeAudio() override;
    S32 writeAudio(const U8* data, U32 length) override;
    U32 getFragmentSize() override { return fragmentSize; }
    void setFragmentSize(U32 size) override;
    U32 getBufferSize() override;
    U32 getBufferCapacity() override { return writeWindow(); }
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parent, U32 events) override;

    U32 bytesPerSecond() const;
    U32 frameSize() const;
    U32 writeWindow() const;
    // Host device id, 0 for none.
    SDL_AudioDeviceID deviceId() const { return device; }
    // Milliseconds-since-start source of the silent queue; tests move it by hand.
    static std::function<U32()> clock;

    // Guarded by pendingClosesMutex.
    bool writeWaiting = false;
    bool watchListed = false;
    const std::shared_ptr<ZembrelCondition> writeCond;

private:
    friend Uint32 drainTimerTick(Uint32 interval, void* param);
    void drainSilentQueue();
    U32 hostQueuedInWantBytes();

    SDL_AudioSpec want;
    SDL_AudioSpec got;
    SDL_AudioCVT cvt;
    std::vector<U8> convertBuffer;
    U32 ossFormat = 0;
    bool sameFormat = true;
    U32 fragmentSize = 4096;
    std::atomic<bool> open{false};
    // Guards the silent queue, its time and want against the drain timer's thread, which asks
    // isWriteReady while the guest thread writes. Taken before the host library's audio lock.
    std::mutex silentMutex;
    std::deque<U8> noSoundQueue;  // guarded by silentMutex
    U32 noSoundTime = 0;          // guarded by silentMutex
    // Closed by the drain timer's thread once the queued audio has played.
    std::atomic<SDL_AudioDeviceID> device{0};
};

#endif
