/* One table of drawing operations on a small pixmap, each followed by the pixmap's pixels as
   GetImage reads them. Built twice from this source: with the real X library for a virtual X
   server, and (GATE) for the emulator, where each X call becomes the server's call gate.
   With the argument 8 the table is that of 8-bit pixels and colormaps instead: colour cells
   allocated, stored, queried and freed in a private colormap of the 8-bit PseudoColor visual,
   and images and copies of pixel indexes on a pixmap of that depth (the real X server runs at
   depth 8 for it). */

#include <stdio.h>
#include <string.h>

#include "gatexlib.h"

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

/* The 8-bit table's state: the colormap, a window of its visual, a pixmap and GC on it. */
static Colormap colormap;
static Window indexed;

static void freshIndexed(void) {
    pixmap = XCreatePixmap(dpy, indexed, W, H, 8);
    gc = XCreateGC(dpy, pixmap, 0, NULL);
    static unsigned char zero[W * H];
    XImage* image = XCreateImage(dpy, NULL, 8, ZPixmap, 0, (char*)zero, W, H, 8, W);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, W, H);
}

/* A w x h image of 8-bit pixels numbered 1, 2, 3, ... row by row. */
static XImage* numberedImage(int w, int h) {
    static unsigned char numbers[64];
    for (int i = 0; i < w * h; i++) {
        numbers[i] = (unsigned char)(i + 1);
    }
    return XCreateImage(dpy, NULL, 8, ZPixmap, 0, (char*)numbers, w, h, 8, w);
}

static void showIndexes(const char* name) {
    XImage* image = XGetImage(dpy, pixmap, 0, 0, W, H, AllPlanes, ZPixmap);
    printf("%s: bits %d", name, image->bits_per_pixel);
    for (int y = 0; y < H; y++) {
        printf(" ");
        for (int x = 0; x < W; x++) {
            printf("%x", (unsigned char)image->data[y * image->bytes_per_line + x] & 0xF);
        }
    }
    printf("\n");
}

static XColor colour(unsigned long pixel, unsigned short r, unsigned short g, unsigned short b) {
    XColor c;
    memset(&c, 0, sizeof(c));
    c.pixel = pixel;
    c.red = r;
    c.green = g;
    c.blue = b;
    c.flags = DoRed | DoGreen | DoBlue;
    return c;
}

/* The colours of cells as their components' high bytes: servers keep them at different
   precisions (see query-precision), and which cell a server hands out is its own choice, so the
   table compares colours, never cell numbers. */
static void showColours(const char* name, const unsigned long* pixels, int n) {
    XColor defs[16];
    for (int i = 0; i < n; i++) {
        defs[i] = colour(pixels[i], 0, 0, 0);
    }
    XQueryColors(dpy, colormap, defs, n);
    printf("%s:", name);
    for (int i = 0; i < n; i++) {
        printf(" %02x%02x%02x", defs[i].red >> 8, defs[i].green >> 8, defs[i].blue >> 8);
    }
    printf("\n");
}

static int indexedTable(void) {
    XVisualInfo* visual = findVisual(dpy, 8, PseudoColor);
    if (!visual) {
        printf("no 8-bit PseudoColor visual\n");
        return 1;
    }
    colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), visual->visual, AllocNone);
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.colormap = colormap;
    indexed = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, 8, InputOutput, visual->visual,
                            CWColormap | CWBorderPixel, &attributes);

    /* Shared cells: a colour asked for twice is one cell, other colours other cells. */
    XColor red = colour(0, 0xFFFF, 0, 0), green = colour(0, 0, 0xFFFF, 0), blue = colour(0, 0, 0, 0x8000);
    XColor again = colour(0, 0xFFFF, 0, 0);
    int ok = XAllocColor(dpy, colormap, &red) && XAllocColor(dpy, colormap, &green) &&
             XAllocColor(dpy, colormap, &blue) && XAllocColor(dpy, colormap, &again);
    printf("alloc: %d same %d distinct %d\n", ok, again.pixel == red.pixel,
           red.pixel != green.pixel && green.pixel != blue.pixel && red.pixel != blue.pixel);
    unsigned long shared[3] = {red.pixel, green.pixel, blue.pixel};
    showColours("query-shared", shared, 3);
    XColor exact = colour(blue.pixel, 0, 0, 0);
    XQueryColor(dpy, colormap, &exact);
    printf("query-precision: %04x\n", exact.blue);

    /* Private cells: free ones, holding what is stored in them. */
    unsigned long cells[2] = {0, 0};
    ok = XAllocColorCells(dpy, colormap, False, NULL, 0, cells, 2);
    XColor orange = colour(cells[0], 0xFFFF, 0x8000, 0x1234);
    XStoreColor(dpy, colormap, &orange);
    printf("cells: %d apart %d\n", ok,
           cells[0] != cells[1] && cells[0] != red.pixel && cells[0] != green.pixel && cells[0] != blue.pixel);
    showColours("query-stored", cells, 1);

    /* A shared cell is read-only: storing into it changes nothing. */
    XColor recolour = colour(green.pixel, 0x1111, 0x2222, 0x3333);
    XStoreColor(dpy, colormap, &recolour);
    showColours("store-shared", &green.pixel, 1);

    /* The map fills up: more cells than are free are refused whole, then the rest are taken;
       a new colour finds no cell, a colour a shared cell holds still does. */
    unsigned long rest[256];
    int free = 256 - 5;
    int tooMany = XAllocColorCells(dpy, colormap, False, NULL, 0, rest, free + 1);
    int all = XAllocColorCells(dpy, colormap, False, NULL, 0, rest, free);
    XColor yellow = colour(0, 0xFFFF, 0xFFFF, 0);
    XColor blueAgain = colour(0, 0, 0, 0x8000);
    int newColour = XAllocColor(dpy, colormap, &yellow);
    int sharedColour = XAllocColor(dpy, colormap, &blueAgain);
    printf("full: %d %d %d %d %d\n", tooMany, all, newColour, sharedColour, blueAgain.pixel == blue.pixel);
    /* A freed cell can be had again. */
    XFreeColors(dpy, colormap, &rest[0], 1, 0);
    newColour = XAllocColor(dpy, colormap, &yellow);
    printf("freed: %d %d\n", newColour, yellow.pixel == rest[0]);
    showColours("query-freed", &yellow.pixel, 1);

    /* Pixels drawn with the cells read back as the same colours. */
    freshIndexed();
    {
        unsigned char row[4] = {(unsigned char)red.pixel, (unsigned char)cells[0], (unsigned char)blue.pixel,
                                (unsigned char)yellow.pixel};
        XImage* image = XCreateImage(dpy, NULL, 8, ZPixmap, 0, (char*)row, 4, 1, 8, 4);
        XPutImage(dpy, pixmap, gc, image, 0, 0, 2, 3, 4, 1);
        XImage* back = XGetImage(dpy, pixmap, 2, 3, 4, 1, AllPlanes, ZPixmap);
        unsigned long read[4];
        for (int i = 0; i < 4; i++) {
            read[i] = (unsigned char)back->data[i];
        }
        showColours("image-colours", read, 4);
    }

    freshIndexed(); XPutImage(dpy, pixmap, gc, numberedImage(3, 3), 0, 0, 1, 1, 3, 3); showIndexes("image");
    freshIndexed(); XPutImage(dpy, pixmap, gc, numberedImage(3, 3), 0, 0, -1, -2, 3, 3); showIndexes("image-negative-origin");
    freshIndexed(); XPutImage(dpy, pixmap, gc, numberedImage(2, 2), 1, -1, 3, 1, 60, 60); showIndexes("image-cut-to-image");
    freshIndexed(); XPutImage(dpy, pixmap, gc, numberedImage(3, 3), 0, 0, 6, 4, 3, 3); showIndexes("image-far-corner");
    freshIndexed();
    XPutImage(dpy, pixmap, gc, numberedImage(3, 2), 0, 0, 0, 0, 3, 2);
    XCopyArea(dpy, pixmap, pixmap, gc, 0, 0, 3, 3, 1, 1);
    showIndexes("copy-overlapping");
    freshIndexed();
    {
        Pixmap other = XCreatePixmap(dpy, indexed, 2, 2, 8);
        XPutImage(dpy, other, gc, numberedImage(2, 2), 0, 0, 0, 0, 2, 2);
        XCopyArea(dpy, other, pixmap, gc, -1, 1, 40, 40, 3, 0);
    }
    showIndexes("copy-from-outside");
    return 0;
}

int main(int argc, char** argv) {
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        return 1;
    }
#ifndef GATE
    XSetErrorHandler(ignoreErrors);
#endif
    if (argc > 1 && strcmp(argv[1], "8") == 0) {
        return indexedTable();
    }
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
