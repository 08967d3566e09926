#ifndef ZEMBREL_TESTS_GUEST_GATEXLIB_H
#define ZEMBREL_TESTS_GUEST_GATEXLIB_H

/* One source, two builds: with the real X library for an X server of the host, and (GATE) for
   the emulator, where each X call used below becomes the server's call gate with the same
   arguments. The few calls whose gate form differs from the library's are functions here, used
   by both builds: nextEvent, internAtom, findVisual. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifdef GATE
#include <poll.h>

#include "x11gate.h"

#define XOpenDisplay(name) ((Display*)x11call(X11_OpenDisplay, name))
#define XCreateWindow(...) ((Window)x11call(X11_CreateWindow, __VA_ARGS__))
#define XDestroyWindow(...) x11call(X11_DestroyWindow, __VA_ARGS__)
#define XMoveResizeWindow(...) x11call(X11_MoveResizeWindow, __VA_ARGS__)
#define XMapWindow(...) x11call(X11_MapWindow, __VA_ARGS__)
#define XUnmapWindow(...) x11call(X11_UnmapWindow, __VA_ARGS__)
#define XSetTransientForHint(...) x11call(X11_SetTransientForHint, __VA_ARGS__)
#define XSelectInput(...) x11call(X11_SelectInput, __VA_ARGS__)
#define XSetInputFocus(...) x11call(X11_SetInputFocus, __VA_ARGS__)
#define XLookupString(...) ((int)x11call(X11_LookupString, __VA_ARGS__))
#define XLookupKeysym(...) ((KeySym)x11call(X11_LookupKeysym, __VA_ARGS__))
#define XSetSelectionOwner(...) x11call(X11_SetSelectionOwner, __VA_ARGS__)
#define XGetSelectionOwner(...) ((Window)x11call(X11_GetSelectionOwner, __VA_ARGS__))
#define XConvertSelection(...) x11call(X11_ConvertSelection, __VA_ARGS__)
#define XGetWindowProperty(...) ((int)x11call(X11_GetWindowProperty, __VA_ARGS__))
#define XChangeProperty(...) x11call(X11_ChangeProperty, __VA_ARGS__)
#define XFree(...) x11call(X11_Free, __VA_ARGS__)
#define XSendEvent(...) ((Status)x11call(X11_SendEvent, __VA_ARGS__))
#define XFlush(...) x11call(X11_Flush, __VA_ARGS__)
#define XCreateGC(...) ((GC)x11call(X11_CreateGC, __VA_ARGS__))
#define XSetFunction(...) x11call(X11_SetFunction, __VA_ARGS__)
#define XSetForeground(...) x11call(X11_SetForeground, __VA_ARGS__)
#define XCreatePixmap(...) ((Pixmap)x11call(X11_CreatePixmap, __VA_ARGS__))
#define XCopyArea(...) x11call(X11_CopyArea, __VA_ARGS__)
#define XDrawLine(...) x11call(X11_DrawLine, __VA_ARGS__)
#define XDrawRectangle(...) x11call(X11_DrawRectangle, __VA_ARGS__)
#define XFillRectangle(...) x11call(X11_FillRectangle, __VA_ARGS__)
#define XCreateImage(...) ((XImage*)x11call(X11_CreateImage, __VA_ARGS__))
#define XGetImage(...) ((XImage*)x11call(X11_GetImage, __VA_ARGS__))
#define XPutImage(...) x11call(X11_PutImage, __VA_ARGS__)
#define XCreateColormap(...) ((Colormap)x11call(X11_CreateColorMap, __VA_ARGS__))
#define XAllocColor(...) ((Status)x11call(X11_AllocColor, __VA_ARGS__))
#define XAllocColorCells(...) ((Status)x11call(X11_AllocColorCells, __VA_ARGS__))
#define XStoreColor(...) x11call(X11_StoreColor, __VA_ARGS__)
#define XQueryColor(...) x11call(X11_QueryColor, __VA_ARGS__)
#define XQueryColors(...) x11call(X11_QueryColors, __VA_ARGS__)
#define XFreeColors(...) x11call(X11_FreeColors, __VA_ARGS__)

/* The guest library's event loop: wait for the connection's wake-up byte, then take the oldest
   event out of the queue under the queue lock. */
static inline void nextEvent(Display* dpy, XEvent* event) {
    for (;;) {
        unsigned queued = x11call(X11_LockEvents, dpy);
        if (queued) {
            x11call(X11_GetEvent, dpy, event, 0);
            x11call(X11_RemoveEvent, dpy, 0);
            x11call(X11_UnlockEvents, dpy);
            return;
        }
        x11call(X11_UnlockEvents, dpy);
        struct pollfd wake = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&wake, 1, -1);
    }
}

static inline Atom internAtom(Display* dpy, const char* name) {
    Atom atom = 0;
    x11call(X11_InternAtoms, dpy, &name, 1, False, &atom);
    return atom;
}

/* The gate's visual list starts with one pointer per match, then the records. */
static inline XVisualInfo* getVisualInfo(Display* dpy, long mask, XVisualInfo* wanted, int* count) {
    XVisualInfo** list = (XVisualInfo**)x11call(X11_GetVisualInfo, dpy, mask, wanted, count);
    return list ? list[0] : NULL;
}
#else
static inline void nextEvent(Display* dpy, XEvent* event) {
    XNextEvent(dpy, event);
}

static inline Atom internAtom(Display* dpy, const char* name) {
    return XInternAtom(dpy, name, False);
}

static inline XVisualInfo* getVisualInfo(Display* dpy, long mask, XVisualInfo* wanted, int* count) {
    return XGetVisualInfo(dpy, mask, wanted, count);
}
#endif

/* The first visual of a depth and class, or NULL. */
static inline XVisualInfo* findVisual(Display* dpy, int depth, int class) {
    XVisualInfo wanted;
    wanted.depth = depth;
    wanted.class = class;
    int count = 0;
    XVisualInfo* found = getVisualInfo(dpy, VisualDepthMask | VisualClassMask, &wanted, &count);
    return count > 0 ? found : NULL;
}

#endif
