#ifndef ZEMBREL_PLATFORM_KNATIVETHREAD_H
#define ZEMBREL_PLATFORM_KNATIVETHREAD_H

#include <memory>

#include "util/bstring.h"
#include "util/types.h"

struct SDL_Thread;

// A named host thread for the emulator's own service threads.
class KNativeThread {
public:
    typedef S32 (*ThreadFunction)(void* data);

    ~KNativeThread();
    KNativeThread(const KNativeThread&) = delete;
    KNativeThread& operator=(const KNativeThread&) = delete;

    // Starts function(data) on a new host thread with that name; null when the host refuses.
    static std::unique_ptr<KNativeThread> createAndStartThread(ThreadFunction function, const BString& name, void* data);
    // Waits for the thread to end and returns its status.
    S32 wait();
    // Blocks the calling host thread for that many milliseconds.
    static void sleep(U32 milliseconds);

    ThreadFunction func = nullptr;
    BString name;
    void* data = nullptr;

private:
    KNativeThread() = default;
    SDL_Thread* thread = nullptr;  // null once waited for
};

#endif
