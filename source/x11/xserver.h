#ifndef ZEMBREL_X11_XSERVER_H
#define ZEMBREL_X11_XSERVER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/platform.h"
#include "platform/sdl/knativescreen.h"
#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/types.h"
#include "x11/guestheldlock.h"
#include "x11/xrecords.h"

class DisplayData;
class KMemory;
class KThread;
class XColorMap;
class XCursor;
class XDrawable;
class XGC;
class XPixmap;
class XWindow;

// The one emulated X server. There is no wire protocol: guest threads call it through the
// INT 0x9B gate, and every resource lives here on the host, known to the guest by its 32-bit id.
//
// Lock order, outermost first (a lock is only ever taken while holding locks above it):
//   1. The guest-held locks (GuestHeldLock): serverGrabLock, each connection's display lock and
//      event lock. A gate call takes one only on entry, holding nothing else, and nothing in the
//      server ever waits for one otherwise: event producers never take a connection's event lock
//      (its queue has a leaf mutex of its own), so a guest that keeps its queue locked across
//      calls holds up nobody but its own threads.
//   2. rootMutex (the root's first creation).
//   3. windowsMutex: destroyWindow holds it while the window's onDestroy runs (and takes
//      pointerGrabMutex inside it to end a grab of that window).
//   4. The windows' children locks, ancestor before descendant, then a window's property lock;
//      a window never takes another window's property lock while holding its own.
//   5. displaysMutex, held only for table access (recipient walks copy the ids and call out
//      without it).
//   6. Leaves: a connection's queue, mask and context mutexes; the pixmap, GC, cursor,
//      colormap, visual, atom, quark and draw mutexes; a drawable's pixel lock.
//   7. Kernel locks taken by the leaves: a process's address space (event serials), a socket's
//      condition (wake-up bytes).
// The screen pass runs on the main thread through the host input's runOnUiThread while its
// caller waits holding none of these; the pass itself takes children and pixel locks only.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The server; with onlyIfExists false it is created on first use.
    static XServer* getServer(bool onlyIfExists);
    // Destroys the server at the end of the run.
    static void shutdown();
    // Resource ids: one counter for every kind, first id 65537, never reused.
    static U32 getNextId();
    // Milliseconds since the emulator started, for event records.
    static U32 getEventTime();
    // The X state word: host key modifiers in bits 0-5, mouse buttons in bits 8-12.
    static U32 getInputModifiers();
    // The host input's modifier word (buttons in bits 0-4, keys in 5-10) turned into the X word.
    static U32 inputModifiersFromHost(U32 host);

    // Resource tables; each lookup holds its table's lock for its own duration only.
    std::shared_ptr<XWindow> getWindow(U32 id);
    std::shared_ptr<XPixmap> getPixmap(U32 id);
    std::shared_ptr<XGC> getGC(U32 id);
    std::shared_ptr<XCursor> getCursor(U32 id);
    std::shared_ptr<XColorMap> getColorMap(U32 id);
    std::shared_ptr<DisplayData> getDisplayDataById(U32 id);
    // A pixmap, else a window, with that id.
    std::shared_ptr<XDrawable> getDrawable(U32 id);
    std::shared_ptr<Visual> getVisual(U32 id);

    // Creates, registers and announces a window (displayId 0: one of the server's own).
    std::shared_ptr<XWindow> createNewWindow(U32 displayId, const std::shared_ptr<XWindow>& parent, U32 width,
                                             U32 height, U32 depth, S32 x, S32 y, U32 windowClass, U32 borderWidth,
                                             const std::shared_ptr<Visual>& visual);
    // 3 (BadWindow) for an unknown id, else 0.
    U32 destroyWindow(U32 id);
    // Destroys the window and every window below it, deepest first, after unmapping it: what
    // happens to a client's windows when the client goes.
    void destroyWindowTree(U32 id);
    std::shared_ptr<XPixmap> createNewPixmap(U32 width, U32 height, U32 depth, const std::shared_ptr<Visual>& visual);
    // 4 (BadPixmap) for an unknown id, else 0.
    U32 removePixmap(U32 id);
    std::shared_ptr<XGC> createGC(const std::shared_ptr<XDrawable>& drawable);
    void removeGC(U32 id);
    void addCursor(const std::shared_ptr<XCursor>& cursor);
    U32 createColorMap(const std::shared_ptr<Visual>& visual, U32 alloc);
    std::shared_ptr<XColorMap> getDefaultColorMap();
    // The root window, created on first use.
    std::shared_ptr<XWindow> getRoot();
    // The root when it exists, without creating it.
    std::shared_ptr<XWindow> peekRoot();

    // fn(display) for every connection whose event mask (XInput2 mask) for the window shares a
    // bit with mask, in display-table order, called without the table's lock.
    void iterateEventMask(U32 windowId, U32 mask, const std::function<void(const std::shared_ptr<DisplayData>&)>& fn);
    void iterateInput2Mask(U32 windowId, U32 mask, const std::function<void(const std::shared_ptr<DisplayData>&)>& fn);

    // Redraws the host screen from the window tree when something changed: at most once per
    // 16 ms unless forced.
    void draw(bool force);
    void setRedraw() { redraw.store(true); }
    bool needsRedraw() const { return redraw.load(); }
    // Resizes the host screen and the root.
    void changeScreen(U32 width, U32 height);
    U32 getNextQuark();

    // Connections (displaydata.cpp).
    // A new connection of the thread's process: the guest address of its Display record.
    U32 openDisplay(KThread* thread);
    U32 closeDisplay(KThread* thread, const std::shared_ptr<DisplayData>& display);
    // The screen block of a new connection: Screen, then the visuals, then the depths.
    U32 createScreen(KThread* thread, U32 displayAddress);
    // The connection whose id the guest Display record at address holds (offset 176), read
    // through the caller's memory; empty when the id names no connection or a connection of
    // another process, which a process may not use.
    std::shared_ptr<DisplayData> getDisplayDataByAddressOfDisplay(KThread* thread, U32 address);
    // What a process leaves when it ends: its connections, and their windows with everything
    // below them.
    void processExit(U32 pid);

    // Atoms (xatoms.cpp).
    void initAtoms();
    // The atom of name; a new one unless onlyIfExists (then 0 when there is none).
    U32 internAtom(const BString& name, bool onlyIfExists);
    // True and the name when the atom exists.
    bool getAtom(U32 id, BString& name);

    // Visuals (xvisuals.cpp).
    // The host pixel formats, index 0 unused; tests replace the source.
    static std::vector<tagPixelFormat> hostPixelFormats();
    inline static std::function<std::vector<tagPixelFormat>()> pixelFormatSource;
    void initDepths();
    void initVisuals();
    std::shared_ptr<Visual> addVisual(U32 red, U32 green, U32 blue, U32 depth, U32 bitsPerRgb, U32 pixelFormatIndex);
    const std::vector<U32>& getDepths() const { return depths; }
    // The visuals of a depth in creation order; empty for a depth without any.
    std::vector<std::shared_ptr<Visual>> getVisualsOfDepth(U32 depth);

    // The server's side of the map and unmap calls: the window's own operation plus the
    // pointer's bookkeeping.
    U32 mapWindow(const std::shared_ptr<DisplayData>& display, const std::shared_ptr<XWindow>& window);
    U32 unmapWindow(const std::shared_ptr<DisplayData>& display, const std::shared_ptr<XWindow>& window);

    // Focus (the input calls set it). A focus or pointer window that is destroyed is replaced.
    std::shared_ptr<XWindow> getFocusWindow();
    bool isFocusPointerRoot();
    U32 getFocusRevertTo();
    std::shared_ptr<XWindow> getPointerWindow();
    // Changes the focus: FocusOut for the old window and FocusIn for the new one when it
    // changes. focus is a window id, 0 (None) or 1 (PointerRoot).
    U32 setInputFocus(const std::shared_ptr<DisplayData>& display, U32 focus, U32 revertTo, U32 time);
    // The InputOnly window through which the server reads the CLIPBOARD selection; empty until
    // the clipboard bridge makes it.
    std::shared_ptr<XWindow> getClipboardWindow();

    // Host input, on the main thread, in screen coordinates (xinput.cpp): routed to the grab,
    // the window under the pointer or the focus window, with crossing events as the pointer
    // window changes.
    void mouseMove(S32 x, S32 y, bool relative);
    void mouseButton(U32 button, S32 x, S32 y, bool pressed);
    void key(U32 keycode, bool pressed);
    // The pointer grab of the grab calls: 0 (GrabSuccess); ungrabbing without a grab does
    // nothing. confineTo may be empty.
    U32 grabPointer(const std::shared_ptr<DisplayData>& display, const std::shared_ptr<XWindow>& window,
                    const std::shared_ptr<XWindow>& confineTo, U32 eventMask, U32 time);
    U32 ungrabPointer(U32 time);
    // Ends the grab when it belongs to that connection (closing) or that window (destroying).
    void ungrabPointerOfDisplay(U32 displayId);
    void ungrabPointerOfWindow(U32 windowId);
    bool isPointerGrabbed();
    // Refreshes the host cursor when window is the pointer window.
    void updateCursor(const std::shared_ptr<XWindow>& window);
    // Leave and Enter events from one pointer window to another, with the mode (NotifyNormal 0,
    // NotifyGrab 1, NotifyUngrab 2).
    void pointerMoved(const std::shared_ptr<XWindow>& from, const std::shared_ptr<XWindow>& to, S32 x, S32 y,
                      U32 mode);
    // What the host screen needs of a cursor.
    static XCursorInfo hostCursor(const XCursor& cursor);

    // The clipboard bridge (xclipboard.cpp): the clipboard window and the host focus handlers;
    // run once by getRoot.
    void initClipboard();
    // The host focus handlers of the bridge (main thread).
    void clipboardFocusLost();
    void clipboardFocusGained();
    // Asks the selection owner's connection to convert a selection for the requestor.
    static void queueSelectionRequest(const std::shared_ptr<DisplayData>& display, U32 owner, U32 requestor,
                                      U32 selection, U32 target, U32 property);
    // The host clipboard's text, remembered as the last seen (the convert-selection call).
    BString hostClipboardText();

    // The atoms interned for the two extensions at construction (201 and 202 on a new server).
    U32 xinputOpcode() const { return xinputExtensionAtom; }
    U32 glxOpcode() const { return glxAtom; }

    // The server grab of the grab-server calls.
    GuestHeldLock serverGrabLock{"XServer::serverGrab"};
    std::atomic<bool> serverGrabbed{false};

    // The CLIPBOARD owner, a plain word as the selection calls use it.
    std::atomic<U32> selectionOwner{0};

private:
    void iterateMasks(U32 windowId, U32 mask, bool input2,
                      const std::function<void(const std::shared_ptr<DisplayData>&)>& fn);
    void setPointerWindow(const std::shared_ptr<XWindow>& window);
    // After a map or unmap: crossing events to what now lies under the pointer.
    void pointerWindowFollowsPointer();
    void setHostCursorOf(const std::shared_ptr<XWindow>& window);
    // The grab window and connection while both exist; false (after ending the grab) when one
    // has gone, or when there is no grab.
    bool activeGrab(std::shared_ptr<XWindow>& window, std::shared_ptr<DisplayData>& display, U32& eventMask);
    // The clipboard window's property listener.
    void clipboardPropertyChanged(U32 atom);

    // The pointer grab; guarded by pointerGrabMutex (taken inside windowsMutex by destroyWindow,
    // never the other way round; events are delivered after it is released).
    std::recursive_mutex pointerGrabMutex;
    bool grabActive = false;
    U32 grabWindowId = 0;
    U32 grabConfineToId = 0;
    U32 grabDisplayId = 0;
    U32 grabEventMask = 0;
    U32 grabTime = 0;

    // The last text seen on the host clipboard; main thread only (the focus handlers and the
    // convert-selection call, which takes clipboardMutex).
    std::mutex clipboardMutex;
    BString lastHostClipboardText;  // guarded by clipboardMutex

    // A destroyed window leaves no trace in the focus and pointer references.
    void forgetDestroyedWindow(const std::shared_ptr<XWindow>& window);
    void collectSubtree(const std::shared_ptr<XWindow>& window, std::vector<std::shared_ptr<XWindow>>& out);

    // Focus and pointer state; guarded by focusMutex (a leaf).
    std::mutex focusMutex;
    std::shared_ptr<XWindow> focusWindow;
    bool focusPointerRoot = false;
    U32 focusRevertTo = 0;
    std::shared_ptr<XWindow> pointerWindow;
    std::shared_ptr<XWindow> clipboardWindow;

    std::shared_ptr<Visual> defaultVisual;

    // Set whenever the screen changed; cleared by the pass that draws it.
    std::atomic<bool> redraw{false};

    std::recursive_mutex rootMutex;
    std::shared_ptr<XWindow> root;  // guarded by rootPointerMutex (a leaf); set once
    std::mutex rootPointerMutex;

    U32 xinputExtensionAtom = 0;
    U32 glxAtom = 0;

    // Atoms; guarded by atomsMutex.
    std::recursive_mutex atomsMutex;
    BHashTable<U32, BString> atomNames;
    BHashTable<BString, U32> atomIds;
    U32 lastAtom = 0;

    std::recursive_mutex quarkMutex;
    U32 quarkCounter = 0;  // guarded by quarkMutex

    // Resource tables, each guarded by its own lock.
    std::recursive_mutex windowsMutex;
    BHashTable<U32, std::shared_ptr<XWindow>> windows;
    std::recursive_mutex pixmapsMutex;
    BHashTable<U32, std::shared_ptr<XPixmap>> pixmaps;
    std::recursive_mutex gcsMutex;
    BHashTable<U32, std::shared_ptr<XGC>> gcs;
    std::recursive_mutex displaysMutex;
    BHashTable<U32, std::shared_ptr<DisplayData>> displays;
    std::recursive_mutex cursorsMutex;
    BHashTable<U32, std::shared_ptr<XCursor>> cursors;
    std::recursive_mutex colorMapsMutex;
    BHashTable<U32, std::shared_ptr<XColorMap>> colorMaps;
    std::shared_ptr<XColorMap> defaultColorMap;  // guarded by colorMapsMutex

    // Visuals: filled at construction, read-only afterwards.
    BHashTable<U32, std::shared_ptr<Visual>> visualsById;
    BHashTable<U32, std::shared_ptr<std::vector<std::shared_ptr<Visual>>>> visualsByDepth;
    std::vector<U32> depths;

    inline static std::atomic<XServer*> server{nullptr};
    inline static std::atomic<U32> nextId{65536};
    inline static std::recursive_mutex creationMutex;
    // Guard the draw pass's rate limit only.
    inline static std::recursive_mutex drawMutex;
    inline static U32 lastDrawTime = 0;
};

#endif
