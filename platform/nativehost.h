#ifndef ZEMBREL_PLATFORM_NATIVEHOST_H
#define ZEMBREL_PLATFORM_NATIVEHOST_H

#include <functional>
#include <thread>

#include "util/types.h"

// The few host services that the emulator's lower layers call (ending the process, the quit
// event, sleeping, starting host threads). KNativeSystem, KNativeThread and platformStartThread
// forward to the installed implementation: a plain POSIX one by default, the SDL host layer's
// once it starts, or a recording one in tests.
class NativeHost {
public:
    virtual ~NativeHost() = default;

    // Shows the message as a host error box titled "Error" (when the host can) and ends the
    // process at once with the status, skipping exit handlers. A test double may return.
    virtual void exit(const char* message, U32 status) = 0;
    // Pushes the quit event onto the host event queue.
    virtual void postQuit() = 0;
    // Wakes the main loop's wait; nothing to wake without a host event queue.
    virtual void wakeMainLoop() {}
    virtual void sleep(U32 milliseconds) = 0;
    // Runs body on a new, detached host thread and returns that thread's native handle.
    virtual std::thread::native_handle_type startThread(std::function<void()> body) = 0;

    static NativeHost& current();
    // Installs host; null goes back to the default. The caller keeps host alive while installed.
    static void install(NativeHost* host);
};

#endif
