/* Windows on the emulator's screen, for a test that captures the emulator's host window: a
   top-level window with a child, a transient dialog created below its owner, windows that must
   not show (never mapped, mapped under an unmapped parent), and windows of 16 and 8 bits per
   pixel (8 bits through a colormap, and with a colormap id that names none). "drawn" says the
   first scene is in place; a line on standard input changes it (the dialog goes, the owner
   moves, the child and a colormap cell change colour) and "changed" follows; the next line ends
   the program. The test holds the same scenes as regions of colour. */

#include <stdio.h>
#include <string.h>

#include "gatexlib.h"

static Display* dpy;
static Window root;

static Window window(Window parent, int x, int y, int w, int h, int depth, Visual* visual, Colormap colormap) {
    XSetWindowAttributes attributes;
    attributes.colormap = colormap;
    return XCreateWindow(dpy, parent, x, y, w, h, 0, depth, InputOutput, visual, colormap ? CWColormap : 0,
                         &attributes);
}

static void fill(Window w, unsigned long pixel, int width, int height) {
    GC gc = XCreateGC(dpy, w, 0, NULL);
    XSetForeground(dpy, gc, pixel);
    XFillRectangle(dpy, w, gc, 0, 0, width, height);
}

/* A window of the screen's depth filled with one colour. */
static Window filled(Window parent, int x, int y, int w, int h, unsigned long colour) {
    Window made = window(parent, x, y, w, h, DefaultDepth(dpy, 0), NULL, 0);
    fill(made, colour, w, h);
    return made;
}

/* Rows of pixels of 8 or 16 bits, each row one value, put with an image. */
static void rows(Window w, XVisualInfo* info, int bits, int width, int height, const unsigned* values) {
    static unsigned char data[64 * 64 * 2];
    int bytesPerLine = width * bits / 8;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            unsigned char* pixel = data + y * bytesPerLine + x * bits / 8;
            if (bits == 8) {
                pixel[0] = (unsigned char)values[y];
            } else {
                pixel[0] = (unsigned char)values[y];
                pixel[1] = (unsigned char)(values[y] >> 8);
            }
        }
    }
    XImage* image = XCreateImage(dpy, info->visual, bits, ZPixmap, 0, (char*)data, width, height, 8, bytesPerLine);
    GC gc = XCreateGC(dpy, w, 0, NULL);
    XPutImage(dpy, w, gc, image, 0, 0, 0, 0, width, height);
}

static void waitForLine(void) {
    char line[64];
    if (!fgets(line, sizeof(line), stdin)) {
        line[0] = 0;
    }
}

int main(void) {
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        return 1;
    }
    root = DefaultRootWindow(dpy);
    XVisualInfo* eight = findVisual(dpy, 8, PseudoColor);
    XVisualInfo* sixteen = findVisual(dpy, 16, TrueColor);
    if (!eight || !sixteen) {
        printf("missing visual\n");
        return 1;
    }

    /* Created first, so it lies below its owner; as a transient it is drawn over it. */
    Window dialog = filled(root, 60, 50, 80, 60, 0x0000FF);
    Window owner = filled(root, 20, 20, 120, 100, 0xFF0000);
    Window child = filled(owner, 10, 10, 30, 20, 0x00FF00);
    XSetTransientForHint(dpy, dialog, owner);

    filled(root, 200, 20, 40, 40, 0xFF00FF);  /* never mapped */
    Window parentUnmapped = filled(root, 250, 20, 50, 40, 0x00FFFF);
    Window orphan = filled(parentUnmapped, 0, 0, 20, 20, 0xFFFFFF);

    /* 16 bits: red over blue, in 5-6-5. */
    Window highColour = window(root, 200, 80, 40, 20, 16, sixteen->visual, 0);
    unsigned highRows[20];
    for (int i = 0; i < 20; i++) {
        highRows[i] = i < 10 ? 0xF800 : 0x001F;
    }
    rows(highColour, sixteen, 16, 40, 20, highRows);

    /* 8 bits with a colormap: a shared yellow cell over a private cell stored as orange. */
    Colormap colormap = XCreateColormap(dpy, root, eight->visual, AllocNone);
    XColor yellow = {0, 0xFFFF, 0xFFFF, 0, DoRed | DoGreen | DoBlue, 0};
    XAllocColor(dpy, colormap, &yellow);
    unsigned long cell = 0;
    XAllocColorCells(dpy, colormap, False, NULL, 0, &cell, 1);
    XColor orange = {cell, 0xFFFF, 0x8000, 0, DoRed | DoGreen | DoBlue, 0};
    XStoreColor(dpy, colormap, &orange);
    Window paletted = window(root, 200, 120, 40, 20, 8, eight->visual, colormap);
    unsigned palettedRows[20];
    for (int i = 0; i < 20; i++) {
        palettedRows[i] = i < 10 ? yellow.pixel : cell;
    }
    rows(paletted, eight, 8, 40, 20, palettedRows);

    /* 8 bits with a colormap id that names none: the window has no palette. */
    Window plain = window(root, 250, 120, 20, 20, 8, eight->visual, 0x7FFFFFFF);
    unsigned plainRows[20] = {0};
    rows(plain, eight, 8, 20, 20, plainRows);

    XMapWindow(dpy, child);
    XMapWindow(dpy, owner);
    XMapWindow(dpy, dialog);
    XMapWindow(dpy, orphan);
    XMapWindow(dpy, highColour);
    XMapWindow(dpy, paletted);
    XMapWindow(dpy, plain);
    XFlush(dpy);
    printf("drawn\n");
    fflush(stdout);

    waitForLine();
    XUnmapWindow(dpy, dialog);
    XMoveResizeWindow(dpy, owner, 150, 100, 120, 100);
    fill(child, 0xFFFFFF, 30, 20);
    XColor purple = {cell, 0x8000, 0, 0x8000, DoRed | DoGreen | DoBlue, 0};
    XStoreColor(dpy, colormap, &purple);
    XFlush(dpy);
    printf("changed\n");
    fflush(stdout);

    waitForLine();
    return 0;
}
