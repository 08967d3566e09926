#ifndef ZEMBREL_PLATFORM_SDL_HOSTINPUTTARGETS_H
#define ZEMBREL_PLATFORM_SDL_HOSTINPUTTARGETS_H

#include "util/types.h"

// Where host input goes: the X server when one exists, otherwise the evdev devices
// (hostinputtargets_evdev.cpp hands them to DevInputHost, hostinputtargets_xserver.cpp to the
// entry points the X server installs).

// The X server's entry points; the server installs them before any guest runs, and each is
// null until then (the platform layer does not link the server).
struct XServerInputRouting {
    bool (*exists)() = nullptr;
    void (*mouseMove)(S32 x, S32 y, bool relative) = nullptr;
    void (*mouseButton)(U32 button, S32 x, S32 y, bool down) = nullptr;
    void (*key)(U32 x11Keycode, bool down) = nullptr;
    U32 (*keycodeOfScancode)(U32 scancode) = nullptr;
};
extern XServerInputRouting xserverInputRouting;

// The X server, reached without creating one.
bool xserverExists();
void xserverMouseMove(S32 x, S32 y, bool relative);
void xserverMouseButton(U32 button, S32 x, S32 y, bool down);
void xserverKey(U32 x11Keycode, bool down);
// The X keycode of a host scancode, 0 when it has none.
U32 sdl2x11(U32 scancode);

// The evdev devices behind /dev/input.
void onKeyDown(U32 linuxKeyCode);
void onKeyUp(U32 linuxKeyCode);
void onMouseMove(S32 x, S32 y, bool relative);
void onMouseButtonDown(U32 button);
void onMouseButtonUp(U32 button);
void onMouseWheel(S32 amount);

#endif
