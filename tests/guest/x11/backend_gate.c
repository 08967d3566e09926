/* The scenarios' backend through the emulator's X server gate, for an i386 run under zembrel. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scenario.h"
#include "x11gate.h"

/* Carries out the scenario operations by passing Xlib-style requests to x11call. Pointers, window
   ids and Display handles travel as 32-bit words, and Xlib structures are plain arrays indexed by
   their i386 word positions, so the code depends on a 32-bit build. xs_open must come first,
   because nearly every operation uses the first connection; the second serves only calls that take
   a connection index. Events are copied out of the queue as raw words and then reduced to an
   xs_event. */
static unsigned displays[2];
/* Raw words of the last event read on the first connection, kept for xs_put_back. 24 words are 96
   bytes, the size of an i386 XEvent. */
static unsigned lastRead[24];

static unsigned display_of(int second) {
    return displays[second];
}

static unsigned open_one(void) {
    unsigned display = x11call(X11_OpenDisplay, 0);
    if (!display) {
        printf("no display\n");
        exit(1);
    }
    return display;
}

void xs_open(void) {
    displays[0] = open_one();
}

void xs_open_second(void) {
    displays[1] = open_one();
}

void xs_close(void) {
    for (int i = 0; i < 2; i++) {
        /* A connection that was never opened is still zero and is skipped. */
        if (displays[i]) {
            x11call(X11_CloseDisplay, displays[i]);
        }
    }
}

xs_id xs_root(void) {
    /* Does what DefaultRootWindow does for screen 0: takes the screen array's pointer from inside
       the Display, then the root id that follows two 4-byte pointers in the first screen. */
    unsigned screens = *(unsigned*)(displays[0] + 140);
    return *(unsigned*)(screens + 8);
}

xs_id xs_create(xs_id parent, int x, int y, unsigned width, unsigned height, int inputOnly, int overrideRedirect) {
    /* Laid out as an XSetWindowAttributes: word 12 is override_redirect, which is read only when
       the mask has 0x200 (CWOverrideRedirect). An input-only window must have depth 0. */
    unsigned attributes[15];
    memset(attributes, 0, sizeof(attributes));
    attributes[12] = (unsigned)overrideRedirect;
    return x11call(X11_CreateWindow, displays[0], (unsigned)parent, x, y, width, height, 0, inputOnly ? 0 : 24,
                   inputOnly ? 2 : 1, 0, overrideRedirect ? 0x200 : 0, attributes);
}

void xs_select(int second, xs_id window, long mask) {
    x11call(X11_SelectInput, display_of(second), (unsigned)window, (unsigned)mask);
}

int xs_select_attribute(int second, xs_id window, long mask) {
    unsigned attributes[15];
    memset(attributes, 0, sizeof(attributes));
    /* Word 10 is event_mask, selected by 0x800 (CWEventMask). */
    attributes[10] = (unsigned)mask;
    return (int)x11call(X11_ChangeWindowAttributes, display_of(second), (unsigned)window, 0x800, attributes);
}

void xs_map(xs_id window) {
    x11call(X11_MapWindow, displays[0], (unsigned)window);
}

void xs_unmap(xs_id window) {
    x11call(X11_UnmapWindow, displays[0], (unsigned)window);
}

void xs_destroy(xs_id window) {
    x11call(X11_DestroyWindow, displays[0], (unsigned)window);
}

void xs_configure(xs_id window, unsigned mask, int x, int y, int width, int height, int border, int stackMode) {
    /* XWindowChanges order: the 0 in sixth place is the sibling, and mask decides which words
       count. */
    int changes[7] = {x, y, width, height, border, 0, stackMode};
    x11call(X11_ConfigureWindow, displays[0], (unsigned)window, mask, changes);
}

void xs_move_resize(xs_id window, int x, int y, unsigned width, unsigned height) {
    x11call(X11_MoveResizeWindow, displays[0], (unsigned)window, x, y, width, height);
}

void xs_reparent(xs_id window, xs_id parent, int x, int y) {
    x11call(X11_ReparentWindow, displays[0], (unsigned)window, (unsigned)parent, x, y);
}

void xs_set_transient(xs_id window, xs_id owner) {
    x11call(X11_SetTransientForHint, displays[0], (unsigned)window, (unsigned)owner);
}

xs_id xs_intern(const char* name, int onlyIfExists) {
    /* Stays 0, meaning None, if the call stores no atom. */
    unsigned atom = 0;
    const char* names[1] = {name};
    x11call(X11_InternAtoms, displays[0], names, 1, onlyIfExists, &atom);
    return atom;
}

const char* xs_atom_name(xs_id atom) {
    static char names[4][64];
    static int next;
    /* Four buffers are used in turn, so up to four names can appear in one printf; the fifth call
       reuses the first buffer. */
    char* out = names[next++ % 4];
    if (!atom) {
        return "None";
    }
    unsigned name = x11call(X11_GetAtomName, displays[0], (unsigned)atom);
    snprintf(out, 64, "%s", name ? (const char*)name : "?");
    x11call(X11_Free, name);
    return out;
}

void xs_change_property(xs_id window, xs_id property, xs_id type, int format, const void* data, int elements) {
    x11call(X11_ChangeProperty, displays[0], (unsigned)window, (unsigned)property, (unsigned)type, format, 0, data,
            elements);
}

int xs_get_property(xs_id window, xs_id property, long offset, long length, int remove, xs_id requestedType,
                    xs_id* type, int* format, unsigned long* nitems, unsigned long* bytesAfter,
                    unsigned char* data) {
    unsigned actual = 0, prop = 0;
    int status = (int)x11call(X11_GetWindowProperty, displays[0], (unsigned)window, (unsigned)property, offset,
                              length, remove, (unsigned)requestedType, &actual, format, nitems, bytesAfter, &prop);
    *type = actual;
    if (prop) {
        /* Here items of format 32 are 4 bytes each and already packed, so 3 of them copy 12 bytes.
           At most 64 bytes are copied, so data needs that much room, while nitems still reports
           the full count. */
        unsigned long bytes = *nitems * (*format == 32 ? 4 : *format == 16 ? 2 : 1);
        memcpy(data, (const void*)prop, bytes > 64 ? 64 : bytes);
        x11call(X11_Free, prop);
    }
    return status;
}

void xs_delete_property(xs_id window, xs_id property) {
    x11call(X11_DeleteProperty, displays[0], (unsigned)window, (unsigned)property);
}

void xs_translate(xs_id src, xs_id dst, int x, int y, int* dx, int* dy) {
    /* The call has to be given somewhere to store the child window; the value is not used. */
    unsigned child = 0;
    x11call(X11_TranslateCoordinates, displays[0], (unsigned)src, (unsigned)dst, x, y, dx, dy, &child);
}

void xs_send_client_message(xs_id window, long mask, xs_id type, const long* data) {
    unsigned event[24];
    memset(event, 0, sizeof(event));
    /* Fills an XClientMessageEvent: type 33, the window, the message type, format 32, then five
       data words from word 7. */
    event[0] = 33;
    event[4] = (unsigned)window;
    event[5] = (unsigned)type;
    event[6] = 32;
    for (int i = 0; i < 5; i++) {
        event[7 + i] = (unsigned)data[i];
    }
    x11call(X11_SendEvent, displays[0], (unsigned)window, 0, (unsigned)mask, event);
}

int xs_next_event(int second, struct xs_event* out) {
    unsigned display = display_of(second);
    unsigned e[24];
    /* The lock is held while the first event is copied and removed, so that both calls act on the
       same entry. Both paths must unlock. */
    unsigned count = x11call(X11_LockEvents, display);
    if (count == 0) {
        x11call(X11_UnlockEvents, display);
        return 0;
    }
    x11call(X11_GetEvent, display, e, 0);
    x11call(X11_RemoveEvent, display, 0);
    x11call(X11_UnlockEvents, display);
    memset(out, 0, sizeof(*out));
    out->type = (int)e[0];
    out->send_event = (int)e[2];
    out->window = e[4];
    /* Cases are the X protocol's event numbers, from 12 (Expose) to 33 (ClientMessage). Word 4 is
       the window the event was reported to, and the event's own fields start at word 5. */
    switch (e[0]) {
    case 12:
        out->x = (int)e[5];
        out->y = (int)e[6];
        out->width = (int)e[7];
        out->height = (int)e[8];
        out->count = (int)e[9];
        break;
    case 16:
        out->subject = e[5];
        out->x = (int)e[6];
        out->y = (int)e[7];
        out->width = (int)e[8];
        out->height = (int)e[9];
        out->border = (int)e[10];
        out->override = (int)e[11];
        break;
    case 17:
    case 18:
        out->subject = e[5];
        break;
    case 19:
        out->subject = e[5];
        out->override = (int)e[6];
        break;
    case 21:
        out->subject = e[5];
        out->parent = e[6];
        out->x = (int)e[7];
        out->y = (int)e[8];
        break;
    case 22:
        out->subject = e[5];
        out->x = (int)e[6];
        out->y = (int)e[7];
        out->width = (int)e[8];
        out->height = (int)e[9];
        out->border = (int)e[10];
        out->above = e[11];
        break;
    case 28:
        out->subject = e[5];
        /* Word 6 is the server's timestamp, which differs between runs and is left out. */
        out->state = (int)e[7];
        break;
    case 33:
        out->message_type = e[5];
        for (int i = 0; i < 5; i++) {
            out->data[i] = e[7 + i];
        }
        break;
    }
    /* Only the first connection's event is kept, since xs_put_back returns it there. */
    if (!second) {
        memcpy(lastRead, e, sizeof(e));
    }
    return 1;
}

void xs_put_back(const struct xs_event* event) {
    (void)event;
    /* This call takes an id stored inside the Display, where the others take the Display pointer
       itself. The raw copy is sent because an xs_event lacks some of the original words. */
    unsigned displayId = *(unsigned*)(displays[0] + 176);
    x11call(X11_PutBackEvent, displayId, 0, 0, 0, lastRead);
}
