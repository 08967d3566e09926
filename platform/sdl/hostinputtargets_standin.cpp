// Host input that no X server takes goes to the evdev devices. The X server is a STAND-IN until
// it exists (there is none, so every event goes to /dev/input); its definitions leave when the
// X server implements them.

#include "kernel/devs/devinput.h"
#include "platform/sdl/hostinputtargets.h"

#include "util/log.h"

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

void printGuestStacks() {
    klog("printStacks: guest stack walks are not available yet");
}
