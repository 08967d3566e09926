/*
 * Runs a plain function on a named SDL thread. The handle is given up once, either joined by wait,
 * which clears it, or detached by the destructor.
 */
#include "platform/knativethread.h"

#include <SDL.h>

std::unique_ptr<KNativeThread> KNativeThread::createAndStartThread(ThreadFunction function, const BString& name, void* data) {
    std::unique_ptr<KNativeThread> result(new KNativeThread());
    result->func = function;
    result->name = name;
    result->data = data;
    // func and data are filled in before SDL_CreateThread, because the new thread may read them
    // through this pointer at once.
    KNativeThread* self = result.get();
    result->thread = SDL_CreateThread([](void* p) -> int {
        KNativeThread* t = static_cast<KNativeThread*>(p);
        return t->func(t->data);
    }, name.c_str(), self);
    if (!result->thread) {
        return nullptr;
    }
    return result;
}

S32 KNativeThread::wait() {
    int status = 0;
    if (thread) {
        SDL_WaitThread(thread, &status);
        thread = nullptr;
    }
    return status;
}

KNativeThread::~KNativeThread() {
    // A thread never waited for is left to run on; its resources go when it ends.
    if (thread) {
        SDL_DetachThread(thread);
    }
}
