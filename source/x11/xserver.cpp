// The X server object: the singleton, resource ids and tables, the root, the screen pass.

#include "x11/xserver.h"

#include <algorithm>

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativeinput.h"
#include "platform/sdl/knativescreen.h"
#include "util/log.h"
#include "x11/displaydata.h"
#include "x11/xcolormap.h"
#include "x11/xdrawable.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 ATOM_CARDINAL = 6;
// The root's cursor: the cursor font's left pointer.
constexpr U32 ROOT_CURSOR_SHAPE = 132;
// Focus revert codes. A stored value that is neither of these two leaves the focus empty when the
// focus window is destroyed.
constexpr U32 REVERT_TO_POINTER_ROOT = 1;
constexpr U32 REVERT_TO_PARENT = 2;

// The host screen's size and pixel depth, or the emulator's default screen without a host screen.
void hostScreenSize(U32& width, U32& height, U32& bpp) {
    width = 800;
    height = 600;
    bpp = 32;
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        width = screen->screenWidth();
        height = screen->screenHeight();
        bpp = screen->screenBpp();
    }
}

// The slot pointer is valid only while the table is locked, so the shared pointer is copied out
// before the lock goes. The caller's copy then keeps the object alive even if another thread
// removes the id straight afterwards. An unknown id gives an empty pointer.
template <typename T>
std::shared_ptr<T> lookUp(std::recursive_mutex& mutex, BHashTable<U32, std::shared_ptr<T>>& table, U32 id) {
    std::scoped_lock lock(mutex);
    auto* slot = table.get_slot(id);
    return slot ? slot->value : nullptr;
}

}  // namespace

// The atom table has to be set up before the two internAtom calls below. The default visual is the
// first visual of the first depth. With no depths, or no visuals for that depth, it stays empty,
// and getRoot passes it on to the root window as it is.
XServer::XServer() {
    initAtoms();
    initDepths();
    initVisuals();
    if (!depths.empty()) {
        std::vector<std::shared_ptr<Visual>> first = getVisualsOfDepth(depths.front());
        if (!first.empty()) {
            defaultVisual = first.front();
        }
    }
    xinputExtensionAtom = internAtom(BString::copy("XInputExtension"), false);
    glxAtom = internAtom(BString::copy("GLX"), false);
}

XServer::~XServer() {
    // Parents and children hold each other: the tree is taken apart so that its windows go.
    std::vector<std::shared_ptr<XWindow>> all;
    {
        // The windows are copied out so that releaseLinks runs without windowsMutex. The copies
        // also keep each window alive until the whole loop is done, however many links have
        // already been cut.
        std::scoped_lock lock(windowsMutex);
        for (auto& slot : windows) {
            all.push_back(slot.value);
        }
    }
    for (const std::shared_ptr<XWindow>& window : all) {
        window->releaseLinks();
    }
}

XServer* XServer::getServer(bool onlyIfExists) {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object, so the usual call takes no lock.
    XServer* current = server.load(std::memory_order_acquire);
    if (current || onlyIfExists) {
        return current;
    }
    std::scoped_lock lock(creationMutex);
    // Checked again under the lock, since another thread may have created the server while this
    // one waited. Without this, two first callers would each build one.
    current = server.load(std::memory_order_acquire);
    if (!current) {
        current = new XServer();
        server.store(current, std::memory_order_release);
    }
    return current;
}

void XServer::shutdown() {
    std::scoped_lock lock(creationMutex);
    // The pointer is cleared before the delete, so getServer(true) already answers null while the
    // destructor runs. getServer hands out plain pointers that keep nothing alive, so callers must
    // have finished with theirs by now.
    if (XServer* current = server.exchange(nullptr)) {
        delete current;
    }
    // A later server of the same process (tests make several) numbers afresh.
    nextId.store(65536);
    lastDrawTime = 0;
}

U32 XServer::getNextId() {
    // fetch_add returns the value before the addition, hence the + 1: the first call turns 65536
    // into 65537. Being atomic, it needs no lock and can be called under any table's lock.
    return nextId.fetch_add(1) + 1;
}

U32 XServer::getEventTime() {
    return KSystem::getMilliesSinceStart();
}

U32 XServer::inputModifiersFromHost(U32 host) {
    // Swaps the two groups of bits. For example host 0x21, button bit 0 and key bit 5, gives 0x01
    // from the first half and 0x100 from the second, together 0x101.
    return ((host >> 5) & 0x3F) | ((host & 0x1F) << 8);
}

U32 XServer::getInputModifiers() {
    std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput();
    return inputModifiersFromHost(input ? input->getInputModifiers() : 0);
}

std::shared_ptr<XWindow> XServer::getWindow(U32 id) {
    return lookUp(windowsMutex, windows, id);
}

std::shared_ptr<XPixmap> XServer::getPixmap(U32 id) {
    return lookUp(pixmapsMutex, pixmaps, id);
}

std::shared_ptr<XGC> XServer::getGC(U32 id) {
    return lookUp(gcsMutex, gcs, id);
}

std::shared_ptr<XCursor> XServer::getCursor(U32 id) {
    return lookUp(cursorsMutex, cursors, id);
}

std::shared_ptr<XColorMap> XServer::getColorMap(U32 id) {
    return lookUp(colorMapsMutex, colorMaps, id);
}

std::shared_ptr<DisplayData> XServer::getDisplayDataById(U32 id) {
    return lookUp(displaysMutex, displays, id);
}

std::shared_ptr<XDrawable> XServer::getDrawable(U32 id) {
    // Ids come from one counter for all kinds, so an id cannot name both a pixmap and a window,
    // and the order of the two lookups does not change the result.
    if (std::shared_ptr<XPixmap> pixmap = getPixmap(id)) {
        return pixmap;
    }
    return getWindow(id);
}

std::shared_ptr<XWindow> XServer::createNewWindow(U32 displayId, const std::shared_ptr<XWindow>& parent, U32 width,
                                                  U32 height, U32 depth, S32 x, S32 y, U32 windowClass,
                                                  U32 borderWidth, const std::shared_ptr<Visual>& visual) {
    std::shared_ptr<XWindow> window;
    {
        std::scoped_lock lock(windowsMutex);
        window = std::make_shared<XWindow>(displayId, parent, width, height, depth, x, y, windowClass, borderWidth,
                                           visual);
        windows.set(window->id, window);
    }
    // Runs after windowsMutex is released and after registration, so the new window can already be
    // found by its id from inside onCreate.
    window->onCreate();
    return window;
}

U32 XServer::destroyWindow(U32 id) {
    std::shared_ptr<XWindow> window;
    {
        std::scoped_lock lock(windowsMutex);
        auto* slot = windows.get_slot(id);
        if (!slot) {
            return 3;
        }
        window = slot->value;
        // The window is still in the table here, and the mutex is recursive, so onDestroy can look
        // up its own id on this thread. The local reference keeps the object alive after the
        // removal that follows.
        window->onDestroy();
        windows.remove(id);
        ungrabPointerOfWindow(id);
    }
    forgetDestroyedWindow(window);
    return 0;
}

void XServer::collectSubtree(const std::shared_ptr<XWindow>& window, std::vector<std::shared_ptr<XWindow>>& out) {
    // Children come before their parent: for A with children B and C, where B has a child D, the
    // result is D, B, C, A.
    for (const std::shared_ptr<XWindow>& child : window->getChildren()) {
        collectSubtree(child, out);
    }
    out.push_back(window);
}

void XServer::destroyWindowTree(U32 id) {
    std::shared_ptr<XWindow> window = getWindow(id);
    if (!window) {
        return;
    }
    if (window->isMapped()) {
        window->unmapWindow();
    }
    std::vector<std::shared_ptr<XWindow>> doomed;
    // The whole list is gathered before the first window goes, so destruction cannot change a
    // child list that is being walked. A window destroyed meanwhile by another thread just makes
    // destroyWindow return 3, which is ignored.
    collectSubtree(window, doomed);
    for (const std::shared_ptr<XWindow>& each : doomed) {
        destroyWindow(each->id);
    }
}

void XServer::forgetDestroyedWindow(const std::shared_ptr<XWindow>& window) {
    // Fetched before focusMutex is taken: peekRoot locks rootPointerMutex, and both are leaves
    // that must not be nested.
    std::shared_ptr<XWindow> root = peekRoot();
    std::scoped_lock lock(focusMutex);
    if (focusWindow == window) {
        // Revert value 2 passes the focus to the parent, 1 to the root with the PointerRoot flag
        // set, and others to no window. Only the references change here; focusIn and focusOut are
        // not called.
        if (focusRevertTo == REVERT_TO_PARENT) {
            focusWindow = window->getParent();
        } else if (focusRevertTo == REVERT_TO_POINTER_ROOT) {
            focusWindow = root;
            focusPointerRoot = true;
        } else {
            focusWindow = nullptr;
        }
    }
    if (pointerWindow == window) {
        std::shared_ptr<XWindow> parent = window->getParent();
        pointerWindow = parent ? parent : root;
    }
}

std::shared_ptr<XPixmap> XServer::createNewPixmap(U32 width, U32 height, U32 depth,
                                                  const std::shared_ptr<Visual>& visual) {
    std::scoped_lock lock(pixmapsMutex);
    auto pixmap = std::make_shared<XPixmap>(width, height, depth, visual);
    pixmaps.set(pixmap->id, pixmap);
    return pixmap;
}

U32 XServer::removePixmap(U32 id) {
    std::shared_ptr<XPixmap> removed;  // released after the lock
    // Locals are destroyed in reverse order, so the lock, declared second, is released first. If
    // the table held the last other reference, the pixmap's destructor then runs without
    // pixmapsMutex.
    std::scoped_lock lock(pixmapsMutex);
    auto* slot = pixmaps.get_slot(id);
    if (!slot) {
        return 4;
    }
    removed = slot->value;
    pixmaps.remove(id);
    return 0;
}

std::shared_ptr<XGC> XServer::createGC(const std::shared_ptr<XDrawable>& drawable) {
    std::scoped_lock lock(gcsMutex);
    auto gc = std::make_shared<XGC>(drawable);
    gcs.set(gc->id, gc);
    return gc;
}

void XServer::removeGC(U32 id) {
    std::scoped_lock lock(gcsMutex);
    gcs.remove(id);
}

void XServer::addCursor(const std::shared_ptr<XCursor>& cursor) {
    std::scoped_lock lock(cursorsMutex);
    cursors.set(cursor->id, cursor);
}

U32 XServer::createColorMap(const std::shared_ptr<Visual>&, U32) {
    std::scoped_lock lock(colorMapsMutex);
    auto colorMap = std::make_shared<XColorMap>();
    colorMaps.set(colorMap->id, colorMap);
    return colorMap->id;
}

std::shared_ptr<XColorMap> XServer::getDefaultColorMap() {
    std::scoped_lock lock(colorMapsMutex);
    // Made on first request and entered in the table too, so getColorMap finds it by id like a map
    // from createColorMap.
    if (!defaultColorMap) {
        defaultColorMap = std::make_shared<XColorMap>();
        colorMaps.set(defaultColorMap->id, defaultColorMap);
    }
    return defaultColorMap;
}

std::shared_ptr<XWindow> XServer::peekRoot() {
    std::scoped_lock lock(rootPointerMutex);
    return root;
}

std::shared_ptr<XWindow> XServer::getRoot() {
    if (std::shared_ptr<XWindow> existing = peekRoot()) {
        return existing;
    }
    // Two connections opened at once share one root.
    std::scoped_lock creation(rootMutex);
    // Checked again because another thread may have finished the root while this one waited for
    // rootMutex.
    if (std::shared_ptr<XWindow> existing = peekRoot()) {
        return existing;
    }
    U32 width, height, bpp;
    hostScreenSize(width, height, bpp);
    std::shared_ptr<XWindow> window =
        createNewWindow(0, nullptr, width, height, bpp, 0, 0, X_InputOutput, 0, defaultVisual);
    // Four 32-bit values: x, y, width and height. For an 800 by 600 screen they are 0, 0, 800,
    // 600, and the length passed is 16 bytes. changeScreen writes the same property, so the two
    // must keep the same layout.
    const U32 workArea[4] = {0, 0, width, height};
    window->setProperty(internAtom(BString::copy("_GTK_WORKAREAS_D0"), false), ATOM_CARDINAL, 32, sizeof(workArea),
                        reinterpret_cast<const U8*>(workArea));
    window->setMappedQuietly();
    std::shared_ptr<XColorMap> colorMap = getDefaultColorMap();
    window->setColorMap(colorMap);
    auto cursor = std::make_shared<XCursor>(ROOT_CURSOR_SHAPE);
    addCursor(cursor);
    window->setCursor(cursor);
    {
        std::scoped_lock lock(focusMutex);
        pointerWindow = window;
    }
    {
        // Published only once the property, colormap and cursor are in place, so other threads
        // never get a half-prepared root from peekRoot. It must still come before initClipboard,
        // so that a getRoot call made from there returns at the first check instead of building a
        // second root.
        std::scoped_lock lock(rootPointerMutex);
        root = window;
    }
    initClipboard();
    return window;
}

void XServer::iterateMasks(U32 windowId, U32 mask, bool input2,
                           const std::function<void(const std::shared_ptr<DisplayData>&)>& fn) {
    std::vector<U32> ids;
    {
        std::scoped_lock lock(displaysMutex);
        ids.reserve(displays.size());
        for (auto& slot : displays) {
            ids.push_back(slot.key);
        }
    }
    // Each display is looked up again: one closed meanwhile is skipped.
    for (U32 id : ids) {
        std::shared_ptr<DisplayData> display = getDisplayDataById(id);
        // One shared bit is enough: a display mask of 0x6 matches a mask of 0x4, while a mask of 0
        // matches no display.
        if (display && ((input2 ? display->getInput2Mask(windowId) : display->getEventMask(windowId)) & mask)) {
            fn(display);
        }
    }
}

void XServer::iterateEventMask(U32 windowId, U32 mask,
                               const std::function<void(const std::shared_ptr<DisplayData>&)>& fn) {
    iterateMasks(windowId, mask, false, fn);
}

void XServer::iterateInput2Mask(U32 windowId, U32 mask,
                                const std::function<void(const std::shared_ptr<DisplayData>&)>& fn) {
    iterateMasks(windowId, mask, true, fn);
}

void XServer::draw(bool force) {
    std::shared_ptr<XWindow> rootWindow = peekRoot();
    // A cheap test without the lock; it is repeated under drawMutex because another thread may
    // have claimed the redraw in between.
    if (!redraw.load() || !rootWindow) {
        return;
    }
    {
        std::scoped_lock lock(drawMutex);
        if (!redraw.load()) {
            return;
        }
        U32 now = KSystem::getMilliesSinceStart();
        // After a pass at 100 ms, a call at 115 is turned away and one at 116 draws. The flag
        // stays set on this return, so a later call picks the change up. The unsigned difference
        // also holds across wraparound: from 0xFFFFFFFA to 0x0A is 16. Forcing skips this limit,
        // but not the redraw test above.
        if (!force && now - lastDrawTime <= 15) {
            return;
        }
        lastDrawTime = now;
        // Cleared before drawing, not after: a change made during the pass sets it again and gets
        // a pass of its own, where a later clear would lose it.
        redraw.store(false);
    }
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    if (!screen || !screen->canBltToScreen()) {
        return;
    }
    std::shared_ptr<KNativeInput> input = screen->getInput();
    if (!input) {
        return;
    }
    // The lambda captures locals by reference, which is valid only because runOnUiThread does not
    // return until the lambda has run.
    input->runOnUiThread([&screen, &rootWindow]() {
        screen->clear();
        rootWindow->iterateMappedChildrenBackToFront(
            [](const std::shared_ptr<XWindow>& child) {
                // InputOnly windows receive input but have no picture of their own, so they are
                // passed over.
                if (child->getWindowClass() == X_InputOutput) {
                    child->draw();
                }
                return true;
            },
            true);
        screen->present();
    });
}

void XServer::changeScreen(U32 width, U32 height) {
    KNativeSystem::changeScreenSize(width, height);
    // The host screen is resized first, so a root created by this very call already reads the new
    // size.
    std::shared_ptr<XWindow> rootWindow = getRoot();
    rootWindow->moveResize(0, 0, width, height);
    const U32 workArea[4] = {0, 0, width, height};
    rootWindow->setProperty(internAtom(BString::copy("_GTK_WORKAREAS_D0"), false), ATOM_CARDINAL, 32,
                            sizeof(workArea), reinterpret_cast<const U8*>(workArea));
}

U32 XServer::getNextQuark() {
    std::scoped_lock lock(quarkMutex);
    // Incremented before it is returned, so the first quark is 1 and not 0.
    return ++quarkCounter;
}

std::shared_ptr<XWindow> XServer::getFocusWindow() {
    std::scoped_lock lock(focusMutex);
    return focusWindow;
}

bool XServer::isFocusPointerRoot() {
    std::scoped_lock lock(focusMutex);
    return focusPointerRoot;
}

U32 XServer::getFocusRevertTo() {
    std::scoped_lock lock(focusMutex);
    return focusRevertTo;
}

std::shared_ptr<XWindow> XServer::getPointerWindow() {
    std::scoped_lock lock(focusMutex);
    return pointerWindow;
}

std::shared_ptr<XWindow> XServer::getClipboardWindow() {
    std::scoped_lock lock(focusMutex);
    return clipboardWindow;
}

U32 XServer::setInputFocus(const std::shared_ptr<DisplayData>&, U32 focus, U32 revertTo, U32) {
    // Resolved before focusMutex is taken, since getRoot and getWindow take locks that must lie
    // outside that leaf.
    std::shared_ptr<XWindow> next = focus == 1 ? getRoot() : focus ? getWindow(focus) : nullptr;
    std::shared_ptr<XWindow> previous;
    {
        std::scoped_lock lock(focusMutex);
        focusRevertTo = revertTo;
        focusPointerRoot = focus == 1;
        // The revert value and PointerRoot flag are already updated here. Going from the root's
        // own id to 1, for instance, changes only the flag and sends no focus events.
        if (next == focusWindow) {
            return 0;
        }
        previous = focusWindow;
        focusWindow = next;
    }
    // Told outside the focus lock: delivery takes the display and queue locks.
    if (previous) {
        previous->focusOut();
    }
    if (next) {
        next->focusIn();
    }
    return 0;
}
