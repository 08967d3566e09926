// Pointer, focus and grabs: host input routed to the grab, the window under the pointer or the
// focus window; crossing events as the pointer window changes; the host cursor kept in step with
// the window under the pointer.

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativeinput.h"
#include "platform/sdl/knativescreen.h"
#include "x11/displaydata.h"
#include "x11/xcolormap.h"
#include "x11/xevent.h"
#include "x11/xserver.h"
#include "x11/xwindow.h"

namespace {

// The three values up to NOTIFY_UNGRAB are a crossing event's mode, the five after them its
// detail. The two sets reuse the same numbers, so a value passed in the wrong position would still
// look valid.
constexpr U32 NOTIFY_NORMAL = 0;
constexpr U32 NOTIFY_GRAB = 1;
constexpr U32 NOTIFY_UNGRAB = 2;
constexpr U32 NOTIFY_ANCESTOR = 0;
constexpr U32 NOTIFY_VIRTUAL = 1;
constexpr U32 NOTIFY_INFERIOR = 2;
constexpr U32 NOTIFY_NONLINEAR = 3;
constexpr U32 NOTIFY_NONLINEAR_VIRTUAL = 4;

// The host pointer in screen coordinates; 0, 0 without host input.
void hostPointer(S32& x, S32& y) {
    x = 0;
    y = 0;
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        input->getMousePos(&x, &y, true);
    }
}

// In relative mode the host pointer goes back to the middle of the input area after each
// report; the half sizes are what the report is measured from.
void inputCentre(S32& x, S32& y) {
    // Zeroed first so that a caller without host input still gets defined values: its deltas are
    // then measured from 0, 0.
    x = 0;
    y = 0;
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        // Integer division: an 801 wide area gives 400. The pointer is sent to the same rounded
        // point, so rounding adds no drift to the deltas.
        x = static_cast<S32>(input->screenWidth() / 2);
        y = static_cast<S32>(input->screenHeight() / 2);
    }
}

// Must use the point inputCentre gives, since mouseMove subtracts that point from the next report.
// Any other target would show up as motion the user never made.
void recentrePointer() {
    S32 x, y;
    inputCentre(x, y);
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        input->setMousePos(x, y);
    }
}

// True when relative mode is forced and this client selected raw motion on the root window. The
// root is tested before its id is read, so without a root the answer is false.
bool wantsRelativeRawMotion(XServer* server, const std::shared_ptr<DisplayData>& display) {
    std::shared_ptr<XWindow> root = server->peekRoot();
    return KSystem::forceRelativeMouse && root && (display->getInput2Mask(root->id) & XI_RawMotionMask);
}

// Calls deliver on the window, then on each ancestor, until one reports that a client took the
// event.
template <typename F>
void deliverUpwards(std::shared_ptr<XWindow> window, F&& deliver) {
    // The window is held by value, so the walk keeps its own reference to the current window while
    // deliver runs. A null start delivers nothing.
    for (; window; window = window->getParent()) {
        if (deliver(*window)) {
            return;
        }
    }
}

}  // namespace

// Flattens the server's cursor into the record the host screen takes: the id, the shape and both
// colours by component.
XCursorInfo XServer::hostCursor(const XCursor& cursor) {
    XCursorInfo info;
    info.id = cursor.id;
    info.shape = cursor.shape;
    info.foreRed = cursor.foreground.red;
    info.foreGreen = cursor.foreground.green;
    info.foreBlue = cursor.foreground.blue;
    info.backRed = cursor.background.red;
    info.backGreen = cursor.background.green;
    info.backBlue = cursor.background.blue;
    return info;
}

// Stores the window and nothing more; the lock is the one named for focus. Sending the crossing
// events and changing the host cursor are left to the caller.
void XServer::setPointerWindow(const std::shared_ptr<XWindow>& window) {
    std::scoped_lock lock(focusMutex);
    pointerWindow = window;
}

// A null window, or one that yields no cursor, leaves the host cursor as it was.
void XServer::setHostCursorOf(const std::shared_ptr<XWindow>& window) {
    std::shared_ptr<XCursor> cursor = window ? window->getCursor() : nullptr;
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    if (cursor && screen) {
        screen->setCursor(hostCursor(*cursor));
    }
}

// A new cursor shows at once only on the window the pointer is in; for another window it is picked
// up when the pointer enters. The null test keeps a null window from matching an empty pointer
// window.
void XServer::updateCursor(const std::shared_ptr<XWindow>& window) {
    if (window && window == getPointerWindow()) {
        setHostCursorOf(window);
    }
}

// Sends the leave and enter events for a move between two windows, leaving first. Both must be
// non-null, and the stored pointer window is not changed here. The examples below use a root 1
// with children 2 and 4, and 3 inside 2.
void XServer::pointerMoved(const std::shared_ptr<XWindow>& from, const std::shared_ptr<XWindow>& to, S32 x, S32 y,
                           U32 mode) {
    auto crossing = [this, x, y, mode](const std::shared_ptr<XWindow>& window, bool entered, U32 detail) {
        // Only displays that selected the enter or leave mask on that very window are notified;
        // crossings do not travel up to ancestors.
        iterateEventMask(window->id, entered ? X_EnterWindowMask : X_LeaveWindowMask,
                         [&](const std::shared_ptr<DisplayData>& display) {
                             window->crossingNotify(display, entered, x, y, mode, detail);
                         });
    };
    std::shared_ptr<XWindow> common = from->getLeastCommonAncestor(to);
    // Each ancestor list runs from the window itself up to the root.
    std::vector<std::shared_ptr<XWindow>> fromUp;
    std::vector<std::shared_ptr<XWindow>> toUp;
    from->getAncestorTree(fromUp);
    to->getAncestorTree(toUp);
    // The windows strictly between w (the list's first) and the common ancestor, bottom first.
    auto between = [&common](const std::vector<std::shared_ptr<XWindow>>& up) {
        std::vector<std::shared_ptr<XWindow>> out;
        // Starts at 1 to skip the window itself and stops before the common ancestor. For 3 with
        // common ancestor 1 the list is 3, 2, 1 and the result is just 2.
        for (size_t i = 1; i < up.size() && up[i]->id != common->id; i++) {
            out.push_back(up[i]);
        }
        return out;
    };
    // The pointer went down into a descendant. From 1 to 3: leave 1 as inferior, enter 2 as
    // virtual, enter 3 as ancestor. The path is bottom first, so it is walked backwards to enter
    // outer windows before inner ones.
    if (common->id == from->id) {
        crossing(from, false, NOTIFY_INFERIOR);
        std::vector<std::shared_ptr<XWindow>> path = between(toUp);
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            crossing(*it, true, NOTIFY_VIRTUAL);
        }
        crossing(to, true, NOTIFY_ANCESTOR);
    } else if (common->id == to->id) {
        // The pointer went up to an ancestor. From 3 to 1: leave 3 as ancestor, leave 2 as
        // virtual, enter 1 as inferior. The list already runs bottom first, the order for leaving.
        crossing(from, false, NOTIFY_ANCESTOR);
        for (const std::shared_ptr<XWindow>& window : between(fromUp)) {
            crossing(window, false, NOTIFY_VIRTUAL);
        }
        crossing(to, true, NOTIFY_INFERIOR);
    } else {
        // Neither window contains the other. From 3 to 4: leave 3 as nonlinear, leave 2 as
        // nonlinear virtual, enter 4 as nonlinear. The common ancestor 1 gets no event.
        crossing(from, false, NOTIFY_NONLINEAR);
        for (const std::shared_ptr<XWindow>& window : between(fromUp)) {
            crossing(window, false, NOTIFY_NONLINEAR_VIRTUAL);
        }
        std::vector<std::shared_ptr<XWindow>> path = between(toUp);
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            crossing(*it, true, NOTIFY_NONLINEAR_VIRTUAL);
        }
        crossing(to, true, NOTIFY_NONLINEAR);
    }
}

// A grab whose window or display can no longer be found still counts here until activeGrab or an
// ungrab clears it.
bool XServer::isPointerGrabbed() {
    std::scoped_lock lock(pointerGrabMutex);
    return grabActive;
}

// Fills the three outputs for the current grab; use them only when the result is true. The grab is
// stored as ids and resolved on each call, so it does not keep its window or display alive.
bool XServer::activeGrab(std::shared_ptr<XWindow>& window, std::shared_ptr<DisplayData>& display, U32& eventMask) {
    {
        std::scoped_lock lock(pointerGrabMutex);
        if (!grabActive) {
            return false;
        }
        window = getWindow(grabWindowId);
        display = getDisplayDataById(grabDisplayId);
        eventMask = grabEventMask;
        if (window && display) {
            return true;
        }
    }
    // The window or display is gone, so the grab is dropped and input goes back to normal routing.
    // This stands outside the scope above because ungrabPointer locks the same mutex.
    ungrabPointer(0);
    return false;
}

void XServer::mouseMove(S32 x, S32 y, bool) {
    std::shared_ptr<XWindow> grabWindow;
    std::shared_ptr<DisplayData> grabDisplay;
    U32 grabMask = 0;
    if (activeGrab(grabWindow, grabDisplay, grabMask)) {
        // Raw motion is tried before the grab's event mask, so a client in relative mode gets it
        // even without pointer motion in that mask.
        if (wantsRelativeRawMotion(this, grabDisplay)) {
            S32 cx, cy;
            inputCentre(cx, cy);
            recentrePointer();
            // The report is the distance from the middle. In an 800 by 600 area the centre is 400,
            // 300, so a pointer at 410, 295 reports 10, -5.
            grabWindow->input2Notify(grabDisplay, x - cx, y - cy);
        } else if (grabMask & X_PointerMotionMask) {
            grabWindow->motionNotify(grabDisplay, x, y);
        }
        // The grab swallows the motion even when nothing was sent, and the pointer window stays as
        // it is.
        return;
    }
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    if (!rootWindow) {
        return;
    }
    std::shared_ptr<XWindow> under = rootWindow->getWindowFromPoint(x, y);
    std::shared_ptr<XWindow> previous = getPointerWindow();
    if (under != previous) {
        // With no window recorded yet there is nothing to leave, so no crossing events are sent.
        if (previous) {
            pointerMoved(previous, under, x, y, NOTIFY_NORMAL);
        }
        setPointerWindow(under);
        setHostCursorOf(under);
    }
    deliverUpwards(under, [x, y](XWindow& window) { return window.mouseMoveScreenCoords(x, y); });
}

void XServer::mouseButton(U32 button, S32 x, S32 y, bool pressed) {
    std::shared_ptr<XWindow> grabWindow;
    std::shared_ptr<DisplayData> grabDisplay;
    U32 grabMask = 0;
    if (activeGrab(grabWindow, grabDisplay, grabMask)) {
        // Press and release are selected separately: a grab with only the press mask drops the
        // release, which no other window gets either.
        if (grabMask & (pressed ? X_ButtonPressMask : X_ButtonReleaseMask)) {
            if (wantsRelativeRawMotion(this, grabDisplay)) {
                // In relative mode the pointer has no place of its own.
                x = 0;
                y = 0;
                recentrePointer();
            }
            grabWindow->buttonNotify(grabDisplay, button, x, y, pressed);
        }
        return;
    }
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    if (!rootWindow) {
        return;
    }
    deliverUpwards(rootWindow->getWindowFromPoint(x, y), [button, x, y, pressed](XWindow& window) {
        return window.mouseButtonScreenCoords(button, x, y, pressed);
    });
}

void XServer::key(U32 keycode, bool pressed) {
    // Without a focus window the key is dropped. Pointer grabs are not consulted, so they do not
    // redirect keys.
    std::shared_ptr<XWindow> target = getFocusWindow();
    if (!target) {
        return;
    }
    S32 x, y;
    // A key report carries no position, so the pointer's present place is read for the event's
    // coordinates.
    hostPointer(x, y);
    // When focus follows the pointer root, the window under the pointer takes the place of the
    // focus window as the start of the delivery.
    if (isFocusPointerRoot()) {
        if (std::shared_ptr<XWindow> rootWindow = peekRoot()) {
            target = rootWindow->getWindowFromPoint(x, y);
        }
    }
    deliverUpwards(target, [keycode, x, y, pressed](XWindow& window) {
        return window.keyScreenCoords(keycode, x, y, pressed);
    });
}

U32 XServer::grabPointer(const std::shared_ptr<DisplayData>& display, const std::shared_ptr<XWindow>& window,
                         const std::shared_ptr<XWindow>& confineTo, U32 eventMask, U32 time) {
    // Time 0 is X's CurrentTime and is replaced by the server's event time.
    if (time == 0) {
        time = getEventTime();
    }
    {
        std::scoped_lock lock(pointerGrabMutex);
        grabWindowId = window->id;
        // Confinement is optional; 0 stands for none.
        grabConfineToId = confineTo ? confineTo->id : 0;
        grabTime = time;
        grabEventMask = eventMask;
        grabDisplayId = display->id;
        grabActive = true;
    }
    // The grab's lock is already released here, so crossing events are sent without holding it.
    std::shared_ptr<XWindow> previous = getPointerWindow();
    if (window != previous) {
        S32 x, y;
        hostPointer(x, y);
        if (previous) {
            pointerMoved(previous, window, x, y, NOTIFY_GRAB);
        }
        // The grab window counts as the pointer window wherever the pointer really is;
        // ungrabPointer goes back to the window found by position.
        setPointerWindow(window);
        setHostCursorOf(window);
    }
    return 0;
}

U32 XServer::ungrabPointer(U32) {
    U32 oldGrabWindow;
    {
        std::scoped_lock lock(pointerGrabMutex);
        // With no grab this does nothing, so callers need not check first.
        if (!grabWindowId) {
            return 0;
        }
        // Kept because the crossing events below still need the window the grab is cleared from.
        oldGrabWindow = grabWindowId;
        grabWindowId = 0;
        grabConfineToId = 0;
        grabDisplayId = 0;
        grabActive = false;
    }
    S32 x, y;
    hostPointer(x, y);
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    std::shared_ptr<XWindow> under = rootWindow ? rootWindow->getWindowFromPoint(x, y) : nullptr;
    setPointerWindow(under);
    std::shared_ptr<XWindow> old = getWindow(oldGrabWindow);
    // If the grab window no longer exists there is nothing to leave, and no crossing events are
    // sent.
    if (under && old) {
        pointerMoved(old, under, x, y, NOTIFY_UNGRAB);
        setHostCursorOf(under);
    }
    return 0;
}

void XServer::ungrabPointerOfDisplay(U32 displayId) {
    {
        std::scoped_lock lock(pointerGrabMutex);
        // Leaves a grab held by another display alone. The lock covers just this check, since
        // ungrabPointer takes it again.
        if (!grabWindowId || grabDisplayId != displayId) {
            return;
        }
    }
    ungrabPointer(0);
}

void XServer::ungrabPointerOfWindow(U32 windowId) {
    {
        std::scoped_lock lock(pointerGrabMutex);
        if (!grabWindowId || grabWindowId != windowId) {
            return;
        }
    }
    ungrabPointer(0);
}

// Needed when the window tree changes under a pointer that does not move, as no motion report
// would then send the crossing events.
void XServer::pointerWindowFollowsPointer() {
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    if (!rootWindow) {
        return;
    }
    S32 x, y;
    hostPointer(x, y);
    std::shared_ptr<XWindow> under = rootWindow->getWindowFromPoint(x, y);
    std::shared_ptr<XWindow> previous = getPointerWindow();
    if (under && under != previous) {
        if (previous) {
            pointerMoved(previous, under, x, y, NOTIFY_NORMAL);
        }
        setPointerWindow(under);
    }
}

// The server's side of the map calls: the window's own operation, then the pointer window
// follows what now lies under the pointer.
U32 XServer::mapWindow(const std::shared_ptr<DisplayData>&, const std::shared_ptr<XWindow>& window) {
    U32 result = window->mapWindow();
    if (result == 0) {
        pointerWindowFollowsPointer();
    }
    return result;
}

U32 XServer::unmapWindow(const std::shared_ptr<DisplayData>&, const std::shared_ptr<XWindow>& window) {
    // Done before the unmap, or the grab would go on sending pointer input to a window that is no
    // longer mapped.
    ungrabPointerOfWindow(window->id);
    U32 result = window->unmapWindow();
    if (result == 0) {
        pointerWindowFollowsPointer();
    }
    return result;
}
