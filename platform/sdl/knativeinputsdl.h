#ifndef ZEMBREL_PLATFORM_SDL_KNATIVEINPUTSDL_H
#define ZEMBREL_PLATFORM_SDL_KNATIVEINPUTSDL_H

#include <SDL.h>

#include <atomic>

#include "platform/sdl/knativeinput.h"

class KNativeInputSDL : public KNativeInput {
public:
    KNativeInputSDL(U32 width, U32 height, S32 scaleX, S32 scaleY);

    void setScreenSize(U32 width, U32 height) override;
    U32 screenWidth() override { return width; }
    U32 screenHeight() override { return height; }
    bool waitForEvent(U32 timeout) override;
    bool processEvents() override;
    void processCustomEvents(std::function<bool(bool down, U32 keycode, bool isF11)> onKey,
                             std::function<bool(bool down, U32 button, S32 x, S32 y)> onButton,
                             std::function<bool(S32 x, S32 y)> onMotion) override;
    bool mouseMove(S32 x, S32 y, bool relative) override;
    bool mouseWheel(S32 amount, S32 x, S32 y) override;
    bool mouseButton(bool down, U32 button, S32 x, S32 y) override;
    bool key(U32 scancode, U32 keycode, bool down) override;
    bool getMousePos(S32* x, S32* y, bool flag) override;
    void setMousePos(S32 x, S32 y) override;
    U32 getInputModifiers() override;
    void runOnUiThread(std::function<void()> function) override;

    // Host window pixels to emulated screen pixels and back.
    S32 screenX(S32 hostX) const { return (hostX - offsetX) * 100 / scaleX; }
    S32 screenY(S32 hostY) const { return (hostY - offsetY) * 100 / scaleY; }
    S32 hostX(S32 screenX) const { return screenX * scaleX / 100 + offsetX; }
    S32 hostY(S32 screenY) const { return screenY * scaleY / 100 + offsetY; }
    // Clamps a screen position into the screen; with warp the host pointer follows a correction.
    // True unless the position changed and warp was not set.
    bool checkMousePos(S32& x, S32& y, bool warp);
    // One host event; false when the main loop is to end.
    bool handleSdlEvent(const SDL_Event& event);
    // Keeps the pointer and modifier state an event carries (handleSdlEvent does it first).
    void noteEventState(const SDL_Event& event);

    // Written by the host screen on the main thread, read by the X server's queries.
    std::atomic<S32> scaleX, scaleY;
    std::atomic<S32> offsetX{0}, offsetY{0};
    S32 posX = 0, posY = 0;
    std::atomic<U32> width, height;

private:
    // The host pointer position into the host window (the handled event's, see below).
    void hostPointer(int& x, int& y);

    // The pointer and modifier state as of the host event being handled. SDL's own state has
    // already taken in every event it queued, so an event routed after later ones arrived would
    // carry their buttons, modifiers and position. Written on the main thread, read by the X
    // server from any thread. Buttons and held modifiers are known only from events (SDL sends
    // the keys held when the window gains the focus as events too); until the first key event
    // the lock modifiers are SDL's, and until the first pointer event the position.
    std::atomic<bool> pointerSeen{false};
    std::atomic<bool> modifiersSeen{false};
    std::atomic<U32> eventButtons{0};   // SDL button mask
    std::atomic<U32> eventModifiers{0}; // SDL key modifiers
    std::atomic<U64> eventPosition{0};  // host window x in the low half, y in the high half
};

// The Linux input event code of a host key, 0 when it has none.
U32 translateSdlKeyToLinux(SDL_Keycode keycode);
// The X button of a host-neutral button number (0 left, 1 right, 2 middle, 3 and 4 extra).
U32 x11ButtonOf(U32 button);

#endif
