// Window events: who receives them and the record of each kind the window code builds.

#include <cstddef>
#include <cstring>

#include "x11/displaydata.h"
#include "x11/xevent.h"
#include "x11/xserver.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 NOTIFY_NORMAL = 0;
constexpr U32 NOTIFY_DETAIL_NONE = 7;
// The raw-motion cookie: valuators 0 (x) and 1 (y) present, one device.
constexpr U32 RAW_VALUATOR_MASK = 3;
constexpr U32 POINTER_DEVICE = 1;

// Looked up on each call, so the functions below keep no server pointer of their own.
XServer* server() {
    return XServer::getServer(false);
}

// The common head for one recipient: each gets its own serial.
XAnyEventHead headFor(const std::shared_ptr<DisplayData>& display, U32 type) {
    // The third value is the head's send_event field: 0 marks an event that comes from the server
    // and not from a client's XSendEvent.
    return {static_cast<S32>(type), display->getNextEventSerial(), 0, display->displayAddress};
}

}  // namespace

// The caller fills in the prototype once; each recipient gets a copy with its own serial and
// display. The field at eventOffset names the window through which the client selected the event,
// which is the owner for SubstructureNotify and this window for StructureNotify. A client that
// selected both gets two events and can tell them apart by that field.
void XWindow::structureNotify(const std::shared_ptr<XWindow>& owner, const XEvent& prototype, U32 eventOffset) {
    auto sendTo = [&](U32 selectedOn) {
        // selectedOn is copied because sendTo has already returned when the inner lambda runs. The
        // prototype and the offset stay references, so the lambda must not outlive this call.
        return [&, selectedOn](const std::shared_ptr<DisplayData>& display) {
            XEvent event = prototype;
            event.set(XEvent::SERIAL, display->getNextEventSerial());
            event.set(XEvent::DISPLAY, display->displayAddress);
            event.set(eventOffset, selectedOn);
            display->putEvent(event, false);
        };
    };
    // With a null owner there is nobody to tell about a substructure, and only the window's own
    // listeners hear of the change.
    if (owner) {
        server()->iterateEventMask(owner->id, X_SubstructureNotifyMask, sendTo(owner->id));
    }
    server()->iterateEventMask(id, X_StructureNotifyMask, sendTo(id));
}

// setProperty and deleteProperty call this with propertiesMutex held and after the change is made,
// so a client that reads the property on this event finds the new state.
void XWindow::propertyNotify(U32 atom, U32 state) {
    server()->iterateEventMask(id, X_PropertyChangeMask, [&](const std::shared_ptr<DisplayData>& display) {
        XPropertyEvent event{headFor(display, X_PropertyNotify), id, atom, XServer::getEventTime(),
                             static_cast<S32>(state)};
        display->putEvent(XEvent::from(event), false);
    });
}

// The given rectangle goes only to the given display. Mapped children are then exposed in full,
// from 0,0 to their own size, and to the clients that selected Expose on them, which need not
// include this display.
void XWindow::exposeNofity(const std::shared_ptr<DisplayData>& display, S32 ex, S32 ey, U32 width, U32 height,
                           U32 count) {
    XExposeEvent event{headFor(display, X_Expose), id, ex, ey, static_cast<S32>(width), static_cast<S32>(height),
                       static_cast<S32>(count)};
    display->putEvent(XEvent::from(event), false);
    iterateMappedChildrenBackToFront(
        [](const std::shared_ptr<XWindow>& child) {
            // An input-only window has no contents to repaint, so it gets no Expose.
            if (child->windowClass != X_InputOutput) {
                return true;
            }
            U32 childWidth = child->getWidth();
            U32 childHeight = child->getHeight();
            server()->iterateEventMask(child->id, X_ExposureMask, [&](const std::shared_ptr<DisplayData>& listener) {
                // The child's call goes on to its own children, so the exposure travels down the
                // tree. Count 0 says that no further Expose of the same series follows.
                child->exposeNofity(listener, 0, 0, childWidth, childHeight, 0);
            });
            return true;
        },
        false);
}

// Builds the part that key, button, motion and crossing events share. State and keycode stay zero
// here, and the caller must set them for its kind of event.
XKeyEvent XWindow::pointerEvent(const std::shared_ptr<DisplayData>& display, U32 type, S32 sx, S32 sy) {
    XKeyEvent event{};
    event.head = headFor(display, type);
    // screenToWindow changes its arguments in place, so it works on copies and sx, sy stay intact
    // for x_root and y_root. For a window whose corner is at 100,50 on the screen, the point
    // 130,70 becomes 30,20.
    S32 wx = sx;
    S32 wy = sy;
    screenToWindow(wx, wy);
    event.window = id;
    event.root = display->rootId;
    event.time = XServer::getEventTime();
    event.x = wx;
    event.y = wy;
    event.x_root = sx;
    event.y_root = sy;
    event.same_screen = 1;
    return event;
}

void XWindow::motionNotify(const std::shared_ptr<DisplayData>& display, S32 sx, S32 sy) {
    XMotionEvent event = pointerEvent(display, X_MotionNotify, sx, sy);
    event.state = XServer::getInputModifiers();
    event.keycode = 0;  // is_hint
    display->putEvent(XEvent::from(event), false);
}

void XWindow::buttonNotify(const std::shared_ptr<DisplayData>& display, U32 button, S32 sx, S32 sy, bool pressed) {
    XButtonEvent event = pointerEvent(display, pressed ? X_ButtonPress : X_ButtonRelease, sx, sy);
    // The state before the event: without the button for a press, with it for a release.
    U32 bit = (button >= 1 && button <= 24) ? 0x100u << (button - 1) : 0;
    // Button 1 has the bit 0x100 and button 3 has 0x400. With modifiers 0x401, a press of button 3
    // reports 0x001; with modifiers 0x001, its release reports 0x401. The result is thus the same
    // whether or not the modifiers already count this button. Numbers outside 1 to 24 have no bit,
    // which also keeps the shift in range.
    U32 state = XServer::getInputModifiers();
    event.state = pressed ? state & ~bit : state | bit;
    // In a button event the keycode slot holds the button number.
    event.keycode = button;
    display->putEvent(XEvent::from(event), false);
}

void XWindow::keyNotify(const std::shared_ptr<DisplayData>& display, U32 keycode, S32 sx, S32 sy, bool pressed) {
    XKeyEvent event = pointerEvent(display, pressed ? X_KeyPress : X_KeyRelease, sx, sy);
    event.state = XServer::getInputModifiers();
    event.keycode = keycode;
    display->putEvent(XEvent::from(event), false);
}

void XWindow::crossingNotify(const std::shared_ptr<DisplayData>& display, bool entered, S32 sx, S32 sy, U32 mode,
                             U32 detail) {
    XKeyEvent pointer = pointerEvent(display, entered ? X_EnterNotify : X_LeaveNotify, sx, sy);
    XCrossingEvent event{};
    // The two records have the same layout up to mode, so the copy stops there. What follows in
    // the crossing record has another order, which is why same_screen and state are set again
    // below instead of being copied.
    std::memcpy(&event, &pointer, offsetof(XCrossingEvent, mode));
    event.mode = static_cast<S32>(mode);
    event.detail = static_cast<S32>(detail);
    event.same_screen = 1;
    event.focus = doesThisOrAncestorHaveFocus() ? 1 : 0;
    event.state = XServer::getInputModifiers();
    display->putEvent(XEvent::from(event), false);
}

void XWindow::focusNotify(const std::shared_ptr<DisplayData>& display, bool in, U32 mode, U32 detail) {
    XFocusChangeEvent event{headFor(display, in ? X_FocusIn : X_FocusOut), id, static_cast<S32>(mode),
                            static_cast<S32>(detail)};
    display->putEvent(XEvent::from(event), false);
}

void XWindow::input2Notify(const std::shared_ptr<DisplayData>& display, S32 dx, S32 dy) {
    U32 opcode = server()->xinputOpcode();
    U32 time = XServer::getEventTime();
    // headFor is called once and the raw record takes over its serial, so both halves of the event
    // carry the same number.
    XGenericEventCookie cookie{headFor(display, X_GenericEvent), static_cast<S32>(opcode),
                               static_cast<S32>(XI_RawMotion), RAW_VALUATOR_MASK, time};
    XIRawEvent raw{};
    raw.type = X_GenericEvent;
    raw.serial = cookie.head.serial;
    raw.display = display->displayAddress;
    raw.extension = opcode;
    raw.evtype = XI_RawMotion;
    raw.time = time;
    raw.deviceid = POINTER_DEVICE;
    raw.valuators_mask_len = 1;
    raw.valuators_mask = static_cast<U32>(dx);
    raw.valuators_values = static_cast<U32>(dy);
    XEvent event = XEvent::from(cookie);
    U32 words[XIRawEvent::SIZE / 4];
    raw.serialize(words);
    // The raw record lies directly behind the cookie inside the same event, so the two sizes
    // together must fit into the event's bytes.
    std::memcpy(event.bytes + sizeof(XGenericEventCookie), words, sizeof(words));
    display->putEvent(event, false);
}

// Raw listeners go first: if at least one took the move, no MotionNotify is sent for this window.
// The result tells the caller whether any client received the move.
bool XWindow::mouseMoveScreenCoords(S32 sx, S32 sy) {
    bool raw = false;
    server()->iterateInput2Mask(id, XI_RawMotionMask, [&](const std::shared_ptr<DisplayData>& display) {
        input2Notify(display, sx, sy);
        raw = true;
    });
    if (raw) {
        return true;
    }
    bool taken = false;
    server()->iterateEventMask(id, X_PointerMotionMask, [&](const std::shared_ptr<DisplayData>& display) {
        motionNotify(display, sx, sy);
        taken = true;
    });
    return taken;
}

// Press and release are selected by separate masks, so a client may take one and not the other.
// The result is false when no client selected this kind on the window.
bool XWindow::mouseButtonScreenCoords(U32 button, S32 sx, S32 sy, bool pressed) {
    bool taken = false;
    server()->iterateEventMask(id, pressed ? X_ButtonPressMask : X_ButtonReleaseMask,
                               [&](const std::shared_ptr<DisplayData>& display) {
                                   buttonNotify(display, button, sx, sy, pressed);
                                   taken = true;
                               });
    return taken;
}

// Follows the same pattern as mouseButtonScreenCoords; the pointer position is passed along
// because key events carry it too.
bool XWindow::keyScreenCoords(U32 keycode, S32 sx, S32 sy, bool pressed) {
    bool taken = false;
    server()->iterateEventMask(id, pressed ? X_KeyPressMask : X_KeyReleaseMask,
                               [&](const std::shared_ptr<DisplayData>& display) {
                                   keyNotify(display, keycode, sx, sy, pressed);
                                   taken = true;
                               });
    return taken;
}

void XWindow::focusIn() {
    server()->iterateEventMask(id, X_FocusChangeMask, [&](const std::shared_ptr<DisplayData>& display) {
        focusNotify(display, true, NOTIFY_NORMAL, NOTIFY_DETAIL_NONE);
    });
}

void XWindow::focusOut() {
    server()->iterateEventMask(id, X_FocusChangeMask, [&](const std::shared_ptr<DisplayData>& display) {
        focusNotify(display, false, NOTIFY_NORMAL, NOTIFY_DETAIL_NONE);
    });
}
