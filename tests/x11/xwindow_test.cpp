// The window tree: creation, mapping, configuring, reparenting, attributes, transient windows,
// hit testing and coordinates, destruction, and the events each sends, in order.

#include <cstddef>

#include "x11fixture.h"

namespace {

// 68 is the last of X's predefined atoms. 105 lies beyond them, so it must agree with the number
// this server gives to WM_STATE.
constexpr U32 ATOM_WM_STATE = 105;
constexpr U32 ATOM_WM_TRANSIENT_FOR = 68;

// Gives each test one open connection and the root's id, plus helpers that turn expected events
// into the same text that describe() makes of received ones. A test can then compare a whole
// drained queue, order included, in one line.
class Windows : public X11Test {
protected:
    // The order matters: the base class sets up first, then the connection opens, and only then is
    // client.root copied.
    void SetUp() override {
        X11Test::SetUp();
        client.open();
        root = client.root;
    }
    std::string id(U32 window) { return std::to_string(window); }
    // For structure events the first id is the window the event was delivered through and the
    // second the window it is about. MapNotify(root,w) is therefore the parent's copy and
    // MapNotify(w,w) the window's own. For PropertyNotify the second number is the atom.
    std::string event(const char* type, U32 a, U32 b) { return std::string(type) + "(" + id(a) + "," + id(b) + ")"; }
    std::string event(const char* type, U32 a) { return std::string(type) + "(" + id(a) + ")"; }
    // A failed ASSERT returns from this helper only; the test that called it goes on with its next
    // line.
    void select(U32 window, U32 mask) { ASSERT_EQ(client.call(15, {client.display, window, mask}), 0u); }
    // A missing property and an empty one both come back as an empty vector. The length is in
    // bytes, so a tail shorter than 4 bytes is dropped.
    std::vector<U32> propertyWords(U32 window, U32 atom) {
        std::shared_ptr<const XProperty> property = this->window(window)->getProperty(atom);
        if (!property) {
            return {};
        }
        std::vector<U32> words(property->length() / 4);
        if (!words.empty()) {
            std::memcpy(words.data(), property->data.data(), 4 * words.size());
        }
        return words;
    }
    // The call takes a guest address, so the record is first copied into the client's memory at
    // offset 0x1000. Only the fields named in the mask are meant to be applied; the rest of the
    // record may hold leftovers from an earlier step.
    U32 configure(U32 window, U32 mask, const XWindowChanges& changes) {
        U32 record = client.at(0x1000);
        client.memory->memcpy(record, &changes, sizeof(changes));
        return client.call(13, {client.display, window, mask, record});
    }

    GuestClient client{10, 11};
    U32 root = 0;
};

TEST_F(Windows, CreationCopiesWhatTheParentGivesAndAnnouncesTheWindowToItsParent) {
    select(root, X_SubstructureNotifyMask);
    // getNextId itself uses up an id, so the window should get the one right after it. The
    // equality below fails if creation takes more than one id before the window's own.
    U32 next = XServer::getNextId() + 1;
    // visual 0 and class 0 take the parent's.
    U32 w = client.call(7, {client.display, root, 5, 6, 30, 40, 2, 24, 0, 0, 0, 0});
    EXPECT_EQ(w, next);
    std::shared_ptr<XWindow> created = window(w);
    EXPECT_EQ(created->visual, window(root)->visual);
    // Class 0 asks for the parent's class, and what gets stored is the resolved value 1,
    // InputOutput, not the 0 that was passed.
    EXPECT_EQ(created->getWindowClass(), 1u);
    EXPECT_EQ(created->getParent(), window(root));
    EXPECT_EQ(created->getAttributes().win_gravity, 1u);
    EXPECT_EQ(created->getAttributes().backing_planes, 0xFFFFFFFFu);
    EXPECT_EQ(created->getColorMap(), window(root)->getColorMap()) << "the parent's colormap";
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 1u);
    XCreateWindowEvent notify;
    // Events arrive as raw bytes, so they are copied into a typed record rather than read through
    // a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&notify, events[0].bytes, sizeof(notify));
    EXPECT_EQ(notify.head.type, static_cast<S32>(X_CreateNotify));
    EXPECT_EQ(notify.head.send_event, 0);
    EXPECT_EQ(notify.head.display, client.display);
    EXPECT_EQ(notify.parent, root);
    EXPECT_EQ(notify.window, w);
    EXPECT_EQ(std::make_tuple(notify.x, notify.y, notify.width, notify.height, notify.border_width),
              std::make_tuple(5, 6, 30, 40, 2));

    // This call takes one id, and the number after it must still be free once the creation has
    // failed. If the parent were checked after the id was taken, the comparison below would be off
    // by one.
    U32 unused = XServer::getNextId() + 1;
    EXPECT_EQ(client.call(7, {client.display, 0x7FFFFFF, 0, 0, 1, 1, 0, 24, 1, 0, 0, 0}), 3u);
    EXPECT_EQ(XServer::getNextId(), unused) << "an unknown parent takes no id";
}

TEST_F(Windows, OverrideRedirectShowsInMapNotifyButNotInCreateNotify) {
    select(root, X_SubstructureNotifyMask);
    U32 attributes = client.at(0x100);
    XSetWindowAttributes record{};
    record.override_redirect = 1;
    client.memory->memcpy(attributes, &record, sizeof(record));
    // 0x200 selects override_redirect alone from the record. The value 1 is passed with the
    // creation itself, yet CreateNotify carries 0 and the first event to show 1 is MapNotify.
    U32 w = client.call(7, {client.display, root, 0, 0, 10, 10, 0, 24, 1, 0, 0x200, attributes});
    client.call(22, {client.display, w});
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(describe(events), (std::vector<std::string>{event("CreateNotify", root, w), event("MapNotify", root, w)}));
    EXPECT_EQ(events[0].get(offsetof(XCreateWindowEvent, override_redirect)), 0u);
    EXPECT_EQ(events[1].get(offsetof(XMapEvent, override_redirect)), 1u);
}

TEST_F(Windows, MappingSendsStructureThenExposeAndWritesWmState) {
    U32 w = client.createWindow(root, 0, 0, 50, 50);
    U32 child = client.createWindow(w, 1, 1, 10, 10);
    U32 hidden = client.createWindow(w, 1, 1, 10, 10, 2);
    // Both children are mapped while their parent is not. They come into view only when w is
    // mapped, and that is when the child's Expose has to be sent.
    client.call(22, {client.display, child});
    client.call(22, {client.display, hidden});
    // Selected only after the children are mapped, and followed by a drain, so the queue starts
    // empty and holds just what mapping w causes.
    select(root, X_SubstructureNotifyMask);
    select(w, X_StructureNotifyMask | X_ExposureMask | X_PropertyChangeMask);
    select(child, X_ExposureMask);
    client.drain();

    EXPECT_EQ(client.call(22, {client.display, w}), 0u);
    // The order is fixed: the property is written first, then the parent's listener hears of the
    // map, then the window's own, and Expose goes from the window down to its mapped children. The
    // InputOnly child adds nothing.
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("PropertyNotify", w, ATOM_WM_STATE), event("MapNotify", root, w),
                                        event("MapNotify", w, w), event("Expose", w), event("Expose", child)}));
    // The words are the state and the icon window: 1 is NormalState, with no icon. Unmapping below
    // writes 0, WithdrawnState, into the same property and does not delete it.
    EXPECT_EQ(propertyWords(w, ATOM_WM_STATE), (std::vector<U32>{1, 0}));
    EXPECT_EQ(client.call(22, {client.display, w}), 0u);
    EXPECT_TRUE(client.drain().empty()) << "mapping a mapped window sends nothing";

    EXPECT_EQ(client.call(23, {client.display, w}), 0u);
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("PropertyNotify", w, ATOM_WM_STATE), event("UnmapNotify", root, w),
                                        event("UnmapNotify", w, w)}));
    EXPECT_EQ(propertyWords(w, ATOM_WM_STATE), (std::vector<U32>{0, 0}));
    EXPECT_EQ(client.call(23, {client.display, w}), 0u);
    EXPECT_TRUE(client.drain().empty()) << "unmapping an unmapped window sends nothing";
}

TEST_F(Windows, AnInputOnlyWindowMapsWithoutExpose) {
    U32 w = client.createWindow(root, 0, 0, 50, 50, 2);
    // Exposure is selected too, so its absence from the queue comes from the window's class and
    // not from a missing selection.
    select(w, X_StructureNotifyMask | X_ExposureMask);
    client.call(22, {client.display, w});
    EXPECT_EQ(describe(client.drain()), (std::vector<std::string>{event("MapNotify", w, w)}));
}

TEST_F(Windows, ExposeReachesChildrenOncePerParentListener) {
    GuestClient second(20, 21);
    second.open();
    U32 w = client.createWindow(root, 0, 0, 50, 50);
    U32 child = client.createWindow(w, 0, 0, 10, 10);
    U32 inputOnly = client.createWindow(w, 0, 0, 10, 10, 2);
    U32 belowInputOnly = client.createWindow(inputOnly, 0, 0, 5, 5);
    // These are mapped while w is still unmapped and before anything is selected, so the events
    // checked below come from mapping w alone.
    for (U32 each : {child, inputOnly, belowInputOnly}) {
        client.call(22, {client.display, each});
    }
    select(w, X_ExposureMask);
    select(child, X_ExposureMask);
    select(belowInputOnly, X_ExposureMask);
    // A second listener on w doubles the child's Expose. The children are visited once for each
    // recipient on w, so 2 recipients times 1 listener on the child make 2 events, both for the
    // first client. The second client did not select on the child and sees only w's.
    second.call(15, {second.display, w, X_ExposureMask});
    client.call(22, {client.display, w});
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("Expose", w), event("Expose", child), event("Expose", child)}))
        << "one child Expose per recipient of the parent's; nothing below an InputOnly child";
    EXPECT_EQ(describe(second.drain()), (std::vector<std::string>{event("Expose", w)}));
}

TEST_F(Windows, UnmapExposesTheParentAndItsMappedChildren) {
    U32 w = client.createWindow(root, 0, 0, 50, 50);
    U32 a = client.createWindow(w, 0, 0, 10, 10);
    U32 b = client.createWindow(w, 20, 0, 10, 10);
    for (U32 each : {w, a, b}) {
        client.call(22, {client.display, each});
    }
    select(w, X_ExposureMask);
    select(a, X_ExposureMask);
    client.drain();
    client.call(23, {client.display, b});
    std::vector<XEvent> events = client.drain();
    // The child a does not overlap b, yet it is exposed as well: every mapped child is told, not
    // just those that b covered.
    ASSERT_EQ(describe(events), (std::vector<std::string>{event("Expose", w), event("Expose", a)}));
    XExposeEvent expose;
    std::memcpy(&expose, events[0].bytes, sizeof(expose));
    // The whole parent is exposed, 50 by 50, and not just the 10 by 10 area at (20,0) that b gave
    // up. A count of 0 says that no further Expose belongs to the series.
    EXPECT_EQ(std::make_tuple(expose.x, expose.y, expose.width, expose.height, expose.count),
              std::make_tuple(0, 0, 50, 50, 0));
}

TEST_F(Windows, ConfigureAlwaysNotifiesAndRaisesOnAnyStackMode) {
    U32 bottom = client.createWindow(root, 0, 0, 10, 10);
    U32 top = client.createWindow(root, 0, 0, 10, 10);
    client.call(22, {client.display, bottom});
    select(bottom, X_StructureNotifyMask | X_ExposureMask);
    select(top, X_StructureNotifyMask);
    client.drain();

    XWindowChanges changes{};
    changes.border_width = 3;
    // 0x10 selects the border width. Even a change that neither moves nor resizes the window
    // brings both a ConfigureNotify and an Expose.
    EXPECT_EQ(configure(bottom, 0x10, changes), 0u);
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(describe(events), (std::vector<std::string>{event("ConfigureNotify", bottom, bottom), event("Expose", bottom)}));
    EXPECT_EQ(events[0].get(offsetof(XConfigureEvent, border_width)), 3u);
    EXPECT_EQ(events[0].get(offsetof(XConfigureEvent, above)), 0u) << "the bottom-most has none below";

    changes.stack_mode = 1;  // Below: still raised
    EXPECT_EQ(configure(bottom, 0x40, changes), 0u);
    events = client.drain();
    ASSERT_FALSE(events.empty());
    // The field named above holds the sibling directly beneath the window. It was 0 while bottom
    // lay lowest; after the raise it is top, even though top was never mapped.
    EXPECT_EQ(events[0].get(offsetof(XConfigureEvent, above)), top) << "now above the other";
    // The children are kept from the lowest to the top-most, so back() is the window in front.
    EXPECT_EQ(window(root)->getChildren().back()->id, bottom);
    EXPECT_EQ(configure(bottom, 0x40, changes), 0u);
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("ConfigureNotify", bottom, bottom), event("Expose", bottom)}))
        << "the top-most stays and still notifies";
    EXPECT_EQ(window(root)->getChildren().back()->id, bottom);

    // Marks the old buffer, so that the check after the resize can tell a fresh buffer from a kept
    // one.
    window(bottom)->pixels[0] = 7;
    changes.width = 20;
    changes.height = 30;
    // 0x4 and 0x8 select width and height. The stack mode and border width still in the record
    // have no bit set this time.
    EXPECT_EQ(configure(bottom, 0x4 | 0x8, changes), 0u);
    EXPECT_EQ(window(bottom)->getWidth(), 20u);
    EXPECT_EQ(window(bottom)->pixels[0], 0) << "a resize gives a new, cleared buffer";
}

TEST_F(Windows, MoveResizeNotifiesOnlyAChangeAndKeepsPixelsOnAMove) {
    U32 w = client.createWindow(root, 5, 5, 10, 10);
    client.call(22, {client.display, w});
    select(w, X_StructureNotifyMask | X_ExposureMask);
    client.drain();
    // Position and size equal the current ones, so nothing is sent. Configure differs here: it
    // notifies even when nothing has changed.
    EXPECT_EQ(client.call(21, {client.display, w, 5, 5, 10, 10}), 0u);
    EXPECT_TRUE(client.drain().empty());
    window(w)->pixels[4] = 9;
    // Arguments travel as unsigned words, so -3 goes in as 0xFFFFFFFD and has to come back as -3
    // in the signed y field of the event.
    EXPECT_EQ(client.call(21, {client.display, w, 7, static_cast<U32>(-3), 10, 10}), 0u);
    std::vector<XEvent> events = client.drain();
    // No Expose, although it is selected: a move keeps the buffer, so there is nothing to paint
    // again.
    ASSERT_EQ(describe(events), (std::vector<std::string>{event("ConfigureNotify", w, w)}));
    XConfigureEvent notify;
    std::memcpy(&notify, events[0].bytes, sizeof(notify));
    EXPECT_EQ(std::make_tuple(notify.x, notify.y, notify.width, notify.height), std::make_tuple(7, -3, 10, 10));
    EXPECT_EQ(window(w)->pixels[4], 9);
}

TEST_F(Windows, ReparentingAMappedWindowUnmapsMovesAndMapsIt) {
    U32 a = client.createWindow(root, 0, 0, 50, 50);
    U32 b = client.createWindow(root, 60, 0, 50, 50);
    // Gives the new parent a child beforehand. Without it, front() and back() would be the same
    // window, and the test could not tell that w is put on top.
    U32 other = client.createWindow(b, 0, 0, 5, 5);
    U32 w = client.createWindow(a, 0, 0, 10, 10);
    client.call(22, {client.display, w});
    select(a, X_SubstructureNotifyMask);
    select(b, X_SubstructureNotifyMask);
    select(w, X_StructureNotifyMask);
    client.drain();
    EXPECT_EQ(client.call(10, {client.display, w, b, 3, 4}), 0u);
    // The unmap is announced while w still belongs to a, and the map once it belongs to b. The old
    // parent's listener gets the UnmapNotify but no ReparentNotify; that goes to the new parent
    // and to the window.
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("UnmapNotify", a, w), event("UnmapNotify", w, w),
                                        event("ReparentNotify", b, w), event("ReparentNotify", w, w),
                                        event("MapNotify", b, w), event("MapNotify", w, w)}));
    EXPECT_EQ(window(b)->getChildren().back()->id, w) << "the new parent's top-most child";
    EXPECT_NE(window(b)->getChildren().front()->id, w);
    EXPECT_EQ(window(w)->getX(), 3);
    EXPECT_TRUE(window(a)->getChildren().empty());
    (void)other;
}

TEST_F(Windows, ReparentingRefusesInputOnlyParentsAndCycles) {
    U32 inputOnly = client.createWindow(root, 0, 0, 50, 50, 2);
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    U32 child = client.createWindow(w, 0, 0, 5, 5);
    // 8 is BadMatch. The same answer covers an InputOnly parent and each request that would make
    // the tree loop or move the root, while an unknown parent gives 3, BadWindow.
    EXPECT_EQ(client.call(10, {client.display, w, inputOnly, 0, 0}), 8u);
    EXPECT_EQ(client.call(10, {client.display, w, child, 0, 0}), 8u) << "under its own child";
    EXPECT_EQ(client.call(10, {client.display, w, w, 0, 0}), 8u) << "under itself";
    EXPECT_EQ(client.call(10, {client.display, root, w, 0, 0}), 8u) << "the root";
    // The refused calls must leave w where it was. Detaching it before the checks would show up
    // here.
    EXPECT_EQ(window(w)->getParent()->id, root);
    EXPECT_EQ(client.call(10, {client.display, w, 0x7FFFFFF, 0, 0}), 3u);
}

TEST_F(Windows, RedirectAndButtonSelectionsAreHeldByOneConnection) {
    GuestClient second(20, 21);
    second.open();
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    // Sets an event mask through the attribute call, where 0x800 selects event_mask. The record
    // goes into the memory of whichever client is calling, since the address is read on that
    // client's side.
    auto change = [&](GuestClient& who, U32 mask) {
        XSetWindowAttributes record{};
        record.event_mask = mask;
        who.memory->memcpy(who.at(0x100), &record, sizeof(record));
        return who.call(12, {who.display, w, 0x800, who.at(0x100)});
    };
    EXPECT_EQ(change(client, X_SubstructureRedirectMask), 0u);
    // 10 is BadAccess. The two masks share no bit: the first client holds SubstructureRedirect and
    // the second asks for ButtonPress. The three exclusive masks are thus claimed together and not
    // one by one.
    EXPECT_EQ(change(second, X_ButtonPressMask), 10u) << "any of the three keeps the others out";
    // A refused request stores none of its mask.
    EXPECT_EQ(second.connection()->getEventMask(w), 0u);
    EXPECT_EQ(change(second, X_ExposureMask), 0u);
    // The holder may trade SubstructureRedirect for the other two exclusive masks, as its own
    // earlier claim does not count against it.
    EXPECT_EQ(change(client, X_ButtonPressMask | X_ResizeRedirectMask), 0u) << "the holder changes freely";
    EXPECT_EQ(client.connection()->getEventMask(w), X_ButtonPressMask | X_ResizeRedirectMask);
    // The window's attribute holds the mask written last and not the union of all clients: the
    // second connection's ExposureMask is not in it.
    EXPECT_EQ(window(w)->getAttributes().event_mask, X_ButtonPressMask | X_ResizeRedirectMask);
    EXPECT_EQ(client.call(12, {client.display, w, 0x800, 0}), 0u) << "no record, nothing applied";
}

TEST_F(Windows, TransientHintsLinkOwnersAndWriteTheProperty) {
    U32 owner = client.createWindow(root, 0, 0, 100, 100);
    U32 dialog = client.createWindow(root, 200, 200, 10, 10);
    client.call(22, {client.display, owner});
    client.call(22, {client.display, dialog});
    select(dialog, X_PropertyChangeMask);
    client.drain();
    EXPECT_EQ(client.call(102, {client.display, dialog, owner}), 0u);
    // The property holds the owner's id as its single word.
    EXPECT_EQ(propertyWords(dialog, ATOM_WM_TRANSIENT_FOR), (std::vector<U32>{owner}));
    EXPECT_TRUE(window(dialog)->isTransient());
    EXPECT_EQ(describe(client.drain()), (std::vector<std::string>{event("PropertyNotify", dialog, ATOM_WM_TRANSIENT_FOR)}));
    client.call(102, {client.display, dialog, owner});
    EXPECT_TRUE(client.drain().empty()) << "the same owner again changes nothing";

    // The dialog wins the point search even outside both windows, unless something above its
    // owner's branch holds the point.
    EXPECT_EQ(window(root)->getWindowFromPoint(700, 500)->id, dialog);
    // The point lies inside the owner, and the dialog at (200,200) does not contain it, yet the
    // dialog is the answer because it stands in front of its owner.
    EXPECT_EQ(window(root)->getWindowFromPoint(50, 50)->id, dialog);
    // Made after the owner and the dialog, so it lies above both in the root's children, and its
    // 20 by 20 area holds the point (5,5).
    U32 above = client.createWindow(root, 0, 0, 20, 20);
    client.call(22, {client.display, above});
    EXPECT_EQ(window(root)->getWindowFromPoint(5, 5)->id, above);

    client.call(102, {client.display, dialog, 0});
    // Clearing the owner leaves the property in place with the value 0; it is not deleted. The
    // link itself is gone, so the point search falls back to plain geometry.
    EXPECT_EQ(propertyWords(dialog, ATOM_WM_TRANSIENT_FOR), (std::vector<U32>{0}));
    EXPECT_FALSE(window(dialog)->isTransient());
    EXPECT_EQ(window(root)->getWindowFromPoint(700, 500)->id, root);
}

TEST_F(Windows, TransientLoopsEndTheSearchAndTheDraw) {
    U32 a = client.createWindow(root, 0, 0, 10, 10);
    U32 b = client.createWindow(a, 0, 0, 5, 5);
    client.call(22, {client.display, a});
    client.call(22, {client.display, b});
    // b is a child of a, a becomes transient for b, b for a, and at last a for itself. A search or
    // a draw that followed these links without a stop would never return, so simply getting
    // through the next lines is the main result.
    client.call(102, {client.display, a, b});
    client.call(102, {client.display, b, a});
    client.call(102, {client.display, a, a});
    // Asks only for some window, since the test does not settle which one a loop should yield.
    EXPECT_TRUE(window(root)->getWindowFromPoint(1, 1));
    server()->setRedraw();
    // The forced pass ignores the rate limit, so the looped windows are really walked.
    server()->draw(true);
}

TEST_F(Windows, PointSearchAncestorsAndCoordinates) {
    U32 top = client.createWindow(root, 100, 50, 200, 200);
    U32 child = client.createWindow(top, 10, 20, 50, 50);
    U32 sibling = client.createWindow(root, 400, 0, 50, 50);
    U32 cousin = client.createWindow(sibling, 0, 0, 5, 5);
    for (U32 each : {top, child, sibling, cousin}) {
        client.call(22, {client.display, each});
    }
    EXPECT_EQ(window(root)->getWindowFromPoint(700, 500)->id, root);
    // The child starts at 100 + 10, 50 + 20 = (110,70) on the screen, so (115,75) lies at (5,5)
    // inside it, while (150,150) is past its far edge vertically and falls to top.
    EXPECT_EQ(window(root)->getWindowFromPoint(115, 75)->id, child);
    EXPECT_EQ(window(root)->getWindowFromPoint(150, 150)->id, top);
    EXPECT_EQ(window(root)->getWindowFromPoint(100, 50)->id, top) << "the corner is inside";
    // top spans x from 100 up to but not including 100 + 200 = 300.
    EXPECT_EQ(window(root)->getWindowFromPoint(300, 50)->id, root) << "the far edge is outside";

    EXPECT_EQ(window(top)->getLeastCommonAncestor(window(sibling))->id, root);
    EXPECT_EQ(window(child)->getLeastCommonAncestor(window(cousin))->id, root);
    EXPECT_EQ(window(root)->getLeastCommonAncestor(window(child))->id, root);
    // A window counts as its own ancestor, so for a child and its parent the answer is the parent,
    // and for a window with itself it is that window.
    EXPECT_EQ(window(child)->getLeastCommonAncestor(window(top))->id, top);
    EXPECT_EQ(window(child)->getLeastCommonAncestor(window(child))->id, child);

    S32 x = 3, y = 4;
    // Both calls change x and y in place, so the second starts from the first one's result: 3 + 10
    // + 100 = 113 and 4 + 20 + 50 = 74, then back to 3 and 4.
    window(child)->windowToScreen(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(113, 74));
    window(child)->screenToWindow(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(3, 4));

    // TranslateCoordinates: from the child to the root, and the window under the point.
    U32 out = client.at(0x200);
    EXPECT_EQ(client.call(8, {client.display, child, root, 3, 4, out, out + 4, out + 8}), 0u);
    // The third word is the deepest window under the point, here the root's grandchild, and not
    // top, the root's direct child.
    EXPECT_EQ(client.words(out, 3), (std::vector<U32>{113, 74, child}));
    EXPECT_EQ(client.call(8, {client.display, child, child, 3, 4, out, out + 4, out + 8}), 0u);
    EXPECT_EQ(client.words(out, 2), (std::vector<U32>{3, 4}));
    // Known values in the three result words show that the failing call below writes none of them.
    client.putWords(out, {1, 2, 3});
    EXPECT_EQ(client.call(8, {client.display, child, 0x7FFFFFF, 3, 4, out, out + 4, out + 8}), 3u);
    EXPECT_EQ(client.words(out, 3), (std::vector<U32>{1, 2, 3}));
}

TEST_F(Windows, DestroyingNotifiesTheParentAndTheWindowAndLeavesTheChildren) {
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    U32 child = client.createWindow(w, 0, 0, 5, 5);
    select(root, X_SubstructureNotifyMask);
    select(w, X_StructureNotifyMask);
    client.drain();
    EXPECT_EQ(client.call(9, {client.display, w}), 0u);
    // The parent's listener is told first, then the window's own. The window's selections must
    // therefore still be in force when the events are sent, even though its id no longer resolves
    // afterwards.
    EXPECT_EQ(describe(client.drain()),
              (std::vector<std::string>{event("DestroyNotify", root, w), event("DestroyNotify", w, w)}));
    EXPECT_FALSE(window(w));
    EXPECT_TRUE(window(child)) << "children stay reachable by id";
    EXPECT_EQ(client.call(9, {client.display, w}), 3u);
    // Destroying the root reports success and does nothing, unlike an id that is already gone,
    // which gives 3.
    EXPECT_EQ(client.call(9, {client.display, root}), 0u);
    EXPECT_TRUE(window(root)) << "the root is not destroyed";
}

TEST_F(Windows, AFocusOrPointerWindowThatIsDestroyedIsReplaced) {
    U32 parent = client.createWindow(root, 0, 0, 10, 10);
    U32 w = client.createWindow(parent, 0, 0, 5, 5);
    // The values are X's RevertToParent (2), RevertToPointerRoot (1) and RevertToNone (0). Each
    // round needs a new window, because the one before has been destroyed.
    for (U32 revertTo : {2u, 1u, 0u}) {
        U32 doomed = client.createWindow(parent, 0, 0, 5, 5);
        server()->setInputFocus(client.connection(), doomed, revertTo, 0);
        client.call(9, {client.display, doomed});
        std::shared_ptr<XWindow> focus = server()->getFocusWindow();
        if (revertTo == 2) {
            ASSERT_TRUE(focus);
            EXPECT_EQ(focus->id, parent);
        } else if (revertTo == 1) {
            ASSERT_TRUE(focus);
            EXPECT_EQ(focus->id, root);
            // Having the root as the focus window is not enough in this mode: the server also has
            // to remember that the focus is PointerRoot.
            EXPECT_TRUE(server()->isFocusPointerRoot());
        } else {
            EXPECT_FALSE(focus);
        }
    }
    (void)w;
}

TEST_F(Windows, FocusChangesTellTheOldAndTheNewWindow) {
    U32 a = client.createWindow(root, 0, 0, 10, 10);
    U32 b = client.createWindow(root, 0, 0, 10, 10);
    select(a, X_FocusChangeMask);
    select(b, X_FocusChangeMask);
    server()->setInputFocus(client.connection(), a, 2, 0);
    // Setting the same focus again must send nothing. A repeated pair of FocusOut and FocusIn for
    // a would show in the list below.
    server()->setInputFocus(client.connection(), a, 2, 0);
    server()->setInputFocus(client.connection(), b, 2, 0);
    std::vector<XEvent> events = client.drain();
    EXPECT_EQ(describe(events),
              (std::vector<std::string>{event("FocusIn", a), event("FocusOut", a), event("FocusIn", b)}));
    // 7 is NotifyDetailNone.
    EXPECT_EQ(events[0].get(offsetof(XFocusChangeEvent, detail)), 7u);
    EXPECT_TRUE(window(b)->doesThisOrAncestorHaveFocus());
    EXPECT_FALSE(window(a)->doesThisOrAncestorHaveFocus());
}

TEST_F(Windows, PointerAndKeyEventsCarryWindowAndScreenCoordinates) {
    U32 w = client.createWindow(root, 100, 50, 100, 100);
    // KeyRelease is left out on purpose of the check below: the return value says whether anybody
    // received the event, so the release gives false and queues nothing. Six calls thus leave five
    // events.
    select(w, X_KeyPressMask | X_ButtonPressMask | X_ButtonReleaseMask | X_PointerMotionMask);
    std::shared_ptr<XWindow> target = window(w);
    EXPECT_TRUE(target->keyScreenCoords(38, 130, 70, true));
    EXPECT_FALSE(target->keyScreenCoords(38, 130, 70, false)) << "nobody selected KeyRelease";
    EXPECT_TRUE(target->mouseButtonScreenCoords(1, 130, 70, true));
    EXPECT_TRUE(target->mouseButtonScreenCoords(1, 130, 70, false));
    EXPECT_TRUE(target->mouseButtonScreenCoords(6, 130, 70, false));
    EXPECT_TRUE(target->mouseMoveScreenCoords(131, 71));
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 5u);
    XKeyEvent key;
    std::memcpy(&key, events[0].bytes, sizeof(key));
    EXPECT_EQ(key.head.type, static_cast<S32>(X_KeyPress));
    // The window starts at (100,50), so the screen point (130,70) becomes (30,20) inside it, and
    // the root coordinates keep the screen values.
    EXPECT_EQ(std::make_tuple(key.x, key.y, key.x_root, key.y_root), std::make_tuple(30, 20, 130, 70));
    EXPECT_EQ(key.root, root);
    EXPECT_EQ(key.keycode, 38u);
    EXPECT_EQ(key.same_screen, 1);
    EXPECT_EQ(events[1].get(offsetof(XButtonEvent, state)), 0u) << "a press: the state before, without its button";
    EXPECT_EQ(events[2].get(offsetof(XButtonEvent, state)), 0x100u) << "a release: with it";
    // Each button's bit is 0x100 << (button - 1): button 1 gives 0x100 and button 6 gives 0x100 <<
    // 5 = 0x2000.
    EXPECT_EQ(events[3].get(offsetof(XButtonEvent, state)), 0x2000u) << "button 6";
    EXPECT_EQ(events[4].type(), X_MotionNotify);
    // is_hint is a single byte at the place where a key event has its keycode, so the byte is read
    // alone; a whole word would take in its neighbours.
    EXPECT_EQ(events[4].bytes[offsetof(XMotionEvent, keycode)], 0) << "is_hint";
}

TEST_F(Windows, RawMotionTakesPrecedenceOverMotionNotify) {
    GuestClient second(20, 21);
    second.open();
    U32 w = client.createWindow(root, 0, 0, 100, 100);
    // The raw selection belongs to one connection and the plain motion selection to another. The
    // raw one still silences MotionNotify for both, so the second queue stays empty.
    client.connection()->setInput2Mask(w, XI_RawMotionMask);
    second.call(15, {second.display, w, X_PointerMotionMask});
    EXPECT_TRUE(window(w)->mouseMoveScreenCoords(-3, 5));
    EXPECT_TRUE(second.drain().empty()) << "no MotionNotify for anybody";
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 1u);
    const XEvent& cookie = events[0];
    EXPECT_EQ(cookie.type(), X_GenericEvent);
    EXPECT_EQ(cookie.get(offsetof(XGenericEventCookie, extension)), server()->xinputOpcode());
    EXPECT_EQ(cookie.get(offsetof(XGenericEventCookie, evtype)), XI_RawMotion);
    EXPECT_EQ(cookie.get(offsetof(XGenericEventCookie, cookie)), 3u);
    XIRawEvent raw;
    // The raw event's record follows the 32-byte cookie within the same queued event, so offsets
    // from 80 on reach into that part.
    std::memcpy(&raw, cookie.bytes + 32, sizeof(raw));
    EXPECT_EQ(raw.type, X_GenericEvent);
    // The cookie and the record inside it carry the same serial, so the two must be filled from a
    // single value.
    EXPECT_EQ(raw.serial, cookie.get(XEvent::SERIAL));
    EXPECT_EQ(raw.deviceid, 1u);
    EXPECT_EQ(raw.valuators_mask_len, 1u);
    // The motion's two values are stored as signed words, x at 80 and y at 84. The cast is needed
    // because get() returns an unsigned word, in which -3 reads as 0xFFFFFFFD.
    EXPECT_EQ(static_cast<S32>(cookie.get(80)), -3);
    EXPECT_EQ(static_cast<S32>(cookie.get(84)), 5);
    EXPECT_EQ(cookie.get(92), 0u);
}

TEST_F(Windows, BothListenersGetTheirOwnCopyOfAStructureChange) {
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    select(root, X_SubstructureNotifyMask);
    select(w, X_StructureNotifyMask);
    client.drain();
    client.call(22, {client.display, w});
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 2u);
    // Each copy names the window it was selected on, which is how one connection listening on both
    // tells them apart.
    EXPECT_EQ(events[0].get(XEvent::WINDOW), root);
    EXPECT_EQ(events[1].get(XEvent::WINDOW), w);
    // Both copies go to the same connection, yet the serial advances for each event queued and not
    // for each request.
    EXPECT_EQ(events[1].get(XEvent::SERIAL), events[0].get(XEvent::SERIAL) + 1) << "each copy its own serial";
}

TEST_F(Windows, WithdrawUnmapsThroughTheWindowItself) {
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    client.call(22, {client.display, w});
    // The last argument is the screen number. An unknown window gives 3 here as well.
    EXPECT_EQ(client.call(153, {client.display, w, 0}), 0u);
    EXPECT_FALSE(window(w)->isMapped());
    EXPECT_EQ(client.call(153, {client.display, 0x7FFFFFF, 0}), 3u);
}

TEST_F(Windows, ReconfigureTakesItsMaskAndRecordFromLaterArguments) {
    U32 w = client.createWindow(root, 0, 0, 10, 10);
    XWindowChanges changes{};
    changes.x = 44;
    client.memory->memcpy(client.at(0x1000), &changes, sizeof(changes));
    // The third argument is the screen number, which is skipped. Reading the arguments as call 13
    // does would take 12345 for the mask and 0x1 for the record's address. The true mask, 0x1,
    // selects x alone.
    EXPECT_EQ(client.call(110, {client.display, w, 12345, 0x1, client.at(0x1000)}), 0u);
    EXPECT_EQ(window(w)->getX(), 44);
    // The record's address is 0, so reading it before looking up the window would fault and not
    // return 3.
    EXPECT_EQ(client.call(13, {client.display, 0x7FFFFFF, 0x1, 0}), 3u) << "no record read for an unknown window";
}

TEST_F(Windows, ABadGuestPointerFaultsTheCallerAndLeavesNoWindow) {
    U32 before = XServer::getNextId();
    bool faulted = false;
    try {
        // 0x800 makes the call read the attribute record, and its address is not mapped in the
        // guest. The fault is noted in signals and then leaves the call as a thrown int, so
        // nothing after the read is carried out.
        client.call(7, {client.display, root, 0, 0, 10, 10, 0, 24, 1, 0, 0x800, 0x50000000});
    } catch (int) {
        faulted = true;
    }
    EXPECT_TRUE(faulted);
    ASSERT_FALSE(signals.empty());
    EXPECT_EQ(signals.back(), 11u) << "SIGSEGV, as the guest's own read would";
    // getNextId takes one id per call, so two calls with nothing between them differ by exactly 1.
    // A window made before the fault would have widened the gap.
    EXPECT_EQ(XServer::getNextId(), before + 1) << "the record is read before anything is made";
}

}  // namespace
