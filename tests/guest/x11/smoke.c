/*
 * Calls the emulator's X gate directly, without an X library: it opens a display, creates, selects
 * on and maps one window, then prints the queued events and closes.
 */
#include <stdio.h>
#include "x11gate.h"

int main(void) {
    unsigned display = x11call(X11_OpenDisplay, 0);
    /* The display is an address read at fixed byte offsets, which needs 32-bit pointers. */
    unsigned screens = *(unsigned*)(display + 140);
    unsigned root = *(unsigned*)(screens + 8);
    printf("fd %u screens %u root %u width %u\n", *(unsigned*)(display + 8), *(unsigned*)(display + 136), root,
           *(unsigned*)(screens + 12));
    unsigned w = x11call(X11_CreateWindow, display, root, 10, 20, 100, 50, 0, 24, 1, 0, 0, 0);
    x11call(X11_SelectInput, display, w, 0x20000 | 0x8000 | 0x400000);
    x11call(X11_MapWindow, display, w);
    unsigned n = x11call(X11_LockEvents, display);
    for (unsigned i = 0; i < n; i++) {
        unsigned event[24];
        x11call(X11_GetEvent, display, event, i);
        printf("event %u serial %u window %u\n", event[0], event[1], event[4]);
    }
    x11call(X11_UnlockEvents, display);
    printf("window %u close %u\n", w, x11call(X11_CloseDisplay, display));
    return 0;
}
