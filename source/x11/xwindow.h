#ifndef ZEMBREL_X11_XWINDOW_H
#define ZEMBREL_X11_XWINDOW_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/bhashtable.h"
#include "util/types.h"
#include "x11/xdrawable.h"
#include "x11/xevent.h"
#include "x11/xproperties.h"
#include "x11/xrecords.h"

class DisplayData;
class KThread;
class XColorMap;
class XCursor;

constexpr U32 X_InputOutput = 1;
constexpr U32 X_InputOnly = 2;

// A server-side X window: an XDrawable with a parent, children in stacking order, attributes, a
// map state and properties. Windows are only held by shared references (the server's table
// owns them); a parent holds its children and each child its parent; an owner holds its
// transient windows, which hold their owner weakly.
//
// Locks: childrenMutex guards children, stacking and transients; walks hold it while their
// callback runs, so a descending walk holds the locks of the path from the top, parent before
// child. propertiesMutex serialises every property operation with its PropertyNotify delivery
// and listener calls. Map state, geometry, attributes, the parent and transient-for references
// are written by the guest thread that changes them; the geometry words and the map state are
// atomics so the main thread's passes read whole values.
class XWindow : public XDrawable, public std::enable_shared_from_this<XWindow> {
public:
    XWindow(U32 displayId, const std::shared_ptr<XWindow>& parent, U32 width, U32 height, U32 depth, S32 x, S32 y,
            U32 windowClass, U32 borderWidth, const std::shared_ptr<Visual>& visual);
    ~XWindow() override;

    void setDirty() override;

    // Life cycle (called by the server).
    void onCreate();
    void onDestroy();

    // Tree.
    void addToParent();
    void removeFromParent();
    std::shared_ptr<XWindow> previousSibling();
    // fn(child) for the mapped children, bottom to top (front to back: top to bottom); with
    // withTransients, transient children are skipped in place and this window's transients come
    // after (before) them. fn returns false to stop the walk.
    void iterateMappedChildrenBackToFront(const std::function<bool(const std::shared_ptr<XWindow>&)>& fn,
                                          bool withTransients);
    void iterateMappedChildrenFrontToBack(const std::function<bool(const std::shared_ptr<XWindow>&)>& fn,
                                          bool withTransients);
    // The children in stacking order, bottom first.
    std::vector<std::shared_ptr<XWindow>> getChildren();

    // Map state.
    U32 mapWindow();
    U32 unmapWindow();
    bool isMapped() const { return mapState.load() == 1; }
    bool isThisAndAncestorsMapped();

    // Geometry.
    U32 configure(U32 valueMask, const XWindowChanges& changes);
    U32 moveResize(S32 x, S32 y, U32 width, U32 height);
    void configureNotify();
    U32 reparentWindow(const std::shared_ptr<XWindow>& newParent, S32 x, S32 y);
    S32 getX() const { return x.load(); }
    S32 getY() const { return y.load(); }
    U32 getBorderWidth() const { return borderWidth.load(); }

    // Attributes: 0, or 10 (BadAccess) when another connection holds a redirect or button
    // selection on the window.
    U32 setAttributes(const std::shared_ptr<DisplayData>& display, const XSetWindowAttributes* attributes,
                      U32 valueMask);

    // Transient windows.
    U32 WM_TRANSIENT_FOR();
    void setTransient(U32 ownerId);
    bool isTransient();

    // Coordinates (screen <-> this window) and lookup.
    void windowToScreen(S32& x, S32& y);
    void screenToWindow(S32& x, S32& y);
    std::shared_ptr<XWindow> getWindowFromPoint(S32 x, S32 y);
    void getAncestorTree(std::vector<std::shared_ptr<XWindow>>& list);
    std::shared_ptr<XWindow> getLeastCommonAncestor(const std::shared_ptr<XWindow>& other);
    std::shared_ptr<XCursor> getCursor();
    bool doesThisOrAncestorHaveFocus();

    // Events: each builder queues one event on the connection (exposeNofity then goes on to the
    // mapped InputOutput children's exposure listeners). x and y of pointer events are screen
    // coordinates.
    void exposeNofity(const std::shared_ptr<DisplayData>& display, S32 x, S32 y, U32 width, U32 height, U32 count);
    void motionNotify(const std::shared_ptr<DisplayData>& display, S32 x, S32 y);
    void buttonNotify(const std::shared_ptr<DisplayData>& display, U32 button, S32 x, S32 y, bool pressed);
    void keyNotify(const std::shared_ptr<DisplayData>& display, U32 keycode, S32 x, S32 y, bool pressed);
    void crossingNotify(const std::shared_ptr<DisplayData>& display, bool entered, S32 x, S32 y, U32 mode, U32 detail);
    void focusNotify(const std::shared_ptr<DisplayData>& display, bool in, U32 mode, U32 detail);
    void input2Notify(const std::shared_ptr<DisplayData>& display, S32 x, S32 y);
    // Delivery to this window's listeners; true when some connection took the event.
    bool mouseMoveScreenCoords(S32 x, S32 y);
    bool mouseButtonScreenCoords(U32 button, S32 x, S32 y, bool pressed);
    bool keyScreenCoords(U32 keycode, S32 x, S32 y, bool pressed);
    void focusIn();
    void focusOut();

    // Properties.
    std::shared_ptr<const XProperty> getProperty(U32 atom);
    void setProperty(U32 atom, U32 type, U32 format, U32 length, const U8* data);
    void setProperty(U32 atom, U32 type, U32 format, U32 length, U32 address);
    void setTextProperty(KThread* thread, const XTextProperty& property, U32 atom);
    void deleteProperty(U32 atom);
    // Applies a _NET_WM_STATE client message: 0, or 2 (BadValue) for an action other than add
    // and remove on a window that has the property.
    U32 handleNetWmStatePropertyEvent(const XEvent& event);
    void addPropertyListener(std::function<void(U32 atom)> listener);

    // Puts the window and its viewable descendants on the host screen (main thread).
    void draw();
    // The colormap id (high half) and palette version the window was last drawn with; the
    // drawing pass's own (main thread).
    U64 paletteDrawn = 0;

    std::shared_ptr<XWindow> getParent();
    U32 getWindowClass() const { return windowClass; }

    // Drops the references this window holds to other windows and listeners (the server's end).
    void releaseLinks();

    // Marks the root mapped at its creation, without events.
    void setMappedQuietly() { mapState.store(1); }

    const U32 displayId;
    // The cursor (set by the define-cursor call) and the colormap; guarded by linksMutex.
    std::shared_ptr<XCursor> getOwnCursor();
    void setCursor(const std::shared_ptr<XCursor>& value);
    std::shared_ptr<XColorMap> getColorMap();
    void setColorMap(const std::shared_ptr<XColorMap>& value);
    // The attribute record; guarded by linksMutex.
    XSetWindowAttributes getAttributes();

private:
    // Structure notifications: the parent's substructure listeners (event = parent), then this
    // window's structure listeners (event = this window).
    // The prototype's serial, display and the event field at eventOffset are set per recipient.
    void structureNotify(const std::shared_ptr<XWindow>& parent, const XEvent& prototype, U32 eventOffset);
    void propertyNotify(U32 atom, U32 state);
    void exposeOwnAndChildren();
    // The fields pointer and key events share, for one recipient, from a screen point.
    XKeyEvent pointerEvent(const std::shared_ptr<DisplayData>& display, U32 type, S32 x, S32 y);

    const U32 windowClass;
    std::shared_ptr<XCursor> cursor;       // guarded by linksMutex
    std::shared_ptr<XColorMap> colorMap;   // guarded by linksMutex
    XSetWindowAttributes attributes{};     // guarded by linksMutex

    // The parent and transient-for references are replaced by the thread that reparents or
    // sets the hint and read by any; linksMutex (a leaf) guards both.
    std::mutex linksMutex;
    std::shared_ptr<XWindow> parent;
    std::weak_ptr<XWindow> transientFor;
    std::atomic<S32> x;
    std::atomic<S32> y;
    std::atomic<U32> borderWidth;
    std::atomic<U8> mapState{0};

    std::recursive_mutex propertiesMutex;
    XProperties properties;
    std::vector<std::function<void(U32 atom)>> propertyListeners;  // guarded by propertiesMutex

    std::recursive_mutex childrenMutex;
    BHashTable<U32, std::shared_ptr<XWindow>> children;  // guarded by childrenMutex
    std::vector<std::shared_ptr<XWindow>> stacking;      // guarded by childrenMutex, bottom first
    std::vector<std::shared_ptr<XWindow>> transients;    // guarded by childrenMutex
};

#endif
