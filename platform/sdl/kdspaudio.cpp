/*
 * Plays a guest's PCM stream through an SDL audio queue, or through a timed silent queue while
 * sound is off. openAudio keeps the guest's format in want and the host's in got; writeAudio
 * accepts what writeWindow leaves free and converts where the two differ. closeAudio leaves a
 * device with queued audio to the 50 ms drain timer, which also wakes threads waiting to write.
 * The timer takes silentMutex while it holds pendingClosesMutex, so code that holds silentMutex
 * must not ask for pendingClosesMutex.
 */
#include "platform/sdl/kdspaudio.h"

#include <algorithm>

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/sdl/sdldispatch.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

std::recursive_mutex KDspAudio::mutex;
BHashTable<U32, std::weak_ptr<KDspAudio>> KDspAudio::openAudios;
std::function<U32()> KDspAudioSdl::clock = [] { return KSystem::getMilliesSinceStart(); };

namespace {

U32 nextId = 0;  // guarded by KDspAudio::mutex

// Guards the two lists, drainTimer and every output's writeWaiting and watchListed; held while a
// device closes or reopens. Waiters are woken after it is released.
std::recursive_mutex pendingClosesMutex;
// Shared pointers here keep a closed output alive until its audio has played; the watches below
// are weak, so waiting alone does not keep an output alive.
std::vector<std::shared_ptr<KDspAudioSdl>> pendingCloses;
std::vector<std::weak_ptr<KDspAudioSdl>> pendingWriteWatches;
SDL_TimerID drainTimer = 0;

constexpr U32 POLLOUT_EVENT = 0x4;
constexpr U32 MAX_WINDOW = 32768;

U32 formatBits(U16 format) {
    return SDL_AUDIO_BITSIZE(format);
}

} // namespace

// Declared outside the unnamed namespace because the friend declaration in KDspAudioSdl names the
// global function; one inside the namespace would be another function without access to device.
Uint32 drainTimerTick(Uint32 interval, void* param);

namespace {

// drainTimer is 0 while no timer runs, so repeated calls start just one. If SDL_AddTimer fails,
// the 0 stays and the next call tries again.
void ensureDrainTimer() {
    std::scoped_lock lock(pendingClosesMutex);
    if (drainTimer) {
        return;
    }
    if (!SDL_WasInit(SDL_INIT_TIMER)) {
        SDL_InitSubSystem(SDL_INIT_TIMER);
        // The host library gave this thread its per-thread error record; a guest thread is not
        // one of the library's own threads, so nothing would free it when the thread ends.
        if (!isMainthread()) {
            SDL_TLSCleanup();
        }
    }
    drainTimer = SDL_AddTimer(50, drainTimerTick, nullptr);
}

} // namespace

// Runs on SDL's timer thread. Finishes the closes whose queue has run empty, then collects the
// conditions of outputs that can take data again.
Uint32 drainTimerTick(Uint32 interval, void*) {
    std::vector<std::shared_ptr<ZembrelCondition>> wake;
    Uint32 next = interval;
    {
        std::scoped_lock lock(pendingClosesMutex);
        for (auto it = pendingCloses.begin(); it != pendingCloses.end();) {
            KDspAudioSdl* out = it->get();
            if (!out->device) {
                it = pendingCloses.erase(it);
            } else if (SDL_GetQueuedAudioSize(out->device) == 0) {
                SDL_CloseAudioDevice(out->device);
                out->device = 0;
                it = pendingCloses.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = pendingWriteWatches.begin(); it != pendingWriteWatches.end();) {
            std::shared_ptr<KDspAudioSdl> out = it->lock();
            // An output leaves the list once it is gone or nobody waits on it. Clearing
            // watchListed lets a later waitForEvents list it again.
            if (!out || !out->writeWaiting || out->writeCond->parentsCount() == 0) {
                if (out) {
                    out->writeWaiting = false;
                    out->watchListed = false;
                }
                it = pendingWriteWatches.erase(it);
                continue;
            }
            // A ready output stays listed and is signalled again on later ticks until its waiters
            // have left.
            if (out->isWriteReady()) {
                wake.push_back(out->writeCond);
            }
            ++it;
        }
        if (pendingCloses.empty() && pendingWriteWatches.empty()) {
            // Returning 0 ends an SDL timer. drainTimer is cleared under the same lock that
            // ensureDrainTimer takes, so the next request starts a new timer instead of relying on
            // the one that is ending.
            drainTimer = 0;
            next = 0;
        }
    }
    for (auto& cond : wake) {
        // Taking cond->mutex with pendingClosesMutex still held could deadlock against a thread
        // that holds the condition while it calls waitForEvents.
        std::scoped_lock lock(cond->mutex);
        cond->signalAll();
    }
    return next;
}

// Several OSS codes share AUDIO_U8. An unlisted code ends in kpanic_fmt, so callers need not check
// for a failure value.
U16 getSdlFormat(U32 ossFormat) {
    switch (ossFormat) {
    case 1: case 2: case 4: case 8: case 0x200: return AUDIO_U8;
    case 0x10: return AUDIO_S16LSB;
    case 0x20: return AUDIO_S16MSB;
    case 0x40: return AUDIO_S8;
    case 0x80: return AUDIO_U16LSB;
    case 0x100: return AUDIO_U16MSB;
    case 0x4000: return AUDIO_F32LSB;
    default: kpanic_fmt("KNativeAudioSdl Unknow audio format %d", ossFormat);
    }
}

// Runs after the derived destructor has closed the device. The table holds weak pointers, so
// without this removal dead entries would pile up.
KDspAudio::~KDspAudio() {
    std::scoped_lock lock(mutex);
    openAudios.remove(id);
}

std::shared_ptr<KDspAudio> KDspAudio::createDspAudio() {
    std::shared_ptr<KDspAudio> result = std::make_shared<KDspAudioSdl>();
    std::scoped_lock lock(mutex);
    result->id = nextId++;
    openAudios.set(result->id, result);
    return result;
}

// The lock stays held while f runs. An entry whose object is already being destroyed fails lock()
// and is skipped.
void KDspAudio::iterateOpenAudio(const std::function<void(const std::shared_ptr<KDspAudio>&)>& f) {
    std::scoped_lock lock(mutex);
    for (auto& entry : openAudios) {
        if (std::shared_ptr<KDspAudio> audio = entry.value.lock()) {
            f(audio);
        }
    }
}

void KDspAudio::shutdown() {
    std::scoped_lock lock(pendingClosesMutex);
    // The timer goes first, so that no new tick is scheduled for lists that are being emptied.
    if (drainTimer) {
        SDL_RemoveTimer(drainTimer);
        drainTimer = 0;
    }
    if (KSystem::soundEnabled) {
        for (auto& out : pendingCloses) {
            if (out->deviceId()) {
                SDL_CloseAudioDevice(out->deviceId());
            }
        }
    }
    pendingCloses.clear();
    for (auto& weak : pendingWriteWatches) {
        if (auto out = weak.lock()) {
            // With the flags left set, waitForEvents would take the output for listed and not add
            // it again.
            out->writeWaiting = false;
            out->watchListed = false;
        }
    }
    pendingWriteWatches.clear();
}

KDspAudioSdl::KDspAudioSdl() : writeCond(std::make_shared<ZembrelCondition>(BString::copy("KDspAudioSdl::writeCond"))) {
    SDL_zero(want);
    SDL_zero(got);
    SDL_zero(cvt);
    want.freq = 11025;
    want.format = AUDIO_U8;
    want.channels = 1;
    want.samples = 1024;
    // Until a device opens, got equals want, which describes 8-bit mono at 11025 Hz.
    got = want;
}

KDspAudioSdl::~KDspAudioSdl() {
    if (device) {
        SDL_CloseAudioDevice(device);
    }
}

// Rate of the guest's stream, not the host's: 44100 Hz, 2 channels and 16 bits give 44100 * 2 * 2
// = 176400.
U32 KDspAudioSdl::bytesPerSecond() const {
    return (U32)want.freq * want.channels * (formatBits(want.format) / 8);
}

U32 KDspAudioSdl::frameSize() const {
    return (U32)want.channels * formatBits(want.format) / 8;
}

// Limit on queued data in guest bytes: an eighth of a second, at least one fragment, at most
// MAX_WINDOW. At 176400 bytes per second it is 22050; at 11025 an eighth is 1378, so the default
// fragment of 4096 wins.
U32 KDspAudioSdl::writeWindow() const {
    return std::min(MAX_WINDOW, std::max(bytesPerSecond() / 8, fragmentSize));
}

void KDspAudioSdl::openAudio(U32 format, U32 freq, U32 channels) {
    U16 hostFormat = getSdlFormat(format);
    {
        // The drain timer's thread reads want through isWriteReady, so the fields change under
        // silentMutex. The block ends before pendingClosesMutex is taken, which keeps the lock
        // order.
        std::scoped_lock silent(silentMutex);
        want.freq = (int)freq;
        want.format = hostFormat;
        want.channels = (Uint8)channels;
        want.callback = nullptr;
        ossFormat = format;
        if (!KSystem::soundEnabled) {
            open = true;
            noSoundTime = clock();
            return;
        }
    }
    std::scoped_lock lock(pendingClosesMutex);
    // A reopened output must leave the pending closes, or the next tick would close the new device
    // as soon as its queue was empty.
    pendingCloses.erase(std::remove_if(pendingCloses.begin(), pendingCloses.end(),
                                       [this](const std::shared_ptr<KDspAudioSdl>& p) { return p.get() == this; }),
                        pendingCloses.end());
    if (device) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    SDL_AudioSpec request = want;
    // The host is asked for at least 44100 Hz while want keeps the guest's rate. A guest at 11025
    // Hz therefore gets a got that differs from want, and cvt resamples its data.
    if (request.freq < 44100) {
        request.freq = 44100;
    }
    SDL_AudioDeviceID opened = SDL_OpenAudioDevice(nullptr, 0, &request, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (!opened) {
        klog_fmt("Failed to open audio: %s", SDL_GetError());
        return;
    }
    device = opened;
    if (want.freq == got.freq && want.channels == got.channels && want.format == got.format) {
        sameFormat = true;
    } else {
        sameFormat = false;
        SDL_BuildAudioCVT(&cvt, want.format, want.channels, want.freq, got.format, got.channels, got.freq);
    }
    open = true;
    // SDL opens a device paused; without this call the queue would never drain.
    SDL_PauseAudioDevice(device, 0);
    klog_fmt("openAudio: freq=%d(got %d) format=%x(got %x) channels=%d(got %d)", want.freq, got.freq, want.format,
             got.format, want.channels, got.channels);
}

// Opens again with the remembered format, so an output opened while sound was off gets a host
// device.
void KDspAudioSdl::soundEnabled() {
    if (open) {
        openAudio(ossFormat, (U32)want.freq, want.channels);
    }
}

void KDspAudioSdl::closeAudio() {
    if (!KSystem::soundEnabled) {
        std::scoped_lock silent(silentMutex);
        open = false;
        noSoundQueue.clear();
        noSoundTime = 0;
        return;
    }
    if (!open) {
        return;
    }
    bool startTimer = false;
    {
        std::scoped_lock lock(pendingClosesMutex);
        open = false;
        if (device) {
            // Closing now would cut off audio still queued, so the output goes to the drain timer,
            // and device stays set until the queue is empty.
            if (SDL_GetQueuedAudioSize(device) > 0) {
                pendingCloses.push_back(std::static_pointer_cast<KDspAudioSdl>(shared_from_this()));
                startTimer = true;
            } else {
                SDL_CloseAudioDevice(device);
                device = 0;
            }
        }
    }
    if (startTimer) {
        ensureDrainTimer();
    }
}

// Clamps to 512 .. 16384, then masks off part of a frame. With 4-byte frames the mask is
// 0xFFFFFFFC, so 1001 becomes 1000.
void KDspAudioSdl::setFragmentSize(U32 size) {
    U32 f = std::clamp(size, 512u, 16384u);
    U32 frame = frameSize();
    U32 mask = frame ? (U32)(-(S32)frame) : 0x7FFF;
    fragmentSize = f & mask;
    if (!fragmentSize) {
        fragmentSize = frame;
    }
}

// Scales the host queue to guest bytes by the ratio of the two byte rates, so it compares with
// writeWindow. 16000 bytes queued at 176400 per second, for a guest at 11025, count as 1000. The
// product is 64-bit because it can pass 32 bits.
U32 KDspAudioSdl::hostQueuedInWantBytes() {
    if (!device) {
        return 0;
    }
    U64 g = (U64)got.freq * got.channels * (formatBits(got.format) / 8);
    if (!g) {
        return 0;
    }
    U64 queued = (U64)SDL_GetQueuedAudioSize(device) * bytesPerSecond() / g;
    return queued > 0xFFFFFFFFull ? 0xFFFFFFFFu : (U32)queued;
}

// Plays the silent queue by the clock, dropping the bytes that would have sounded since the last
// call. The caller must hold silentMutex, which is not recursive. A noSoundTime of 0 means the
// clock has not started.
void KDspAudioSdl::drainSilentQueue() {
    U32 now = clock();
    if (noSoundTime == 0) {
        noSoundTime = now;
        return;
    }
    U32 elapsed = now - noSoundTime;
    // Moves on even when the queue is empty, so idle time is not charged to bytes written later.
    noSoundTime = now;
    if (!elapsed || noSoundQueue.empty()) {
        return;
    }
    // Dividing by 8 and by 125 divides by 1000, for milliseconds: 176400 * 10 ms gives 1764 bytes.
    U64 played = (U64)bytesPerSecond() * elapsed / 8 / 125;
    size_t n = (size_t)std::min<U64>(noSoundQueue.size(), played);
    noSoundQueue.erase(noSoundQueue.begin(), noSoundQueue.begin() + (long)n);
}

U32 KDspAudioSdl::getBufferSize() {
    if (KSystem::soundEnabled) {
        return hostQueuedInWantBytes();
    }
    std::scoped_lock silent(silentMutex);
    drainSilentQueue();
    return (U32)noSoundQueue.size();
}

// Takes whole frames up to the free part of the window and returns the guest bytes taken, -11 when
// not even one frame fits, or 0 when sound is on but no device is open. With a window of 22050,
// 22040 queued and 4-byte frames, the 10 free bytes take 8.
S32 KDspAudioSdl::writeAudio(const U8* data, U32 length) {
    U32 window = writeWindow();
    U32 frameMask = (U32)(-(S32)frameSize());
    if (KSystem::soundEnabled) {
        if (!open || !device) {
            return 0;
        }
        U32 queued = hostQueuedInWantBytes();
        if (window <= queued) {
            return -11;
        }
        U32 n = std::min(length, window - queued) & frameMask;
        if (!n) {
            return -11;
        }
        if (sameFormat) {
            SDL_QueueAudio(device, data, n);
        } else {
            // SDL_ConvertAudio works in place and may grow the data, so the buffer must hold
            // len_mult times the input. len_cvt is the length that comes out.
            size_t needed = (size_t)n * (size_t)(cvt.len_mult ? cvt.len_mult : 1);
            if (convertBuffer.size() < needed) {
                convertBuffer.assign(needed, 0);
            }
            std::copy(data, data + n, convertBuffer.begin());
            cvt.buf = convertBuffer.data();
            cvt.len = (int)n;
            SDL_ConvertAudio(&cvt);
            SDL_QueueAudio(device, convertBuffer.data(), (Uint32)cvt.len_cvt);
        }
        return (S32)n;
    }
    std::scoped_lock silent(silentMutex);
    drainSilentQueue();
    if (noSoundQueue.size() >= window) {
        return -11;
    }
    U32 n = std::min(length, window - (U32)noSoundQueue.size()) & frameMask;
    if (!n) {
        return -11;  // less than a frame of room: wait, as with a host device
    }
    noSoundQueue.insert(noSoundQueue.end(), data, data + n);
    return (S32)n;
}

bool KDspAudioSdl::isWriteReady() {
    // Also called on the drain timer's thread.
    std::scoped_lock silent(silentMutex);
    if (std::max(bytesPerSecond() / 8, fragmentSize) == 0) {
        return false;
    }
    if (KSystem::soundEnabled) {
        // writeAudio returns 0 at once here, so answering ready keeps a poller from waiting for a
        // queue that will not drain.
        if (!open || !device) {
            return true;
        }
        return hostQueuedInWantBytes() < writeWindow();
    }
    drainSilentQueue();
    return noSoundQueue.size() < writeWindow();
}

void KDspAudioSdl::waitForEvents(const std::shared_ptr<ZembrelCondition>& parent, U32 events) {
    if (events & POLLOUT_EVENT) {
        // The parent is attached before the output is listed; a tick that found no parents would
        // take it off the list again.
        writeCond->addParentCondition(parent);
        {
            std::scoped_lock lock(pendingClosesMutex);
            writeWaiting = true;
            if (!watchListed) {
                watchListed = true;
                pendingWriteWatches.push_back(std::static_pointer_cast<KDspAudioSdl>(shared_from_this()));
            }
        }
        ensureDrainTimer();
    } else {
        writeCond->removeParentCondition(parent);
        if (writeCond->parentsCount() == 0) {
            std::scoped_lock lock(pendingClosesMutex);
            // Only the flag changes here; the next tick removes the list entry.
            writeWaiting = false;
        }
    }
}
