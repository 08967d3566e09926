#ifndef ZEMBREL_PLATFORM_SDL_KNATIVEINPUT_H
#define ZEMBREL_PLATFORM_SDL_KNATIVEINPUT_H

#include <functional>
#include <vector>

#include "util/types.h"

// The host input and host event queue: the main loop pumps events through it.
class KNativeInput {
public:
    virtual ~KNativeInput() = default;

    virtual void setScreenSize(U32 width, U32 height) = 0;
    virtual U32 screenWidth() = 0;
    virtual U32 screenHeight() = 0;
    // Waits at most timeout milliseconds for one host event and handles it; true when one came.
    virtual bool waitForEvent(U32 timeout) = 0;
    // Handles every queued event; false asks the main loop to end.
    virtual bool processEvents() = 0;
    virtual void processCustomEvents(std::function<bool(bool down, U32 keycode, bool isF11)> onKey,
                                     std::function<bool(bool down, U32 button, S32 x, S32 y)> onButton,
                                     std::function<bool(S32 x, S32 y)> onMotion) = 0;
    virtual bool mouseMove(S32 x, S32 y, bool relative) = 0;
    virtual bool mouseWheel(S32 amount, S32 x, S32 y) = 0;
    virtual bool mouseButton(bool down, U32 button, S32 x, S32 y) = 0;
    virtual bool key(U32 scancode, U32 keycode, bool down) = 0;
    virtual bool getMousePos(S32* x, S32* y, bool flag) = 0;
    virtual void setMousePos(S32 x, S32 y) = 0;
    virtual U32 getInputModifiers() = 0;
    virtual void runOnUiThread(std::function<void()> function) = 0;

    // Run in order on the main thread when the host window gains or loses input focus.
    std::vector<std::function<void()>> focusGainedCallbacks;
    std::vector<std::function<void()>> focusLostCallbacks;
};

#endif
