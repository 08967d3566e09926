// Host input for the X server, through the entry points it installed.

#include "platform/sdl/hostinputtargets.h"

// Passes host mouse and key input to the functions held in xserverInputRouting. Each entry is
// tested before its call, so an unset one makes the call do nothing, answer false or give 0.
XServerInputRouting xserverInputRouting;

bool xserverExists() {
    return xserverInputRouting.exists && xserverInputRouting.exists();
}

void xserverMouseMove(S32 x, S32 y, bool relative) {
    if (xserverInputRouting.mouseMove) {
        xserverInputRouting.mouseMove(x, y, relative);
    }
}

void xserverMouseButton(U32 button, S32 x, S32 y, bool down) {
    if (xserverInputRouting.mouseButton) {
        xserverInputRouting.mouseButton(button, x, y, down);
    }
}

void xserverKey(U32 x11Keycode, bool down) {
    if (xserverInputRouting.key) {
        xserverInputRouting.key(x11Keycode, down);
    }
}

// 0 stands for no X keycode; KNativeInputSDL::key then sends nothing.
U32 sdl2x11(U32 scancode) {
    return xserverInputRouting.keycodeOfScancode ? xserverInputRouting.keycodeOfScancode(scancode) : 0;
}
