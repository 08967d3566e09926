/* The scenarios' backend over the host's X library, for a run on a real X server. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scenario.h"

/* Implements the scenario operations as direct Xlib calls on up to two connections to the server.
   xs_open must run first: it fills the first slot, which most operations use, and installs the
   error handler. Requests are buffered by Xlib, so the calls whose effect must be settled on
   return end with XSync, and xs_next_event syncs before it looks for events. Each event is reduced
   to an xs_event, while the full one from the first connection is kept for a put-back. */
static Display* displays[2];
/* Written by onError and meaningful only between the reset and the XSync in xs_select_attribute. */
static int lastError;

/* Replaces Xlib's default handler, which prints the error and ends the process; here the run goes
   on after a refused request. */
static int onError(Display* display, XErrorEvent* error) {
    (void)display;
    lastError = error->error_code;
    return 0;
}

void xs_open(void) {
    displays[0] = XOpenDisplay(NULL);
    if (!displays[0]) {
        printf("no display\n");
        exit(1);
    }
    /* The handler is set for the whole process, so it also covers the connection opened later. */
    XSetErrorHandler(onError);
}

void xs_open_second(void) {
    displays[1] = XOpenDisplay(NULL);
}

void xs_close(void) {
    for (int i = 0; i < 2; i++) {
        /* A slot that was not opened, or failed to open, is NULL and is skipped. */
        if (displays[i]) {
            XCloseDisplay(displays[i]);
        }
    }
}

xs_id xs_root(void) {
    return DefaultRootWindow(displays[0]);
}

xs_id xs_create(xs_id parent, int x, int y, unsigned width, unsigned height, int inputOnly, int overrideRedirect) {
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.override_redirect = overrideRedirect;
    /* The server rejects an input-only window whose depth or border width is not 0. The attributes
       are read only for the bits in the mask, so override_redirect counts only when asked for. */
    Window w = XCreateWindow(displays[0], parent, x, y, width, height, 0, inputOnly ? 0 : CopyFromParent,
                             inputOnly ? InputOnly : InputOutput, CopyFromParent,
                             overrideRedirect ? CWOverrideRedirect : 0, &attributes);
    /* Makes the server create the window before the id is handed out; otherwise the other
       connection could name a window that does not exist yet. */
    XSync(displays[0], False);
    return w;
}

void xs_select(int second, xs_id window, long mask) {
    XSelectInput(displays[second], window, mask);
    /* The selection is in force on return, so requests made next on the other connection are
       already reported. */
    XSync(displays[second], False);
}

int xs_select_attribute(int second, xs_id window, long mask) {
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.event_mask = mask;
    /* Cleared first, so an earlier request's error is not returned as this one's. */
    lastError = 0;
    XChangeWindowAttributes(displays[second], window, CWEventMask, &attributes);
    /* Errors arrive asynchronously. The round trip brings this request's error to onError before
       lastError is read; for example, a second client selecting SubstructureRedirectMask on the
       same window gets BadAccess, 10. */
    XSync(displays[second], False);
    return lastError;
}

void xs_map(xs_id window) {
    /* Only queued here; it reaches the server when a later call on this connection flushes or
       syncs. */
    XMapWindow(displays[0], window);
}

void xs_unmap(xs_id window) {
    XUnmapWindow(displays[0], window);
}

void xs_destroy(xs_id window) {
    XDestroyWindow(displays[0], window);
}

void xs_configure(xs_id window, unsigned mask, int x, int y, int width, int height, int border, int stackMode) {
    XWindowChanges changes;
    /* Leaves the sibling as None; only the fields named in mask are used. */
    memset(&changes, 0, sizeof(changes));
    changes.x = x;
    changes.y = y;
    changes.width = width;
    changes.height = height;
    changes.border_width = border;
    changes.stack_mode = stackMode;
    XConfigureWindow(displays[0], window, mask, &changes);
}

void xs_move_resize(xs_id window, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(displays[0], window, x, y, width, height);
}

void xs_reparent(xs_id window, xs_id parent, int x, int y) {
    XReparentWindow(displays[0], window, parent, x, y);
}

void xs_set_transient(xs_id window, xs_id owner) {
    XSetTransientForHint(displays[0], window, owner);
}

xs_id xs_intern(const char* name, int onlyIfExists) {
    /* Gives None when onlyIfExists is set and the server has no such atom. */
    return XInternAtom(displays[0], name, onlyIfExists);
}

const char* xs_atom_name(xs_id atom) {
    static char names[4][64];
    static int next;
    /* The result points into one of four rotating buffers and is overwritten four calls later, so
       callers must not keep it. */
    char* out = names[next++ % 4];
    if (!atom) {
        return "None";
    }
    char* name = XGetAtomName(displays[0], atom);
    snprintf(out, 64, "%s", name ? name : "?");
    XFree(name);
    return out;
}

void xs_change_property(xs_id window, xs_id property, xs_id type, int format, const void* data, int elements) {
    /* For format 32 Xlib reads data as an array of long, 8 bytes an item on a 64-bit host,
       although the property stores 32 bits. */
    XChangeProperty(displays[0], window, property, type, format, PropModeReplace, data, elements);
}

int xs_get_property(xs_id window, xs_id property, long offset, long length, int remove, xs_id requestedType,
                    xs_id* type, int* format, unsigned long* nitems, unsigned long* bytesAfter,
                    unsigned char* data) {
    Atom actual = 0;
    unsigned char* value = NULL;
    int status = XGetWindowProperty(displays[0], window, property, offset, length, remove,
                                    requestedType ? requestedType : AnyPropertyType, &actual, format, nitems,
                                    bytesAfter, &value);
    *type = actual;
    if (value) {
        /* Format 32 comes as longs; the trace wants the 32-bit items packed. */
        for (unsigned long i = 0; i < *nitems && i * (*format / 8) < 64; i++) {
            if (*format == 32) {
                /* Narrows each long to its low 32 bits. The loop bound stops at 64 bytes, which is
                   16 items of format 32, 32 of format 16 or 64 of format 8. */
                unsigned int item = (unsigned int)((long*)value)[i];
                memcpy(data + 4 * i, &item, 4);
            } else if (*format == 16) {
                memcpy(data + 2 * i, (short*)value + i, 2);
            } else {
                data[i] = value[i];
            }
        }
        /* Xlib allocated the value, so it has to be released with XFree. */
        XFree(value);
    }
    return status;
}

void xs_delete_property(xs_id window, xs_id property) {
    XDeleteProperty(displays[0], window, property);
}

void xs_translate(xs_id src, xs_id dst, int x, int y, int* dx, int* dy) {
    Window child;
    XTranslateCoordinates(displays[0], src, dst, x, y, dx, dy, &child);
}

void xs_send_client_message(xs_id window, long mask, xs_id type, const long* data) {
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; i++) {
        event.xclient.data.l[i] = data[i];
    }
    /* Sent without propagation; with a mask of 0 the event goes to the client that created the
       window. */
    XSendEvent(displays[0], window, False, mask, &event);
}

/* The last event read by the first connection, which a put-back returns. */
static XEvent lastRead;

int xs_next_event(int second, struct xs_event* out) {
    Display* display = displays[second];
    XEvent event;
    /* Waits until the server has handled all earlier requests on this connection, so the events
       they caused are queued here. False keeps those events. Without this, XPending could report
       nothing merely because a reply was still on its way. */
    XSync(display, False);
    /* XNextEvent blocks on an empty queue, so the empty case returns 0 first. */
    if (!XPending(display)) {
        return 0;
    }
    XNextEvent(display, &event);
    memset(out, 0, sizeof(*out));
    out->type = event.type;
    out->send_event = event.xany.send_event;
    out->window = event.xany.window;
    switch (event.type) {
    case Expose:
        out->x = event.xexpose.x;
        out->y = event.xexpose.y;
        out->width = event.xexpose.width;
        out->height = event.xexpose.height;
        out->count = event.xexpose.count;
        break;
    case CreateNotify:
        /* A creation is reported to the parent, so window holds the parent and subject the new
           window. */
        out->window = event.xcreatewindow.parent;
        out->subject = event.xcreatewindow.window;
        out->x = event.xcreatewindow.x;
        out->y = event.xcreatewindow.y;
        out->width = event.xcreatewindow.width;
        out->height = event.xcreatewindow.height;
        out->border = event.xcreatewindow.border_width;
        out->override = event.xcreatewindow.override_redirect;
        break;
    case DestroyNotify:
        out->subject = event.xdestroywindow.window;
        break;
    case UnmapNotify:
        out->subject = event.xunmap.window;
        break;
    case MapNotify:
        out->subject = event.xmap.window;
        out->override = event.xmap.override_redirect;
        break;
    case ReparentNotify:
        out->subject = event.xreparent.window;
        out->parent = event.xreparent.parent;
        out->x = event.xreparent.x;
        out->y = event.xreparent.y;
        break;
    case ConfigureNotify:
        out->subject = event.xconfigure.window;
        out->x = event.xconfigure.x;
        out->y = event.xconfigure.y;
        out->width = event.xconfigure.width;
        out->height = event.xconfigure.height;
        out->border = event.xconfigure.border_width;
        out->above = event.xconfigure.above;
        break;
    case PropertyNotify:
        out->subject = event.xproperty.atom;
        out->state = event.xproperty.state;
        break;
    case ClientMessage:
        out->message_type = event.xclient.message_type;
        for (int i = 0; i < 5; i++) {
            out->data[i] = (unsigned long)event.xclient.data.l[i];
        }
        break;
    }
    /* Events from the second connection must not replace the copy, because xs_put_back uses the
       first. */
    if (!second) {
        lastRead = event;
    }
    return 1;
}

void xs_put_back(const struct xs_event* event) {
    (void)event;
    /* Puts the full copy at the head of the queue, so the next xs_next_event on the first
       connection returns it again. */
    XPutBackEvent(displays[0], &lastRead);
}
