// Event and context calls: the connection's event queue as the guest library drives it, event
// selection, sending events to other clients and per-connection context data.

#include "kernel/kmemory/kmemory.h"
#include "util/log.h"
#include "x11/x11callsupport.h"
#include "x11/x11calls.h"
#include "x11/xwindow.h"

namespace {

// Ids 0 and 1 name special destinations of XSendEvent, so x11_SendEvent tests for them before it
// treats an id as a window.
constexpr U32 POINTER_WINDOW = 0;
constexpr U32 INPUT_FOCUS = 1;
constexpr U32 ATOM_NET_WM_STATE = 100;
constexpr U32 XCNOENT = 2;

// An event as it reaches one connection: its serial and display.
void deliverSent(XEvent event, const std::shared_ptr<DisplayData>& display) {
    // The event is a by-value copy, so each recipient gets its own serial and its own guest
    // Display address while the sender's event stays unchanged for the next one.
    event.set(XEvent::SERIAL, display->getNextEventSerial());
    event.set(XEvent::DISPLAY, display->displayAddress);
    display->putEvent(event, false);
}

}  // namespace

void x11_LockEvents(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? display->lockEvents(cpu->thread) : 0);
}

void x11_UnlockEvents(CPU* cpu) {
    if (std::shared_ptr<DisplayData> display = x11Display(cpu, 1)) {
        display->unlockEvents(cpu->thread);
    }
}

void x11_GetEvent(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    XEvent event;
    // Without a connection, or when getEvent finds nothing, the guest's buffer is left unwritten
    // and the answer is 0.
    if (!display || !display->getEvent(x11Arg(cpu, 3), event)) {
        x11Result(cpu, 0);
        return;
    }
    event.write(x11Memory(cpu), x11Arg(cpu, 2));
    x11Result(cpu, 1);
}

void x11_RemoveEvent(CPU* cpu) {
    if (std::shared_ptr<DisplayData> display = x11Display(cpu, 1)) {
        display->removeEvent(x11Arg(cpu, 2));
    }
}

void x11_CheckTypedWindowEvent(CPU* cpu) {
    U32 window = x11Arg(cpu, 2);
    // An unknown window leaves display null, so it ends in the same answer as a search without a
    // match: 0, with no X error code.
    std::shared_ptr<DisplayData> display = x11Server()->getWindow(window) ? x11Display(cpu, 1) : nullptr;
    XEvent event;
    if (!display || !display->findAndRemoveEvent(cpu->thread, window, x11Arg(cpu, 3), event)) {
        x11Result(cpu, 0);
        return;
    }
    event.write(x11Memory(cpu), x11Arg(cpu, 4));
    x11Result(cpu, 1);
}

void x11_PutBackEvent(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Server()->getDisplayDataById(x11Arg(cpu, 1));
    // The lookup goes by connection id, which alone does not show that the connection belongs to
    // the caller, so the owning process is compared before the queue is touched.
    if (!display || display->processId != x11Process(cpu)->id) {
        x11Result(cpu, X_BadValue);
        return;
    }
    // Queued as the guest gave it, before every queued event; the guest's queue lock keeps its
    // other threads' indexes apart from the move.
    XEvent event = XEvent::read(x11Memory(cpu), x11Arg(cpu, 5));
    if (!display->eventLock.lock(cpu->thread)) {
        return;
    }
    display->putEvent(event, true);
    display->eventLock.unlock(cpu->thread);
    x11Result(cpu, X_Success);
}

void x11_SendEvent(CPU* cpu) {
    XServer* server = x11Server();
    U32 id = x11Arg(cpu, 2);
    std::shared_ptr<XWindow> window = server->getWindow(id);
    std::shared_ptr<XWindow> clipboard = server->getClipboardWindow();
    // An event for the clipboard window ends here as a success, before anything is read from guest
    // memory or queued.
    if (clipboard && clipboard->id == id) {
        x11Result(cpu, X_Success);
        return;
    }
    if (id == POINTER_WINDOW) {
        kpanic("XSendEvent w=PointerWindow not implemented");
    }
    if (id == INPUT_FOCUS) {
        kpanic("XSendEvent w=InputFocus not implemented");
    }
    if (!window) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    XEvent event = XEvent::read(x11Memory(cpu), x11Arg(cpu, 5));
    // The window acts on a state change request itself and its handler's value becomes the result;
    // the message is not passed on to deliverSent.
    if (event.type() == X_ClientMessage && event.get(XEvent::MESSAGE_TYPE) == ATOM_NET_WM_STATE) {
        x11Result(cpu, window->handleNetWmStatePropertyEvent(event));
        return;
    }
    // Set before either delivery path, so that every delivered copy carries the mark that tells
    // sent events from server-made ones.
    event.set(XEvent::SEND_EVENT, 1);
    U32 eventMask = x11Arg(cpu, 4);
    // A zero mask goes to the connection that the window's displayId names, whatever that
    // connection selected; a nonzero mask goes to the connections that iterateEventMask picks for
    // the window.
    if (eventMask) {
        if (x11Arg(cpu, 3)) {
            kpanic("XSendEvent propagate not implemented");
        }
        server->iterateEventMask(id, eventMask,
                                 [&event](const std::shared_ptr<DisplayData>& display) { deliverSent(event, display); });
    } else {
        std::shared_ptr<DisplayData> creator = server->getDisplayDataById(window->displayId);
        if (!creator) {
            x11Result(cpu, X_BadValue);
            return;
        }
        deliverSent(event, creator);
    }
    // Delivered (to every selecting client, or to none): Xlib's success status.
    x11Result(cpu, 1);
}

void x11_SelectInput(CPU* cpu) {
    U32 window = x11Arg(cpu, 2);
    // A missing window and a missing connection both leave display null and come out as
    // X_BadWindow.
    std::shared_ptr<DisplayData> display = x11Server()->getWindow(window) ? x11Display(cpu, 1) : nullptr;
    if (!display) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    display->setEventMask(window, x11Arg(cpu, 3));
    x11Result(cpu, X_Success);
}

void x11_FindContext(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    U32 value = 0;
    // Only a result of 0 stores value in guest memory, so the return slot keeps its old content on
    // a miss or when the connection is missing.
    U32 result = display ? display->getContextData(x11Arg(cpu, 2), x11Arg(cpu, 3), value) : XCNOENT;
    if (result == 0) {
        x11Memory(cpu)->writed(x11Arg(cpu, 4), value);
    }
    x11Result(cpu, result);
}

void x11_SaveContext(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? display->setContextData(x11Arg(cpu, 2), x11Arg(cpu, 3), x11Arg(cpu, 4)) : XCNOENT);
}

void x11_DeleteContext(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? display->deleteContextData(x11Arg(cpu, 2), x11Arg(cpu, 3)) : XCNOENT);
}
