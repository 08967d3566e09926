// STAND-INS for the X server's input entry points until they exist:
// there is no X server, so every host input event goes to the evdev devices
// (hostinputtargets_evdev.cpp). The definitions leave when the X server implements them.

#include "platform/sdl/hostinputtargets.h"

bool xserverExists() {
    return false;
}

void xserverMouseMove(S32, S32, bool) {
}

void xserverMouseButton(U32, S32, S32, bool) {
}

void xserverKey(U32, bool) {
}

U32 sdl2x11(U32) {
    return 0;
}
