// The clipboard bridge between the host clipboard and the CLIPBOARD selection: when the host
// window loses focus the guest owner is asked for its text, which lands on the host clipboard;
// when it gains focus with new host text, the guest owner loses the selection to the server.

#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "x11/displaydata.h"
#include "x11/xevent.h"
#include "x11/xserver.h"
#include "x11/xwindow.h"

namespace {

// These three numbers must match the positions in serverAtoms of xatoms.cpp, for example
// UTF8_STRING at position 10 for 110.
constexpr U32 ATOM_CLIPBOARD = 109;
constexpr U32 ATOM_UTF8_STRING = 110;
constexpr U32 ATOM_EXPORT_CLIPBOARD = 112;

}  // namespace

// The offsets are those of XSelectionRequestEvent in a 32-bit guest, where longs and pointers take
// 4 bytes. The owner answers later by writing the property on the requestor window.
void XServer::queueSelectionRequest(const std::shared_ptr<DisplayData>& display, U32 owner, U32 requestor,
                                    U32 selection, U32 target, U32 property) {
    XEvent event;
    event.set(0, X_SelectionRequest);
    event.set(4, display->getNextEventSerial());
    event.set(12, display->displayAddress);
    event.set(16, owner);
    event.set(20, requestor);
    event.set(24, selection);
    event.set(28, target);
    event.set(32, property);
    event.set(36, getEventTime());
    display->putEvent(event, false);
}

void XServer::initClipboard() {
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    auto window = std::make_shared<XWindow>(0, rootWindow, 0, 0, 32, 0, 0, X_InputOnly, 0, defaultVisual);
    {
        // Registered without onCreate: no client learns of it, and it is no child of the root.
        std::scoped_lock lock(windowsMutex);
        windows.set(window->id, window);
    }
    // The guest's answer arrives as a property change on this window, so the listener is what
    // completes an export begun by clipboardFocusLost.
    window->addPropertyListener([this](U32 atom) { clipboardPropertyChanged(atom); });
    std::scoped_lock lock(focusMutex);
    // Published last, so that code finding the window through clipboardWindow gets one that is
    // already registered and listening.
    clipboardWindow = window;
}

void XServer::clipboardPropertyChanged(U32 atom) {
    std::shared_ptr<XWindow> window = getClipboardWindow();
    if (atom != ATOM_EXPORT_CLIPBOARD || !window) {
        return;
    }
    std::shared_ptr<const XProperty> property = window->getProperty(ATOM_EXPORT_CLIPBOARD);
    // Also ends a notification that comes when the property is already gone, such as one for the
    // deletion below.
    if (!property) {
        return;
    }
    BString text = BString::copy(reinterpret_cast<const char*>(property->data.data()), property->length());
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        screen->clipboardSetText(text);
    }
    // Done even without a screen, so that no old text is left on the window for the next transfer.
    window->deleteProperty(ATOM_EXPORT_CLIPBOARD);
}

// Only queues the request; the text reaches the host clipboard once the owner has answered.
// Nothing is asked when there is no owner, or when the server's own window holds the selection and
// the text is the host's already.
void XServer::clipboardFocusLost() {
    std::shared_ptr<XWindow> clipboard = getClipboardWindow();
    U32 owner = selectionOwner.load();
    if (!clipboard || owner == 0 || owner == clipboard->id) {
        return;
    }
    std::shared_ptr<XWindow> window = getWindow(owner);
    std::shared_ptr<DisplayData> display = window ? getDisplayDataById(window->displayId) : nullptr;
    if (!display) {
        return;
    }
    queueSelectionRequest(display, owner, clipboard->id, ATOM_CLIPBOARD, ATOM_UTF8_STRING, ATOM_EXPORT_CLIPBOARD);
}

void XServer::clipboardFocusGained() {
    std::shared_ptr<XWindow> clipboard = getClipboardWindow();
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    if (!clipboard || !screen || !screen->clipboardIsTextAvailable()) {
        return;
    }
    BString text = screen->clipboardGetText();
    {
        std::scoped_lock lock(clipboardMutex);
        // Unchanged host text leaves the selection alone: a guest that copied something since the
        // last check stays the owner.
        if (text == lastHostClipboardText) {
            return;
        }
        lastHostClipboardText = text;
    }
    U32 owner = selectionOwner.load();
    if (owner == 0) {
        selectionOwner.store(clipboard->id);
        return;
    }
    // Stays null when the server is already the owner, which needs no clear event. An owner whose
    // window or display is gone gets none either, but still loses the selection below.
    std::shared_ptr<XWindow> window = owner == clipboard->id ? nullptr : getWindow(owner);
    std::shared_ptr<DisplayData> display = window ? getDisplayDataById(window->displayId) : nullptr;
    if (display) {
        XEvent event;
        event.set(0, X_SelectionClear);
        event.set(4, display->getNextEventSerial());
        event.set(12, display->displayAddress);
        event.set(16, owner);
        event.set(20, ATOM_CLIPBOARD);
        event.set(24, getEventTime());
        display->putEvent(event, false);
    }
    selectionOwner.store(clipboard->id);
}

// Remembers the text it hands out, so the next focus gain with the same text doesn't take the
// selection from a guest owner.
BString XServer::hostClipboardText() {
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    BString text = screen ? screen->clipboardGetText() : BString();
    std::scoped_lock lock(clipboardMutex);
    lastHostClipboardText = text;
    return text;
}
