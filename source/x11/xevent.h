#ifndef ZEMBREL_X11_XEVENT_H
#define ZEMBREL_X11_XEVENT_H

#include <cstring>

#include "util/types.h"

class KMemory;

// One guest event: the library's 96-byte event union, i386 layout. The server builds events on
// the host zero-filled and queues copies; the queue never holds guest pointers other than the
// display field's guest address.
struct XEvent {
    static constexpr U32 SIZE = 96;
    // The common head, and the event window of every window event.
    static constexpr U32 TYPE = 0;
    static constexpr U32 SERIAL = 4;
    static constexpr U32 SEND_EVENT = 8;
    static constexpr U32 DISPLAY = 12;
    static constexpr U32 WINDOW = 16;
    // A client message's type.
    static constexpr U32 MESSAGE_TYPE = 20;

    U8 bytes[SIZE] = {};

    XEvent() = default;
    // The record of one event body (the structs below), zero beyond it.
    template <typename Body>
    static XEvent from(const Body& body) {
        static_assert(sizeof(Body) <= SIZE);
        XEvent event;
        std::memcpy(event.bytes, &body, sizeof(Body));
        return event;
    }

    U32 get(U32 offset) const {
        U32 value;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    }
    void set(U32 offset, U32 value) { std::memcpy(bytes + offset, &value, 4); }
    U32 type() const { return get(TYPE); }
    U32 window() const { return get(WINDOW); }

    static XEvent read(KMemory* memory, U32 address);
    void write(KMemory* memory, U32 address) const;
};

#pragma pack(push, 4)

// The head every event starts with.
struct XAnyEventHead {
    S32 type;
    U32 serial;
    S32 send_event;
    U32 display;
};

// Key, button and motion events share this layout; the word at 52 is the keycode, the button
// or (its first byte) is_hint.
struct XKeyEvent {
    XAnyEventHead head;
    U32 window;
    U32 root;
    U32 subwindow;
    U32 time;
    S32 x, y;
    S32 x_root, y_root;
    U32 state;
    U32 keycode;  // the button, or is_hint in its first byte
    S32 same_screen;

    static constexpr U32 SIZE = 60;
    static XKeyEvent read(KMemory* memory, U32 address);
};
using XButtonEvent = XKeyEvent;
using XMotionEvent = XKeyEvent;

struct XCrossingEvent {
    XAnyEventHead head;
    U32 window;
    U32 root;
    U32 subwindow;
    U32 time;
    S32 x, y;
    S32 x_root, y_root;
    S32 mode;
    S32 detail;
    S32 same_screen;
    S32 focus;
    U32 state;
};

struct XFocusChangeEvent {
    XAnyEventHead head;
    U32 window;
    S32 mode;
    S32 detail;
};

struct XExposeEvent {
    XAnyEventHead head;
    U32 window;
    S32 x, y;
    S32 width, height;
    S32 count;
};

struct XCreateWindowEvent {
    XAnyEventHead head;
    U32 parent;
    U32 window;
    S32 x, y;
    S32 width, height;
    S32 border_width;
    S32 override_redirect;
};

struct XDestroyWindowEvent {
    XAnyEventHead head;
    U32 event;
    U32 window;
};

struct XUnmapEvent {
    XAnyEventHead head;
    U32 event;
    U32 window;
    S32 from_configure;
};

struct XMapEvent {
    XAnyEventHead head;
    U32 event;
    U32 window;
    S32 override_redirect;
};

struct XReparentEvent {
    XAnyEventHead head;
    U32 event;
    U32 window;
    U32 parent;
    S32 x, y;
    S32 override_redirect;
};

struct XConfigureEvent {
    XAnyEventHead head;
    U32 event;
    U32 window;
    S32 x, y;
    S32 width, height;
    S32 border_width;
    U32 above;
    S32 override_redirect;
};

struct XPropertyEvent {
    XAnyEventHead head;
    U32 window;
    U32 atom;
    U32 time;
    S32 state;
};

struct XSelectionClearEvent {
    XAnyEventHead head;
    U32 window;
    U32 selection;
    U32 time;
};

struct XSelectionRequestEvent {
    XAnyEventHead head;
    U32 owner;
    U32 requestor;
    U32 selection;
    U32 target;
    U32 property;
    U32 time;
};

struct XSelectionEvent {
    XAnyEventHead head;
    U32 requestor;
    U32 selection;
    U32 target;
    U32 property;
    U32 time;
};

struct XClientMessageEvent {
    XAnyEventHead head;
    U32 window;
    U32 message_type;
    S32 format;
    U32 data[5];
};

// The XInput2 event as the server queues it: the cookie's head, then the raw event.
struct XGenericEventCookie {
    XAnyEventHead head;
    S32 extension;
    S32 evtype;
    U32 cookie;
    U32 data;
};

#pragma pack(pop)

static_assert(sizeof(XAnyEventHead) == 16);
static_assert(sizeof(XKeyEvent) == XKeyEvent::SIZE);
static_assert(sizeof(XCrossingEvent) == 68);
static_assert(sizeof(XConfigureEvent) == 52);
static_assert(sizeof(XClientMessageEvent) == 48);
static_assert(sizeof(XGenericEventCookie) == 32);

// Event types.
constexpr U32 X_KeyPress = 2;
constexpr U32 X_KeyRelease = 3;
constexpr U32 X_ButtonPress = 4;
constexpr U32 X_ButtonRelease = 5;
constexpr U32 X_MotionNotify = 6;
constexpr U32 X_EnterNotify = 7;
constexpr U32 X_LeaveNotify = 8;
constexpr U32 X_FocusIn = 9;
constexpr U32 X_FocusOut = 10;
constexpr U32 X_Expose = 12;
constexpr U32 X_CreateNotify = 16;
constexpr U32 X_DestroyNotify = 17;
constexpr U32 X_UnmapNotify = 18;
constexpr U32 X_MapNotify = 19;
constexpr U32 X_ReparentNotify = 21;
constexpr U32 X_ConfigureNotify = 22;
constexpr U32 X_PropertyNotify = 28;
constexpr U32 X_SelectionClear = 29;
constexpr U32 X_SelectionRequest = 30;
constexpr U32 X_SelectionNotify = 31;
constexpr U32 X_ClientMessage = 33;
constexpr U32 X_GenericEvent = 35;

// Event masks.
constexpr U32 X_KeyPressMask = 0x1;
constexpr U32 X_KeyReleaseMask = 0x2;
constexpr U32 X_ButtonPressMask = 0x4;
constexpr U32 X_ButtonReleaseMask = 0x8;
constexpr U32 X_EnterWindowMask = 0x10;
constexpr U32 X_LeaveWindowMask = 0x20;
constexpr U32 X_PointerMotionMask = 0x40;
constexpr U32 X_ExposureMask = 0x8000;
constexpr U32 X_StructureNotifyMask = 0x20000;
constexpr U32 X_ResizeRedirectMask = 0x40000;
constexpr U32 X_SubstructureNotifyMask = 0x80000;
constexpr U32 X_SubstructureRedirectMask = 0x100000;
constexpr U32 X_FocusChangeMask = 0x200000;
constexpr U32 X_PropertyChangeMask = 0x400000;
// The XInput2 mask bit of raw motion (1 << XI_RawMotion).
constexpr U32 XI_RawMotionMask = 0x20000;
constexpr U32 XI_RawMotion = 17;

#endif
