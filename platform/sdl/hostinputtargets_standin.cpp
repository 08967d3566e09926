// STAND-IN until the X server and the evdev devices exist: no X server, and input meant for
// /dev/input is dropped. Each definition leaves when its owner implements it.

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

void onKeyDown(U32) {
}

void onKeyUp(U32) {
}

void onMouseMove(S32, S32, bool) {
}

void onMouseButtonDown(U32) {
}

void onMouseButtonUp(U32) {
}

void onMouseWheel(S32) {
}

void printGuestStacks() {
    klog("printStacks: guest stack walks are not available yet");
}
