#ifndef ZEMBREL_PLATFORM_SDL_SDLDISPATCH_H
#define ZEMBREL_PLATFORM_SDL_SDLDISPATCH_H

#include <SDL.h>

#include <atomic>
#include <functional>
#include <memory>

#include "util/types.h"

class ZembrelCondition;

// One pooled main-thread call carried by a custom host event. Records are never freed; they go
// back to the free list once their caller has read the result.
class SdlCallback {
public:
    SdlCallback();

    SDL_Event event;  // type sdlCustomEvent, user.data1 = this; set once
    const std::shared_ptr<ZembrelCondition> cond;
    // Handed from the caller to the main thread and back under cond's mutex.
    std::function<U32()> func;
    U32 result = 0;
    bool done = false;
    SdlCallback* next = nullptr;  // guarded by the free-list mutex
};

// The host event type of main-thread calls; 0 until the first input object registers it.
extern std::atomic<U32> sdlCustomEvent;
void registerSdlCustomEvent();

// Runs f on the emulator's main thread and returns its result; other threads block until the
// main thread has run it. On the main thread f runs at once.
U32 sdlDispatch(std::function<U32()> f);
SdlCallback* allocSdlCallback();
// The main thread's half: runs the record's function and hands the result back.
void runSdlCallback(SdlCallback* callback);

// The main thread is the one running the main loop; the mark stays after the loop ends.
bool isMainthread();
void markMainThread();

#endif
