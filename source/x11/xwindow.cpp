// The window tree: construction and destruction, parent and child links, stacking, transient
// windows, mapping, configuring, reparenting, attributes, coordinates and hit testing.

#include "x11/xwindow.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "platform/knativesystem.h"
#include "util/log.h"
#include "x11/displaydata.h"
#include "x11/xcolormap.h"
#include "x11/xevent.h"
#include "x11/xserver.h"

namespace {

// Keeps the server's window tree consistent and tells clients and the host when it changes.
// Creation links a window into its parent's child table and stacking list, and destruction unlinks
// it. Mapping, configuring and reparenting update the window's own state first, then queue
// structure events, exposures and host window calls. Child lists are changed under the parent's
// childrenMutex, while parent, cursor, colormap and attribute reads go through the short
// linksMutex. Upward walks over getParent supply viewability, coordinates, the inherited cursor
// and the focus test; hit testing walks downward through the mapped children.
constexpr U32 ATOM_WINDOW = 33;
constexpr U32 ATOM_WM_TRANSIENT_FOR = 68;
// The X protocol predefines atoms up to 68. This one lies beyond them, so it must agree with the
// id the server gives WM_STATE.
constexpr U32 ATOM_WM_STATE = 105;
constexpr U32 NORMAL_STATE = 1;
constexpr U32 WITHDRAWN_STATE = 0;

// CW bits of XWindowChanges and XSetWindowAttributes.
constexpr U32 CW_X = 0x1;
constexpr U32 CW_Y = 0x2;
constexpr U32 CW_WIDTH = 0x4;
constexpr U32 CW_HEIGHT = 0x8;
constexpr U32 CW_BORDER_WIDTH = 0x10;
// The one bit configure() refuses: a request that carries it ends in kpanic.
constexpr U32 CW_SIBLING = 0x20;
constexpr U32 CW_STACK_MODE = 0x40;
// From here the bits belong to XSetWindowAttributes, a separate mask in which the low bits have
// other meanings (0x1 is the background pixmap, not x). The two sets must not be mixed in one
// value mask.
constexpr U32 CW_EVENT_MASK = 0x800;
constexpr U32 CW_COLORMAP = 0x2000;

// Selections only one connection may hold on a window.
constexpr U32 EXCLUSIVE_MASKS = X_SubstructureRedirectMask | X_ResizeRedirectMask | X_ButtonPressMask;

// The result is used without a null test, so the server must exist before a method that calls this
// runs. setDirty asks with true instead and does test it.
XServer* server() {
    return XServer::getServer(false);
}

}  // namespace

// Copies what a child inherits but does not join the parent's lists. addToParent needs
// shared_from_this, which works only once a shared_ptr owns the object, so linking waits for
// onCreate.
XWindow::XWindow(U32 displayId, const std::shared_ptr<XWindow>& parent, U32 width, U32 height, U32 depth, S32 x,
                 S32 y, U32 windowClass, U32 borderWidth, const std::shared_ptr<Visual>& visual)
    : XDrawable(width, height, depth, visual, true, false),
      displayId(displayId),
      windowClass(windowClass),
      parent(parent),
      x(x),
      y(y),
      borderWidth(borderWidth) {
    attributes.win_gravity = 1;  // NorthWestGravity
    attributes.backing_planes = 0xFFFFFFFF;
    if (parent) {
        // A snapshot: a later change of the parent's border pixmap or colormap does not reach this
        // window.
        XSetWindowAttributes inherited = parent->getAttributes();
        attributes.border_pixmap = inherited.border_pixmap;
        attributes.colormap = inherited.colormap;
        colorMap = parent->getColorMap();
    }
}

XWindow::~XWindow() = default;

void XWindow::setDirty() {
    // The exchange lets one caller through per clean-to-dirty change. Further calls return here
    // until the flag is cleared, so a burst of changes asks for one redraw.
    if (isDirty.exchange(true)) {
        return;
    }
    if (XServer* current = XServer::getServer(true)) {
        current->setRedraw();
    }
}

// Parent and child hold each other by shared references, a cycle that would keep both alive for
// ever; this breaks it from either side.
void XWindow::releaseLinks() {
    // Moved out under the locks, released after them.
    std::shared_ptr<XWindow> oldParent;
    std::vector<std::shared_ptr<XWindow>> oldStacking, oldTransients;
    BHashTable<U32, std::shared_ptr<XWindow>> oldChildren;
    std::vector<std::function<void(U32 atom)>> oldListeners;
    {
        std::scoped_lock lock(childrenMutex);
        std::swap(oldStacking, stacking);
        std::swap(oldTransients, transients);
        std::swap(oldChildren, children);
    }
    {
        std::scoped_lock lock(propertiesMutex);
        std::swap(oldListeners, propertyListeners);
    }
    // Declared after the old containers, so it unlocks before they are destroyed. Destructors of
    // released windows and listeners then run with none of this window's locks held.
    std::scoped_lock lock(linksMutex);
    std::swap(oldParent, parent);
    transientFor.reset();
}

// Returns a counted reference, so the parent stays alive for the caller even if another thread
// reparents this window meanwhile.
std::shared_ptr<XWindow> XWindow::getParent() {
    std::scoped_lock lock(linksMutex);
    return parent;
}

// Does not look at ancestors; getCursor does the inheriting.
std::shared_ptr<XCursor> XWindow::getOwnCursor() {
    std::scoped_lock lock(linksMutex);
    return cursor;
}

void XWindow::setCursor(const std::shared_ptr<XCursor>& value) {
    std::scoped_lock lock(linksMutex);
    cursor = value;
}

std::shared_ptr<XColorMap> XWindow::getColorMap() {
    std::scoped_lock lock(linksMutex);
    return colorMap;
}

void XWindow::setColorMap(const std::shared_ptr<XColorMap>& value) {
    std::scoped_lock lock(linksMutex);
    colorMap = value;
    // The id in the record and the object change under one lock, so a reader of the attributes
    // never meets a half-made change. Null gives id 0.
    attributes.colormap = value ? value->id : 0;
}

XSetWindowAttributes XWindow::getAttributes() {
    std::scoped_lock lock(linksMutex);
    return attributes;
}

// A window without a parent, such as the root, is neither linked nor announced.
void XWindow::onCreate() {
    std::shared_ptr<XWindow> owner = getParent();
    if (!owner) {
        return;
    }
    addToParent();
    // The parent's substructure listeners only; override_redirect is always reported as 0.
    XCreateWindowEvent body{};
    body.head.type = X_CreateNotify;
    body.parent = owner->id;
    body.window = id;
    body.x = getX();
    body.y = getY();
    body.width = static_cast<S32>(getWidth());
    body.height = static_cast<S32>(getHeight());
    body.border_width = static_cast<S32>(getBorderWidth());
    XEvent prototype = XEvent::from(body);
    server()->iterateEventMask(owner->id, X_SubstructureNotifyMask, [&](const std::shared_ptr<DisplayData>& display) {
        // Copied for each recipient because the serial and display address differ per connection.
        XEvent event = prototype;
        event.set(XEvent::SERIAL, display->getNextEventSerial());
        event.set(XEvent::DISPLAY, display->displayAddress);
        display->putEvent(event, false);
    });
}

void XWindow::onDestroy() {
    // The owner is found through the property's id. Without this step its transients list would go
    // on holding the destroyed window.
    if (std::shared_ptr<XWindow> owner = server()->getWindow(WM_TRANSIENT_FOR())) {
        std::scoped_lock lock(owner->childrenMutex);
        std::erase_if(owner->transients, [this](const std::shared_ptr<XWindow>& w) { return w.get() == this; });
    }
    // Taken before unlinking and kept to the end, because the notification still needs the parent
    // after the window has left its lists.
    std::shared_ptr<XWindow> owner = getParent();
    if (!owner) {
        return;
    }
    removeFromParent();
    XDestroyWindowEvent body{};
    body.head.type = X_DestroyNotify;
    body.window = id;
    structureNotify(owner, XEvent::from(body), offsetof(XDestroyWindowEvent, event));
}

// Adds the window on top of the stack. Table and stacking list change under one lock, so they hold
// the same windows. Calling it twice would put the window into the stacking list twice.
void XWindow::addToParent() {
    std::shared_ptr<XWindow> owner = getParent();
    if (!owner) {
        return;
    }
    std::scoped_lock lock(owner->childrenMutex);
    owner->children.set(id, shared_from_this());
    owner->stacking.push_back(shared_from_this());
}

void XWindow::removeFromParent() {
    std::shared_ptr<XWindow> owner = getParent();
    if (!owner) {
        return;
    }
    // Keeps the window alive while both lists drop it, so its destructor cannot run under the
    // parent's lock.
    std::shared_ptr<XWindow> self;  // released after the lock
    std::scoped_lock lock(owner->childrenMutex);
    if (auto* slot = owner->children.get_slot(id)) {
        self = slot->value;
    }
    // The parent reference itself stays set; reparentWindow replaces it afterwards.
    owner->children.remove(id);
    std::erase_if(owner->stacking, [this](const std::shared_ptr<XWindow>& w) { return w.get() == this; });
}

// The sibling directly below in the stack, or null for the bottom one. With stacking ids 5, 9, 12,
// window 12 gets 9 and window 5 gets null.
std::shared_ptr<XWindow> XWindow::previousSibling() {
    std::shared_ptr<XWindow> owner = getParent();
    if (!owner) {
        return nullptr;
    }
    std::scoped_lock lock(owner->childrenMutex);
    for (size_t i = 0; i < owner->stacking.size(); i++) {
        if (owner->stacking[i]->id == id) {
            return i ? owner->stacking[i - 1] : nullptr;
        }
    }
    return nullptr;
}

// Returns a copy, so the caller can walk it without the lock and while the tree changes.
std::vector<std::shared_ptr<XWindow>> XWindow::getChildren() {
    std::scoped_lock lock(childrenMutex);
    return stacking;
}

void XWindow::iterateMappedChildrenBackToFront(const std::function<bool(const std::shared_ptr<XWindow>&)>& fn,
                                               bool withTransients) {
    std::scoped_lock lock(childrenMutex);
    // Copies: fn may change the lists (a walk that maps or raises).
    std::vector<std::shared_ptr<XWindow>> order = stacking;
    for (const std::shared_ptr<XWindow>& child : order) {
        // A transient whose owner is viewable is left to the owner's own walk, which keeps it
        // above the owner's children. While the owner is not viewable, isTransient is false and
        // the window appears at its normal place here.
        if (!child->isMapped() || (withTransients && child->isTransient())) {
            continue;
        }
        if (!fn(child)) {
            return;
        }
    }
    if (withTransients) {
        std::vector<std::shared_ptr<XWindow>> owned = transients;
        for (const std::shared_ptr<XWindow>& transient : owned) {
            if (transient->isMapped() && !fn(transient)) {
                return;
            }
        }
    }
}

void XWindow::iterateMappedChildrenFrontToBack(const std::function<bool(const std::shared_ptr<XWindow>&)>& fn,
                                               bool withTransients) {
    std::scoped_lock lock(childrenMutex);
    // Mirrors the back-to-front walk exactly: transients come last there, so they come first here,
    // in reverse order. Painting and hit testing would disagree about what is on top if one order
    // changed alone.
    if (withTransients) {
        std::vector<std::shared_ptr<XWindow>> owned = transients;
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
            if ((*it)->isMapped() && !fn(*it)) {
                return;
            }
        }
    }
    std::vector<std::shared_ptr<XWindow>> order = stacking;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (!(*it)->isMapped() || (withTransients && (*it)->isTransient())) {
            continue;
        }
        if (!fn(*it)) {
            return;
        }
    }
}

U32 XWindow::mapWindow() {
    // Mapping a mapped window does nothing, so no second MapNotify or exposure is sent.
    if (mapState.load() == 1) {
        return 0;
    }
    // Set before the property change and the events, so listeners they reach already see the
    // window as mapped.
    mapState.store(1);
    setDirty();
    const U32 state[2] = {NORMAL_STATE, 0};
    // The length counts bytes: two 32-bit words make 8. The second word is the icon window, 0 for
    // none.
    setProperty(ATOM_WM_STATE, ATOM_WM_STATE, 32, sizeof(state), reinterpret_cast<const U8*>(state));
    XMapEvent body{};
    body.head.type = X_MapNotify;
    body.window = id;
    body.override_redirect = static_cast<S32>(getAttributes().override_redirect);
    structureNotify(getParent(), XEvent::from(body), offsetof(XMapEvent, event));
    if (getAttributes().backing_store) {
        kwarn("XWindow::mapWindow backing_store was expected to be NotUseful");
    }
    // An InputOnly window has no pixels, so it gets no exposure.
    if (windowClass == X_InputOutput) {
        exposeOwnAndChildren();
    }
    // The host window is shown only when the whole chain up to the root is mapped; a child mapped
    // under an unmapped parent stays hidden on the host.
    if (isThisAndAncestorsMapped()) {
        KNativeSystem::showWindow(this, true);
    }
    return 0;
}

U32 XWindow::unmapWindow() {
    if (mapState.load() != 1) {
        return 0;
    }
    // Must be read before mapState is cleared, since the check includes this window and would then
    // be false every time.
    bool wasViewable = isThisAndAncestorsMapped();
    mapState.store(0);
    const U32 state[2] = {WITHDRAWN_STATE, 0};
    setProperty(ATOM_WM_STATE, ATOM_WM_STATE, 32, sizeof(state), reinterpret_cast<const U8*>(state));
    std::shared_ptr<XWindow> owner = getParent();
    if (owner) {
        setDirty();
    }
    XUnmapEvent body{};
    body.head.type = X_UnmapNotify;
    body.window = id;
    structureNotify(owner, XEvent::from(body), offsetof(XUnmapEvent, event));
    // The area this window covered becomes visible again, so the parent is asked to repaint, along
    // with its children.
    if (windowClass == X_InputOutput && owner) {
        owner->exposeOwnAndChildren();
    }
    if (wasViewable) {
        KNativeSystem::showWindow(this, false);
    }
    return 0;
}

// Sends the full window area with count 0, which tells the client that no further exposure of this
// series follows. exposeNofity carries it on to the children.
void XWindow::exposeOwnAndChildren() {
    U32 width = getWidth();
    U32 height = getHeight();
    server()->iterateEventMask(id, X_ExposureMask, [&](const std::shared_ptr<DisplayData>& display) {
        exposeNofity(display, 0, 0, width, height, 0);
    });
}

// This is X's "viewable". The root counts too, so it must have been marked mapped through
// setMappedQuietly for any window to pass.
bool XWindow::isThisAndAncestorsMapped() {
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        if (!w->isMapped()) {
            return false;
        }
    }
    return true;
}

U32 XWindow::configure(U32 valueMask, const XWindowChanges& changes) {
    // Starts from the current size, so a request that gives only a width keeps the height.
    U32 newWidth = getWidth();
    U32 newHeight = getHeight();
    // Xlib carries sizes as 16-bit request fields.
    if (valueMask & CW_X) {
        // Truncation wraps as it would on the wire: 70000 becomes 70000 - 65536 = 4464.
        x.store(static_cast<S16>(changes.x));
    }
    if (valueMask & CW_Y) {
        y.store(static_cast<S16>(changes.y));
    }
    if (valueMask & CW_WIDTH) {
        newWidth = static_cast<U16>(changes.width);
    }
    if (valueMask & CW_HEIGHT) {
        newHeight = static_cast<U16>(changes.height);
    }
    if (valueMask & CW_BORDER_WIDTH) {
        borderWidth.store(static_cast<U16>(changes.border_width));
    }
    // A border width or stacking change alone does not count, and so does not reach the host
    // window.
    bool geometryGiven = valueMask & (CW_X | CW_Y | CW_WIDTH | CW_HEIGHT);
    if (valueMask & CW_SIBLING) {
        kpanic("XReconfigureWMWindow CWSibling not handled");
    }
    if (valueMask & CW_STACK_MODE) {
        if (std::shared_ptr<XWindow> owner = getParent()) {
            // Every stacking request raises: stack_mode is not consulted.
            std::scoped_lock lock(owner->childrenMutex);
            auto it = std::find_if(owner->stacking.begin(), owner->stacking.end(),
                                   [this](const std::shared_ptr<XWindow>& w) { return w.get() == this; });
            // A window already on top is left alone. Otherwise it moves to the end: raising A in
            // A, B, C gives B, C, A.
            if (it != owner->stacking.end() && it + 1 != owner->stacking.end()) {
                // The copy is needed because erase shifts the later elements down and invalidates
                // the iterator.
                std::shared_ptr<XWindow> self = *it;
                owner->stacking.erase(it);
                owner->stacking.push_back(self);
            }
        }
    }
    if (geometryGiven) {
        if (newWidth != getWidth() || newHeight != getHeight()) {
            setSize(newWidth, newHeight);
        }
        KNativeSystem::moveWindow(this);
    }
    // Sent even if no value changed. It comes after the restacking and after that lock is
    // released, so the sibling it reports is the new one.
    configureNotify();
    if (windowClass == X_InputOutput && isMapped()) {
        exposeOwnAndChildren();
    }
    return 0;
}

// Unlike configure, takes the values unnarrowed, leaves the stacking alone, and sends no event if
// position and size are already as asked.
U32 XWindow::moveResize(S32 newX, S32 newY, U32 newWidth, U32 newHeight) {
    if (newX == getX() && newY == getY() && newWidth == getWidth() && newHeight == getHeight()) {
        return 0;
    }
    x.store(newX);
    y.store(newY);
    if (newWidth != getWidth() || newHeight != getHeight()) {
        setSize(newWidth, newHeight);
    }
    KNativeSystem::moveWindow(this);
    configureNotify();
    return 0;
}

void XWindow::configureNotify() {
    std::shared_ptr<XWindow> below = previousSibling();
    // X reports in "above" the sibling this window sits directly on top of; 0 means it is at the
    // bottom.
    U32 above = below ? below->id : 0;
    XConfigureEvent body{};
    body.head.type = X_ConfigureNotify;
    body.window = id;
    body.x = getX();
    body.y = getY();
    body.width = static_cast<S32>(getWidth());
    body.height = static_cast<S32>(getHeight());
    body.border_width = static_cast<S32>(getBorderWidth());
    body.above = above;
    body.override_redirect = static_cast<S32>(getAttributes().override_redirect);
    structureNotify(getParent(), XEvent::from(body), offsetof(XConfigureEvent, event));
}

// Returns 0, or 8 (BadMatch) with nothing changed. On success the window lands on top of the new
// parent's stack, even if that is the parent it had.
U32 XWindow::reparentWindow(const std::shared_ptr<XWindow>& newParent, S32 newX, S32 newY) {
    if (newParent->windowClass == X_InputOnly && windowClass != X_InputOnly) {
        return 8;
    }
    // The root stays the root, and no window goes below itself: the tree walks need a tree.
    if (!getParent()) {
        return 8;
    }
    for (std::shared_ptr<XWindow> w = newParent; w; w = w->getParent()) {
        if (w.get() == this) {
            return 8;
        }
    }
    bool wasMapped = isMapped();
    // Unmapped while still under the old parent, so the old parent is the one exposed and
    // viewability is judged on the old chain. mapWindow below then repeats this for the new place.
    if (wasMapped) {
        unmapWindow();
    }
    // Has to run before the parent is replaced, because it finds the lists to clean through
    // getParent.
    removeFromParent();
    {
        // The scope ends before addToParent, whose getParent takes the same non-recursive mutex
        // and would deadlock.
        std::scoped_lock lock(linksMutex);
        parent = newParent;
    }
    x.store(newX);
    y.store(newY);
    addToParent();
    XReparentEvent body{};
    body.head.type = X_ReparentNotify;
    body.window = id;
    body.parent = newParent->id;
    body.x = newX;
    body.y = newY;
    body.override_redirect = static_cast<S32>(getAttributes().override_redirect);
    structureNotify(newParent, XEvent::from(body), offsetof(XReparentEvent, event));
    if (wasMapped) {
        mapWindow();
    }
    return 0;
}

U32 XWindow::setAttributes(const std::shared_ptr<DisplayData>& display, const XSetWindowAttributes* source,
                           U32 valueMask) {
    if (valueMask & CW_EVENT_MASK) {
        U32 mask = source->event_mask;
        if (mask & EXCLUSIVE_MASKS) {
            bool taken = false;
            server()->iterateEventMask(id, EXCLUSIVE_MASKS, [&](const std::shared_ptr<DisplayData>& holder) {
                // A connection may replace its own selection; only another connection's hold
                // refuses the request. The refusal comes before any attribute is touched.
                if (holder->id != display->id) {
                    taken = true;
                }
            });
            if (taken) {
                return 10;
            }
        }
        // Event selections are kept per connection, so this leaves the masks of other clients on
        // the window as they are.
        display->setEventMask(id, mask);
    }
    // Looked up before linksMutex is taken: that mutex is a leaf, and no call into the server may
    // be made under it.
    std::shared_ptr<XColorMap> newColorMap;
    if (valueMask & CW_COLORMAP) {
        newColorMap = server()->getColorMap(source->colormap);
    }
    std::scoped_lock lock(linksMutex);
    if (valueMask & CW_COLORMAP) {
        colorMap = newColorMap;
    }
    attributes.copyWithMask(*source, valueMask);
    return 0;
}

// Reads the hint from the property on each call. A missing property and one shorter than 4 bytes
// both give 0, no owner.
U32 XWindow::WM_TRANSIENT_FOR() {
    std::shared_ptr<const XProperty> property = getProperty(ATOM_WM_TRANSIENT_FOR);
    if (!property || property->length() < 4) {
        return 0;
    }
    U32 owner;
    // Copied bytewise, since the property data is a byte buffer with no promised alignment for a
    // U32.
    std::memcpy(&owner, property->data.data(), 4);
    return owner;
}

// Moves the window between owners. Going from owner 0x20 to 0x30 removes it from the list of 0x20,
// writes 0x30 into the property and appends it to the list of 0x30. An ownerId of 0 writes 0 and
// leaves it without an owner.
void XWindow::setTransient(U32 ownerId) {
    U32 old = WM_TRANSIENT_FOR();
    // Also keeps the window from being entered twice in the same owner's list.
    if (ownerId == old) {
        return;
    }
    if (std::shared_ptr<XWindow> previous = server()->getWindow(old)) {
        std::scoped_lock lock(previous->childrenMutex);
        std::erase_if(previous->transients, [this](const std::shared_ptr<XWindow>& w) { return w.get() == this; });
    }
    setProperty(ATOM_WM_TRANSIENT_FOR, ATOM_WINDOW, 32, 4, reinterpret_cast<const U8*>(&ownerId));
    std::shared_ptr<XWindow> owner = ownerId ? server()->getWindow(ownerId) : nullptr;
    if (owner) {
        std::scoped_lock lock(owner->childrenMutex);
        owner->transients.push_back(shared_from_this());
    }
    std::scoped_lock lock(linksMutex);
    // Held weakly, as the owner's list already holds this window strongly; a null owner clears the
    // link.
    transientFor = owner;
}

// True only while the owner exists and is viewable, so the answer can change without any call on
// this window.
bool XWindow::isTransient() {
    std::shared_ptr<XWindow> owner;
    {
        // Released before the walk below, which locks linksMutex of each window it passes. If the
        // owner lies beneath this window, the walk comes back here and would deadlock.
        std::scoped_lock lock(linksMutex);
        owner = transientFor.lock();
    }
    return owner && owner->isThisAndAncestorsMapped();
}

// Adds the offsets of this window and its ancestors, the root's included. Point (1, 1) in a window
// at (5, 7), inside a parent at (100, 50) under a root at (0, 0), becomes (106, 58).
void XWindow::windowToScreen(S32& px, S32& py) {
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        px += w->getX();
        py += w->getY();
    }
}

// The exact inverse of windowToScreen: with the same windows, (106, 58) becomes (1, 1).
void XWindow::screenToWindow(S32& px, S32& py) {
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        px -= w->getX();
        py -= w->getY();
    }
}

namespace {

// One hit test: each window is searched once, so transient relations that loop end.
std::shared_ptr<XWindow> windowFromPoint(const std::shared_ptr<XWindow>& window, S32 x, S32 y,
                                         std::unordered_set<U32>& visited) {
    visited.insert(window->id);
    std::shared_ptr<XWindow> result;
    window->iterateMappedChildrenFrontToBack(
        [&](const std::shared_ptr<XWindow>& child) {
            if (visited.count(child->id)) {
                return true;
            }
            S32 px = x;
            S32 py = y;
            // A child's position is relative to its own parent. For a transient that need not be
            // the window being walked, so the point is converted through the child's parent.
            if (std::shared_ptr<XWindow> childParent = child->getParent()) {
                childParent->screenToWindow(px, py);
            }
            // The right and bottom edges are exclusive: a child at x 10 with width 20 holds 10 to
            // 29.
            bool inside = child->getX() <= px && px < child->getX() + static_cast<S32>(child->getWidth()) &&
                          child->getY() <= py && py < child->getY() + static_cast<S32>(child->getHeight());
            // Searched even when the point is outside the child, because a transient found below
            // it need not lie within its rectangle. The result is never null, so it can be queried
            // directly.
            std::shared_ptr<XWindow> sub = windowFromPoint(child, x, y, visited);
            if (inside || sub->isTransient()) {
                result = sub;
                return false;
            }
            if (child->isTransient()) {
                result = child;
                return false;
            }
            return true;
        },
        true);
    // Falls back to the window itself without testing the point against its bounds.
    return result ? result : window;
}

}  // namespace

// Takes screen coordinates. Starting at the root, a point that meets no child gives the root.
std::shared_ptr<XWindow> XWindow::getWindowFromPoint(S32 px, S32 py) {
    std::unordered_set<U32> visited;
    return windowFromPoint(shared_from_this(), px, py, visited);
}

// Appends this window first and the root last; getLeastCommonAncestor relies on that order. The
// list is not cleared.
void XWindow::getAncestorTree(std::vector<std::shared_ptr<XWindow>>& list) {
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        list.push_back(w);
    }
}

// A window counts as its own ancestor, so a window and its grandchild give the window. The three
// early tests answer the direct cases without building lists.
std::shared_ptr<XWindow> XWindow::getLeastCommonAncestor(const std::shared_ptr<XWindow>& other) {
    std::shared_ptr<XWindow> otherParent = other->getParent();
    if (otherParent && otherParent->id == id) {
        return shared_from_this();
    }
    std::shared_ptr<XWindow> ownParent = getParent();
    if (ownParent && ownParent->id == other->id) {
        return other;
    }
    if (other->id == id) {
        return other;
    }
    std::vector<std::shared_ptr<XWindow>> mine;
    std::vector<std::shared_ptr<XWindow>> theirs;
    getAncestorTree(mine);
    other->getAncestorTree(theirs);
    // Both lists run from the window upward, so the first match is the nearest. With 3 under 2
    // under root 1, and 4 under 1, the lists 3, 2, 1 and 4, 1 meet at 1.
    for (const std::shared_ptr<XWindow>& candidate : mine) {
        for (const std::shared_ptr<XWindow>& their : theirs) {
            if (candidate->id == their->id) {
                return candidate;
            }
        }
    }
    // Reached when the chains share no window, as when one of them has been cut from the tree.
    return server()->getRoot();
}

// The nearest cursor wins, starting with the window's own. Null means that no window up to the
// root has one set.
std::shared_ptr<XCursor> XWindow::getCursor() {
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        if (std::shared_ptr<XCursor> own = w->getOwnCursor()) {
            return own;
        }
    }
    return nullptr;
}

// Looks upward from this window, so it is true for the focus window and everything beneath it, but
// not for the focus window's ancestors.
bool XWindow::doesThisOrAncestorHaveFocus() {
    std::shared_ptr<XWindow> focus = server()->getFocusWindow();
    if (!focus) {
        return false;
    }
    for (std::shared_ptr<XWindow> w = shared_from_this(); w; w = w->getParent()) {
        if (w->id == focus->id) {
            return true;
        }
    }
    return false;
}
