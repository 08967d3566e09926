// Window events: who receives them and the record of each kind the window code builds.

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

XServer* server() {
    return XServer::getServer(false);
}

// A zero-filled event with the common head for one recipient: each gets its own serial.
XEvent eventFor(const std::shared_ptr<DisplayData>& display, U32 type) {
    XEvent event;
    event.set(XEvent::TYPE, type);
    event.set(XEvent::SERIAL, display->getNextEventSerial());
    event.set(XEvent::DISPLAY, display->displayAddress);
    return event;
}

}  // namespace

void XWindow::structureNotify(const std::shared_ptr<XWindow>& owner, const std::function<void(XEvent& event)>& fill,
                              U32 eventOffset) {
    auto sendTo = [&](U32 selectedOn) {
        return [&, selectedOn](const std::shared_ptr<DisplayData>& display) {
            XEvent event;
            fill(event);
            event.set(XEvent::SERIAL, display->getNextEventSerial());
            event.set(XEvent::DISPLAY, display->displayAddress);
            event.set(eventOffset, selectedOn);
            display->putEvent(event, false);
        };
    };
    if (owner) {
        server()->iterateEventMask(owner->id, X_SubstructureNotifyMask, sendTo(owner->id));
    }
    server()->iterateEventMask(id, X_StructureNotifyMask, sendTo(id));
}

void XWindow::deliver(U32 mask,
                      const std::function<void(XEvent& event, const std::shared_ptr<DisplayData>& display)>& fill) {
    server()->iterateEventMask(id, mask, [&](const std::shared_ptr<DisplayData>& display) {
        XEvent event;
        fill(event, display);
        display->putEvent(event, false);
    });
}

void XWindow::propertyNotify(U32 atom, U32 state) {
    deliver(X_PropertyChangeMask, [&](XEvent& event, const std::shared_ptr<DisplayData>& display) {
        event = eventFor(display, X_PropertyNotify);
        event.set(16, id);
        event.set(20, atom);
        event.set(24, XServer::getEventTime());
        event.set(28, state);
    });
}

void XWindow::exposeNofity(const std::shared_ptr<DisplayData>& display, S32 ex, S32 ey, U32 width, U32 height,
                           U32 count) {
    XEvent event = eventFor(display, X_Expose);
    event.set(16, id);
    event.set(20, static_cast<U32>(ex));
    event.set(24, static_cast<U32>(ey));
    event.set(28, width);
    event.set(32, height);
    event.set(36, count);
    display->putEvent(event, false);
    iterateMappedChildrenBackToFront(
        [](const std::shared_ptr<XWindow>& child) {
            if (child->windowClass != X_InputOutput) {
                return true;
            }
            U32 childWidth = child->getWidth();
            U32 childHeight = child->getHeight();
            server()->iterateEventMask(child->id, X_ExposureMask, [&](const std::shared_ptr<DisplayData>& listener) {
                child->exposeNofity(listener, 0, 0, childWidth, childHeight, 0);
            });
            return true;
        },
        false);
}

void XWindow::pointerEvent(XEvent& event, const std::shared_ptr<DisplayData>& display, U32 type, S32 sx, S32 sy) {
    event = eventFor(display, type);
    S32 wx = sx;
    S32 wy = sy;
    screenToWindow(wx, wy);
    event.set(16, id);
    event.set(20, display->rootId);
    event.set(24, 0);
    event.set(28, XServer::getEventTime());
    event.set(32, static_cast<U32>(wx));
    event.set(36, static_cast<U32>(wy));
    event.set(40, static_cast<U32>(sx));
    event.set(44, static_cast<U32>(sy));
}

void XWindow::motionNotify(const std::shared_ptr<DisplayData>& display, S32 sx, S32 sy) {
    XEvent event;
    pointerEvent(event, display, X_MotionNotify, sx, sy);
    event.set(48, XServer::getInputModifiers());
    event.bytes[52] = 0;  // is_hint
    event.set(56, 1);
    display->putEvent(event, false);
}

void XWindow::buttonNotify(const std::shared_ptr<DisplayData>& display, U32 button, S32 sx, S32 sy, bool pressed) {
    XEvent event;
    pointerEvent(event, display, pressed ? X_ButtonPress : X_ButtonRelease, sx, sy);
    // The state before the event: without the button for a press, with it for a release.
    U32 bit = (button >= 1 && button <= 24) ? 0x100u << (button - 1) : 0;
    U32 state = XServer::getInputModifiers();
    event.set(48, pressed ? state & ~bit : state | bit);
    event.set(52, button);
    event.set(56, 1);
    display->putEvent(event, false);
}

void XWindow::keyNotify(const std::shared_ptr<DisplayData>& display, U32 keycode, S32 sx, S32 sy, bool pressed) {
    XEvent event;
    pointerEvent(event, display, pressed ? X_KeyPress : X_KeyRelease, sx, sy);
    event.set(48, XServer::getInputModifiers());
    event.set(52, keycode);
    event.set(56, 1);
    display->putEvent(event, false);
}

void XWindow::crossingNotify(const std::shared_ptr<DisplayData>& display, bool entered, S32 sx, S32 sy, U32 mode,
                             U32 detail) {
    XEvent event;
    pointerEvent(event, display, entered ? X_EnterNotify : X_LeaveNotify, sx, sy);
    event.set(48, mode);
    event.set(52, detail);
    event.set(56, 1);
    event.set(60, doesThisOrAncestorHaveFocus() ? 1 : 0);
    event.set(64, XServer::getInputModifiers());
    display->putEvent(event, false);
}

void XWindow::focusNotify(const std::shared_ptr<DisplayData>& display, bool in, U32 mode, U32 detail) {
    XEvent event = eventFor(display, in ? X_FocusIn : X_FocusOut);
    event.set(16, id);
    event.set(20, mode);
    event.set(24, detail);
    display->putEvent(event, false);
}

void XWindow::input2Notify(const std::shared_ptr<DisplayData>& display, S32 dx, S32 dy) {
    XEvent event = eventFor(display, X_GenericEvent);
    U32 opcode = server()->xinputOpcode();
    U32 time = XServer::getEventTime();
    event.set(16, opcode);
    event.set(20, XI_RawMotion);
    event.set(24, RAW_VALUATOR_MASK);
    event.set(28, time);
    XIRawEvent raw{};
    raw.type = X_GenericEvent;
    raw.serial = event.get(XEvent::SERIAL);
    raw.display = display->displayAddress;
    raw.extension = opcode;
    raw.evtype = XI_RawMotion;
    raw.time = time;
    raw.deviceid = POINTER_DEVICE;
    raw.valuators_mask_len = 1;
    raw.valuators_mask = static_cast<U32>(dx);
    raw.valuators_values = static_cast<U32>(dy);
    U32 words[XIRawEvent::SIZE / 4];
    raw.serialize(words);
    std::memcpy(event.bytes + 32, words, sizeof(words));
    display->putEvent(event, false);
}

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

bool XWindow::mouseButtonScreenCoords(U32 button, S32 sx, S32 sy, bool pressed) {
    bool taken = false;
    server()->iterateEventMask(id, pressed ? X_ButtonPressMask : X_ButtonReleaseMask,
                               [&](const std::shared_ptr<DisplayData>& display) {
                                   buttonNotify(display, button, sx, sy, pressed);
                                   taken = true;
                               });
    return taken;
}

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
