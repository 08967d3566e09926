#ifndef ZEMBREL_PLATFORM_SDL_HOSTINPUTTARGETS_H
#define ZEMBREL_PLATFORM_SDL_HOSTINPUTTARGETS_H

#include "util/types.h"

// Where host input goes: the X server when one exists, otherwise the evdev devices
// (hostinputtargets_evdev.cpp hands them to DevInputHost; hostinputtargets_standin.cpp holds the
// X server's stand-ins until it is built).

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
