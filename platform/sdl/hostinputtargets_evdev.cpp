// Host input that no X server takes goes to the evdev devices behind /dev/input, on the main
// thread that handles the host events.

#include "kernel/devs/devinput.h"
#include "platform/sdl/hostinputtargets.h"

void onKeyDown(U32 code) {
    DevInputHost::onKeyDown(code);
}

void onKeyUp(U32 code) {
    DevInputHost::onKeyUp(code);
}

void onMouseMove(S32 x, S32 y, bool relative) {
    DevInputHost::onMouseMove(x, y, relative);
}

void onMouseButtonDown(U32 button) {
    DevInputHost::onMouseButtonDown(button);
}

void onMouseButtonUp(U32 button) {
    DevInputHost::onMouseButtonUp(button);
}

void onMouseWheel(S32 amount) {
    DevInputHost::onMouseWheel(amount);
}
