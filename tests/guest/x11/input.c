/* A window that takes the pointer and the keyboard and prints every input event it gets, in
   window coordinates, until the q key comes up. Built with the real X library for a virtual X
   server and (GATE) for the emulator; the test gives both the same input and compares the lines.
   "ready" means the window is mapped and has the focus. */

#include <stdio.h>
#include <string.h>

#include "gatexlib.h"

enum { X = 40, Y = 30, WIDTH = 200, HEIGHT = 150 };

static void keyLine(Display* dpy, XKeyEvent* key, const char* kind) {
    char text[16];
    KeySym keysym = 0;
    int n = XLookupString(key, text, sizeof(text) - 1, &keysym, NULL);
    text[n > 0 ? n : 0] = 0;
    /* Control characters as numbers, so every line stays one line. */
    char shown[64] = "";
    for (int i = 0; i < n; i++) {
        char one[8];
        snprintf(one, sizeof(one), (unsigned char)text[i] < 0x20 ? "\\%02x" : "%c", (unsigned char)text[i]);
        strcat(shown, one);
    }
    (void)dpy;
    printf("%s keycode=%u state=0x%x keysym=0x%lx text=\"%s\" x=%d y=%d\n", kind, key->keycode, key->state,
           (unsigned long)keysym, shown, key->x, key->y);
}

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    Window window = XCreateWindow(dpy, root, X, Y, WIDTH, HEIGHT, 0, DefaultDepth(dpy, 0), InputOutput, NULL, 0, NULL);
    XSelectInput(dpy, window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     EnterWindowMask | LeaveWindowMask | StructureNotifyMask);
    XMapWindow(dpy, window);
    XFlush(dpy);
    for (;;) {
        XEvent event;
        nextEvent(dpy, &event);
        if (event.type == MapNotify) {
            break;
        }
    }
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XFlush(dpy);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        nextEvent(dpy, &event);
        switch (event.type) {
        case KeyPress:
            keyLine(dpy, &event.xkey, "KeyPress");
            break;
        case KeyRelease:
            keyLine(dpy, &event.xkey, "KeyRelease");
            if (XLookupKeysym(&event.xkey, 0) == XK_q) {
                return 0;
            }
            break;
        case ButtonPress:
        case ButtonRelease:
            printf("%s button=%u state=0x%x x=%d y=%d\n", event.type == ButtonPress ? "ButtonPress" : "ButtonRelease",
                   event.xbutton.button, event.xbutton.state, event.xbutton.x, event.xbutton.y);
            break;
        case MotionNotify:
            printf("MotionNotify state=0x%x x=%d y=%d\n", event.xmotion.state, event.xmotion.x, event.xmotion.y);
            break;
        case EnterNotify:
        case LeaveNotify:
            printf("%s mode=%d detail=%d x=%d y=%d\n", event.type == EnterNotify ? "EnterNotify" : "LeaveNotify",
                   event.xcrossing.mode, event.xcrossing.detail, event.xcrossing.x, event.xcrossing.y);
            break;
        default:
            break;
        }
        fflush(stdout);
    }
}
