// Window calls: create, destroy, reparent, attributes, configure, move and resize, map, unmap,
// withdraw, the transient hint and coordinate translation.

#include "kernel/kmemory/kmemory.h"
#include "x11/x11callsupport.h"
#include "x11/x11calls.h"
#include "x11/xwindow.h"

namespace {

// Xlib carries positions as 16-bit signed and sizes as 16-bit unsigned request fields.
S32 position(U32 value) {
    // Keeps the low 16 bits and sign-extends them: 0xFFFF becomes -1, and 40000 becomes -25536.
    return static_cast<S16>(value);
}

U32 size(U32 value) {
    // Keeps the low 16 bits without a sign, so the result is 0 to 65535: 70000 becomes 4464 and
    // 65536 becomes 0.
    return static_cast<U16>(value);
}

// Shared by the two configure calls, which differ only in where the mask and the record sit:
// arguments 3 and 4 for one, 4 and 5 for the other.
void configureFrom(CPU* cpu, U32 maskIndex, U32 changesIndex) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        // x11WindowOr has already put X_BadWindow in EAX, so a bare return is enough here and in
        // the handlers below that use it.
        return;
    }
    XWindowChanges changes = XWindowChanges::read(x11Memory(cpu), x11Arg(cpu, changesIndex));
    x11Result(cpu, window->configure(x11Arg(cpu, maskIndex), changes));
}

}  // namespace

void x11_CreateWindow(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    std::shared_ptr<XWindow> parent = server->getWindow(x11Arg(cpu, 2));
    if (!display || !parent) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 visualAddress = x11Arg(cpu, 10);
    // Only the visualid field is read from the guest's record; the server's own Visual is then
    // found by that id. A null pointer means the parent's visual is inherited.
    std::shared_ptr<Visual> visual =
        visualAddress ? server->getVisual(memory->readd(visualAddress + offsetof(Visual, visualid))) : parent->visual;
    // Class 0 is CopyFromParent in X, so the parent's class is used.
    U32 windowClass = x11Arg(cpu, 9) ? x11Arg(cpu, 9) : parent->getWindowClass();
    // The record is read before anything is created: a bad pointer leaves no window behind.
    U32 attributesAddress = x11Arg(cpu, 12);
    XSetWindowAttributes attributes{};
    if (attributesAddress) {
        attributes = XSetWindowAttributes::read(memory, attributesAddress);
    }
    // createNewWindow takes its arguments in another order than the guest passes them: size (5,
    // 6), depth (8), position (3, 4), class, then border width (7). Keep the indices with their
    // parameters when changing this.
    std::shared_ptr<XWindow> window =
        server->createNewWindow(display->id, parent, size(x11Arg(cpu, 5)), size(x11Arg(cpu, 6)), x11Arg(cpu, 8),
                                position(x11Arg(cpu, 3)), position(x11Arg(cpu, 4)), windowClass,
                                size(x11Arg(cpu, 7)), visual);
    if (attributesAddress) {
        window->setAttributes(display, &attributes, x11Arg(cpu, 11));
    }
    x11Result(cpu, window->id);
}

void x11_TranslateCoordinates(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> source = server->getWindow(x11Arg(cpu, 2));
    std::shared_ptr<XWindow> destination = server->getWindow(x11Arg(cpu, 3));
    if (!source || !destination) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    S32 x = static_cast<S32>(x11Arg(cpu, 4));
    S32 y = static_cast<S32>(x11Arg(cpu, 5));
    // x and y are converted in place, so the order matters: the window lookup needs screen
    // coordinates and must come before screenToWindow. With the source at (100, 50) on screen and
    // the destination at (30, 20), the point (5, 5) becomes (105, 55) for the lookup and (75, 35)
    // for the answer.
    source->windowToScreen(x, y);
    std::shared_ptr<XWindow> found = server->getRoot()->getWindowFromPoint(x, y);
    destination->screenToWindow(x, y);
    KMemory* memory = x11Memory(cpu);
    memory->writed(x11Arg(cpu, 6), static_cast<U32>(x));
    memory->writed(x11Arg(cpu, 7), static_cast<U32>(y));
    memory->writed(x11Arg(cpu, 8), found ? found->id : 0);
    x11Result(cpu, X_Success);
}

void x11_DestroyWindow(CPU* cpu) {
    XServer* server = x11Server();
    U32 id = x11Arg(cpu, 2);
    // As in X, destroying the root does nothing.
    std::shared_ptr<XWindow> root = server->peekRoot();
    // Tested before destroyWindow is reached, so the root's id never gets that far from here.
    if (root && root->id == id) {
        x11Result(cpu, X_Success);
        return;
    }
    x11Result(cpu, server->destroyWindow(id));
}

void x11_ReparentWindow(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    // The parent is looked up only when the window exists. A null parent therefore covers both
    // failures, and EAX already holds the error in either case.
    std::shared_ptr<XWindow> parent = window ? x11WindowOr(cpu, 3, X_BadWindow) : nullptr;
    if (!parent) {
        return;
    }
    x11Result(cpu, window->reparentWindow(parent, position(x11Arg(cpu, 4)), position(x11Arg(cpu, 5))));
}

void x11_ChangeWindowAttributes(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    if (!display) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    U32 address = x11Arg(cpu, 4);
    // No record means nothing to change, which counts as success. The window and the display are
    // checked first, so a bad one is still reported.
    if (!address) {
        x11Result(cpu, X_Success);
        return;
    }
    XSetWindowAttributes attributes = XSetWindowAttributes::read(x11Memory(cpu), address);
    x11Result(cpu, window->setAttributes(display, &attributes, x11Arg(cpu, 3)));
}

void x11_ConfigureWindow(CPU* cpu) {
    configureFrom(cpu, 3, 4);
}

void x11_ReconfigureWMWindow(CPU* cpu) {
    configureFrom(cpu, 4, 5);
}

void x11_MoveResizeWindow(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    x11Result(cpu, window->moveResize(position(x11Arg(cpu, 3)), position(x11Arg(cpu, 4)), size(x11Arg(cpu, 5)),
                                      size(x11Arg(cpu, 6))));
}

void x11_MapWindow(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    // Unlike the window lookup, x11Display sets no result when it finds nothing, so the error is
    // chosen here.
    x11Result(cpu, display ? x11Server()->mapWindow(display, window) : X_BadWindow);
}

void x11_UnmapWindow(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? x11Server()->unmapWindow(display, window) : X_BadWindow);
}

void x11_WithDrawWindow(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (window) {
        // Goes straight to the window without looking up the display, where x11_UnmapWindow goes
        // through the server with the caller's connection.
        x11Result(cpu, window->unmapWindow());
    }
}

void x11_SetTransientForHint(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (window) {
        // The id is passed on without a lookup, so 0 or an id that names no window also reaches
        // setTransient.
        window->setTransient(x11Arg(cpu, 3));
        x11Result(cpu, X_Success);
    }
}
