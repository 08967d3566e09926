/* One table of drawing operations on a small pixmap, each followed by the pixmap's pixels as
   GetImage reads them. Built twice from this source: with the real X library for a virtual X
   server, and (GATE) for the emulator, where each X call becomes the server's call gate. */

#include <stdio.h>
#include <string.h>
#include <X11/Xlib.h>

#ifdef GATE
#include "x11gate.h"
#define XOpenDisplay(name) ((Display*)x11call(0, name))
#define XCopyArea(...) x11call(64, __VA_ARGS__)
#define XGetImage(...) ((XImage*)x11call(66, __VA_ARGS__))
#define XPutImage(...) x11call(67, __VA_ARGS__)
#define XCreatePixmap(...) x11call(71, __VA_ARGS__)
#define XSetFunction(...) x11call(78, __VA_ARGS__)
#define XSetForeground(...) x11call(80, __VA_ARGS__)
#define XCreateGC(...) ((GC)x11call(82, __VA_ARGS__))
#define XDrawLine(...) x11call(84, __VA_ARGS__)
#define XDrawRectangle(...) x11call(89, __VA_ARGS__)
#define XFillRectangle(...) x11call(90, __VA_ARGS__)
#define XCreateImage(...) ((XImage*)x11call(131, __VA_ARGS__))
#endif

enum { W = 8, H = 6 };

static Display* dpy;
static Pixmap pixmap;
static GC gc;
static unsigned red[9] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};

static int ignoreErrors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

/* A new pixmap cleared to 0 with a GC drawing red. */
static void fresh(void) {
    pixmap = XCreatePixmap(dpy, DefaultRootWindow(dpy), W, H, 24);
    gc = XCreateGC(dpy, pixmap, 0, NULL);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, pixmap, gc, 0, 0, W, H);
    XSetForeground(dpy, gc, 0xFF0000);
}

static XImage* redImage(int w, int h) {
    return XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0, (char*)red, w, h, 32, 4 * w);
}

static void show(const char* name) {
    XImage* image = XGetImage(dpy, pixmap, 0, 0, W, H, AllPlanes, ZPixmap);
    printf("%s:", name);
    for (int y = 0; y < H; y++) {
        printf(" ");
        for (int x = 0; x < W; x++) {
            unsigned pixel;
            memcpy(&pixel, image->data + y * image->bytes_per_line + 4 * x, 4);
            /* Depth-24 pixels: the byte above them is not part of the pixel. */
            pixel &= 0xFFFFFF;
            printf("%c", pixel == 0 ? '.' : pixel == 0xFF0000 ? 'R' : '?');
        }
    }
    printf("\n");
}

int main(void) {
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        return 1;
    }
#ifndef GATE
    XSetErrorHandler(ignoreErrors);
#endif
    fresh(); XFillRectangle(dpy, pixmap, gc, 1, 1, 3, 2); show("fill");
    fresh(); XFillRectangle(dpy, pixmap, gc, -2, -1, 4, 3); show("fill-negative-origin");
    fresh(); XFillRectangle(dpy, pixmap, gc, 5, 3, 60000, 60000); show("fill-huge");
    fresh(); XFillRectangle(dpy, pixmap, gc, -30000, 2, 50, 50); show("fill-outside");
    fresh(); XDrawRectangle(dpy, pixmap, gc, 1, 0, 3, 2); show("rectangle");
    fresh(); XDrawRectangle(dpy, pixmap, gc, -1, -1, 3, 3); show("rectangle-cut");
    fresh(); XDrawRectangle(dpy, pixmap, gc, 2, 1, 0, 0); show("rectangle-empty");
    fresh(); XDrawLine(dpy, pixmap, gc, 1, 1, 5, 1); show("line-horizontal");
    fresh(); XDrawLine(dpy, pixmap, gc, 2, -3, 2, 4); show("line-vertical");
    fresh(); XDrawLine(dpy, pixmap, gc, 0, 0, 3, 3); show("line-diagonal");
    fresh(); XPutImage(dpy, pixmap, gc, redImage(3, 3), 0, 0, -1, -2, 3, 3); show("image-negative-origin");
    fresh(); XPutImage(dpy, pixmap, gc, redImage(2, 2), 1, -1, 3, 1, 60, 60); show("image-cut-to-image");
    fresh(); XPutImage(dpy, pixmap, gc, redImage(3, 3), 0, 0, 6, 4, 3, 3); show("image-far-corner");
    fresh();
    XFillRectangle(dpy, pixmap, gc, 0, 0, 2, 2);
    XCopyArea(dpy, pixmap, pixmap, gc, 0, 0, 3, 3, 1, 1);
    show("copy-overlapping");
    fresh();
    {
        Pixmap other = XCreatePixmap(dpy, DefaultRootWindow(dpy), 2, 2, 24);
        XFillRectangle(dpy, other, gc, 0, 0, 2, 2);
        XCopyArea(dpy, other, pixmap, gc, -1, 1, 40, 40, 3, 0);
    }
    show("copy-from-outside");
    fresh();
    XFillRectangle(dpy, pixmap, gc, 0, 0, 2, 1);
    XSetFunction(dpy, gc, GXxor);
    XPutImage(dpy, pixmap, gc, redImage(3, 1), 0, 0, 0, 0, 3, 1);
    show("image-xor");
    return 0;
}
