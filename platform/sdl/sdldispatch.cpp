#include "platform/sdl/sdldispatch.h"

#include <mutex>
#include <vector>

#include "util/log.h"
#include "util/zembrelcondition.h"

std::atomic<U32> sdlCustomEvent{0};

namespace {

thread_local bool mainThreadMark = false;

std::recursive_mutex freeSdlCallbacksMutex;
SdlCallback* freeSdlCallbacks = nullptr;  // guarded by freeSdlCallbacksMutex
// Every record ever made; they live for the process, since a queued event may still point at one.
std::vector<std::unique_ptr<SdlCallback>> allSdlCallbacks;  // guarded by freeSdlCallbacksMutex

void releaseSdlCallback(SdlCallback* callback) {
    std::scoped_lock lock(freeSdlCallbacksMutex);
    callback->next = freeSdlCallbacks;
    freeSdlCallbacks = callback;
}

} // namespace

SdlCallback::SdlCallback() : cond(std::make_shared<ZembrelCondition>(BString::copy("SdlCallback"))) {
    SDL_zero(event);
    event.type = sdlCustomEvent.load();
    event.user.type = event.type;
    event.user.data1 = this;
}

void registerSdlCustomEvent() {
    if (sdlCustomEvent.load() == 0) {
        Uint32 type = SDL_RegisterEvents(1);
        if (type != (Uint32)-1) {
            U32 expected = 0;
            sdlCustomEvent.compare_exchange_strong(expected, type);
        }
    }
}

bool isMainthread() {
    return mainThreadMark;
}

void markMainThread() {
    mainThreadMark = true;
}

SdlCallback* allocSdlCallback() {
    std::scoped_lock lock(freeSdlCallbacksMutex);
    if (freeSdlCallbacks) {
        SdlCallback* result = freeSdlCallbacks;
        freeSdlCallbacks = result->next;
        result->next = nullptr;
        return result;
    }
    allSdlCallbacks.push_back(std::make_unique<SdlCallback>());
    return allSdlCallbacks.back().get();
}

void runSdlCallback(SdlCallback* callback) {
    if (!callback) {
        return;  // a bare wake-up of the main loop
    }
    U32 result = callback->func ? callback->func() : 0;
    std::scoped_lock lock(callback->cond->mutex);
    callback->result = result;
    callback->done = true;
    callback->cond->signalAll();
}

U32 sdlDispatch(std::function<U32()> f) {
    if (isMainthread()) {
        return f();
    }
    registerSdlCustomEvent();
    SdlCallback* callback = allocSdlCallback();
    callback->func = std::move(f);
    callback->done = false;
    callback->event.type = sdlCustomEvent.load();
    callback->event.user.type = callback->event.type;
    U32 result = 0;
    {
        std::unique_lock<std::mutex> lock(callback->cond->mutex);
        if (SDL_PushEvent(&callback->event) != 1) {
            // Never queued: nobody will answer, and the record is free to reuse.
            kwarn_fmt("sdlDispatch: SDL_PushEvent failed: %s", SDL_GetError());
            callback->func = nullptr;
            lock.unlock();
            releaseSdlCallback(callback);
            return 0;
        }
        // Wake-ups of the shared condition that are not ours (spurious, or a parent's) go back
        // to waiting; the record returns to the pool only after the main thread has finished.
        while (!callback->done) {
            callback->cond->wait(lock);
        }
        result = callback->result;
        callback->func = nullptr;
    }
    releaseSdlCallback(callback);
    return result;
}
