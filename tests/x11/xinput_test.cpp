// Host input routed by the server: crossing events as the pointer moves, pointer grabs with
// their masks and relative raw motion, keys to the focus window, and the input calls of the gate.

#include "kernel/ksystem.h"
#include "x11fixture.h"

namespace {

// Feeds pointer moves and keys into the server from the host side and checks which events reach a
// guest client, along with the answers of the input calls. The fixture sets up two windows on the
// root and a child in the first, selects crossing events on all four and leaves the pointer over
// the root. Tests then take turns between a host action or a call and draining the client, so that
// each check sees just what came since the last drain. Pointer window, grab and focus stay in the
// server between steps, so the steps of a test cannot be reordered freely.
enum : U32 {
    DestroyWindow = 9,
    SetInputFocus = 14,
    SelectInput = 15,
    GetInputFocus = 19,
    MapWindow = 22,
    UnmapWindow = 23,
    GrabPointer = 24,
    UngrabPointer = 25,
    QueryPointer = 27,
    LookupString = 35,
    KeysymToString = 37,
    KbTranslateKeysym = 38,
    GetKeyboardMapping = 40,
    XISelectEvents = 194,
    GetEventData = 195,
    FreeEventData = 196,
};

// EnterWindowMask (0x10) and LeaveWindowMask (0x20) together.
constexpr U32 ENTER_LEAVE = 0x30;
constexpr U32 GRAB_ASYNC = 1;

// "Enter(w,detail)" and "Leave(w,detail)" for crossing events, the fixture's names otherwise.
std::vector<std::string> crossings(const std::vector<XEvent>& events, const std::map<U32, std::string>& names) {
    std::vector<std::string> out;
    for (const XEvent& event : events) {
        std::string window = names.count(event.window()) ? names.at(event.window()) : std::to_string(event.window());
        if (event.type() == X_EnterNotify || event.type() == X_LeaveNotify) {
            // Offset 52 is the detail field of a crossing event in the 32-bit guest layout; in a
            // key event the same offset holds the keycode.
            out.push_back(std::string(event.type() == X_EnterNotify ? "Enter(" : "Leave(") + window + "," +
                          std::to_string(event.get(52)) + ")");
        } else {
            out.push_back(describe(event));
        }
    }
    return out;
}

class Input : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        client = std::make_unique<GuestClient>(10, 11);
        client->open();
        // Two top-level windows side by side, a child inside the first.
        a = mapped(client->root, 100, 100, 200, 200);
        // In root coordinates a covers 100 to 299 both ways, b covers x 400 to 599, and the child,
        // placed relative to a, covers 110 to 159. So (250, 250) hits a alone and (115, 115) hits
        // the child.
        b = mapped(client->root, 400, 100, 200, 200);
        child = mapped(a, 10, 10, 50, 50);
        names = {{client->root, "root"}, {a, "a"}, {b, "b"}, {child, "child"}};
        for (U32 w : {client->root, a, b, child}) {
            client->call(SelectInput, {client->display, w, ENTER_LEAVE});
        }
        // Puts the pointer over the root and drops what the set-up queued, so the first move of a
        // test starts from a known window.
        server()->mouseMove(5, 5, false);
        client->drain();
    }
    void TearDown() override {
        // The switch is static and would leak into later tests if a failed assertion ended a test
        // before it was reset.
        KSystem::forceRelativeMouse = false;
        X11Test::TearDown();
    }

    U32 mapped(U32 parent, S32 x, S32 y, U32 w, U32 h) {
        U32 id = client->createWindow(parent, x, y, w, h);
        client->call(MapWindow, {client->display, id});
        return id;
    }

    std::vector<std::string> moveTo(S32 x, S32 y) {
        server()->mouseMove(x, y, false);
        return crossings(client->drain(), names);
    }

    std::unique_ptr<GuestClient> client;
    U32 a = 0, b = 0, child = 0;
    std::map<U32, std::string> names;
};

TEST_F(Input, CrossingEventsFollowTheTree) {
    struct Step {
        S32 x, y;
        std::vector<std::string> expected;
    };
    // The details are the protocol's: 0 ancestor, 1 virtual, 2 inferior, 3 nonlinear, 4 nonlinear
    // virtual. Going from the child to the root passes through a, which gets a virtual leave;
    // going from b into the child enters a with 4 on the way. A move within one window gives no
    // events.
    const Step steps[] = {
        {250, 250, {"Leave(root,2)", "Enter(a,0)"}},
        {115, 115, {"Leave(a,2)", "Enter(child,0)"}},
        {5, 5, {"Leave(child,0)", "Leave(a,1)", "Enter(root,2)"}},
        {250, 250, {"Leave(root,2)", "Enter(a,0)"}},
        {450, 150, {"Leave(a,3)", "Enter(b,3)"}},
        {115, 115, {"Leave(b,3)", "Enter(a,4)", "Enter(child,3)"}},
        {116, 116, {}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(moveTo(step.x, step.y), step.expected) << step.x << "," << step.y;
    }
}

TEST_F(Input, AGrabTakesThePointerWithItsOwnMask) {
    moveTo(250, 250);
    // No motion in the grab's mask: motion gives nothing at all.
    EXPECT_EQ(client->call(GrabPointer, {client->display, b, 0, 0, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0}), 0u);
    // The pointer has not moved: the grab itself sends the crossing from a, where it lies, to b.
    EXPECT_EQ(crossings(client->drain(), names), (std::vector<std::string>{"Leave(a,3)", "Enter(b,3)"}));
    EXPECT_TRUE(moveTo(450, 150).empty());
    EXPECT_TRUE(moveTo(250, 250).empty());
    client->call(UngrabPointer, {client->display, 0});
    EXPECT_EQ(crossings(client->drain(), names), (std::vector<std::string>{"Leave(b,0)", "Enter(root,2)"}))
        << "the host pointer (0, 0 here) decides where the pointer window goes";
    // With motion in the mask, motion goes to the grab window whatever lies under the pointer.
    client->call(GrabPointer, {client->display, b, 0, 0x40, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0});
    // Takes away the crossing events of the new grab, so that the motion is the one event counted
    // below.
    client->drain();
    server()->mouseMove(250, 250, false);
    std::vector<XEvent> events = client->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type(), X_MotionNotify);
    EXPECT_EQ(events[0].window(), b);
    // b starts at x = 400, so 250 becomes -150; the field is read as an unsigned word and needs
    // the cast.
    EXPECT_EQ(static_cast<S32>(events[0].get(32)), -150) << "x in the grab window's coordinates";
}

TEST_F(Input, UnmappingOrDestroyingTheGrabWindowEndsTheGrab) {
    for (U32 call : {UnmapWindow, DestroyWindow}) {
        ASSERT_EQ(client->call(GrabPointer, {client->display, b, 0, 0, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0}), 0u) << call;
        EXPECT_TRUE(server()->isPointerGrabbed());
        client->call(call, {client->display, b});
        EXPECT_FALSE(server()->isPointerGrabbed()) << call;
        // Brings b back after the unmap so that the second round can grab it. After the destroy
        // there is nothing left to map.
        client->call(MapWindow, {client->display, b});
    }
    // 3 is the number of both BadWindow and GrabNotViewable, so it does not tell a missing window
    // from an unmapped one.
    EXPECT_EQ(client->call(GrabPointer, {client->display, b, 0, 0, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0}), 3u)
        << "a destroyed window cannot be grabbed";
    client->call(UnmapWindow, {client->display, a});
    EXPECT_EQ(client->call(GrabPointer, {client->display, a, 1, 0, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0}), 3u)
        << "an unmapped window answers before its other arguments are looked at";
}

TEST_F(Input, RelativeRawMotionUnderAGrab) {
    U32 mask = client->at(0x100);
    U32 maskBits = client->at(0x120);
    client->putWords(maskBits, {XI_RawMotionMask});
    // An XIEventMask: device 1 (all master devices), a mask length of 4 bytes and the address of
    // the mask.
    client->putWords(mask, {1, 4, maskBits});
    EXPECT_EQ(client->call(XISelectEvents, {client->display, client->root, mask, 1}), 0u);
    client->call(GrabPointer, {client->display, a, 0, 0, GRAB_ASYNC, GRAB_ASYNC, 0, 0, 0});
    client->drain();

    KSystem::forceRelativeMouse = true;
    server()->mouseMove(500, 400, false);
    std::vector<XEvent> events = client->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type(), X_GenericEvent);
    EXPECT_EQ(events[0].get(24), 3u);
    EXPECT_EQ(events[0].get(80), 100u) << "x from the middle of an 800 x 600 area";
    EXPECT_EQ(events[0].get(84), 100u);

    // The cookie turned into its data form, and freed once.
    U32 cookie = client->at(0x1000);
    events[0].write(client->memory, cookie);
    // Until the cookie is converted, words 80 and 84 hold x and y as integers. A negative y
    // written here shows that the conversion keeps the sign.
    client->memory->writed(cookie + 84, static_cast<U32>(-3));
    EXPECT_EQ(client->call(GetEventData, {client->display, cookie}), 1u);
    // The data pointer leads to the part right behind the 32-byte cookie. Words 80 and 84 now hold
    // addresses: that of the axis mask, put at offset 92 with bits 0 and 1 set for x and y, and
    // that of two doubles.
    EXPECT_EQ(client->memory->readd(cookie + 28), cookie + 32);
    EXPECT_EQ(client->memory->readd(cookie + 80), cookie + 92);
    EXPECT_EQ(client->memory->readd(cookie + 92), 3u);
    U32 values = client->memory->readd(cookie + 84);
    double x, y;
    U64 bits = client->memory->readq(values);
    std::memcpy(&x, &bits, 8);
    bits = client->memory->readq(values + 8);
    std::memcpy(&y, &bits, 8);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, -3.0);
    // Converting twice would take the addresses now in words 80 and 84 for motion.
    EXPECT_EQ(client->call(GetEventData, {client->display, cookie}), 1u);
    EXPECT_EQ(client->memory->readd(cookie + 84), values) << "a converted cookie is not converted again";
    client->call(FreeEventData, {client->display, cookie});
    client->call(FreeEventData, {client->display, cookie});

    KSystem::forceRelativeMouse = false;
    server()->mouseMove(500, 400, false);
    EXPECT_TRUE(client->drain().empty()) << "without the switch the grab's mask (no motion) decides";
}

TEST_F(Input, KeysGoToTheFocusWindowOrWhatLiesUnderThePointer) {
    for (U32 w : {client->root, a, b, child}) {
        // KeyPressMask and KeyReleaseMask, in place of the crossing mask from the set-up.
        client->call(SelectInput, {client->display, w, 0x3});
    }
    server()->key(38, true);
    EXPECT_TRUE(client->drain().empty()) << "no focus, no key";

    EXPECT_EQ(client->call(SetInputFocus, {client->display, b, 2, 0}), 0u);
    server()->key(38, true);
    server()->key(38, false);
    std::vector<XEvent> events = client->drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), X_KeyPress);
    EXPECT_EQ(events[0].window(), b);
    EXPECT_EQ(events[0].get(52), 38u);
    EXPECT_EQ(events[1].type(), X_KeyRelease);

    // Focus 1 is PointerRoot: keys go to the window under the pointer instead of a fixed one.
    EXPECT_EQ(client->call(SetInputFocus, {client->display, 1, 1, 0}), 0u);
    server()->key(38, true);
    events = client->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window(), client->root) << "the host pointer lies over the root";
    U32 focus = client->at(0x200);
    client->call(GetInputFocus, {client->display, focus, focus + 4});
    EXPECT_EQ(client->words(focus, 2), (std::vector<U32>{1, 1}));
    EXPECT_EQ(client->call(SetInputFocus, {client->display, 0xDEAD, 1, 0}), 3u);
}

TEST_F(Input, QueryPointerReportsTheWindowUnderIt) {
    U32 out = client->at(0x300);
    EXPECT_EQ(client->call(QueryPointer, {client->display, a, out, out + 4, out + 8, out + 12, out + 16, out + 20,
                                          out + 24}),
              0u);
    // The seven results lie side by side: root, child, root x and y, window x and y, and the
    // button mask. The position is the host's (0, 0), not the (5, 5) of the last mouseMove, which
    // would give -95 in a.
    std::vector<U32> words = client->words(out, 7);
    EXPECT_EQ(words[0], client->root);
    EXPECT_EQ(words[1], client->root) << "nothing is mapped at 0, 0";
    EXPECT_EQ(static_cast<S32>(words[4]), -100) << "0, 0 in a's coordinates";
    EXPECT_EQ(client->call(QueryPointer, {client->display, 0xDEAD, out}), 3u);
}

TEST_F(Input, KeyTextStaysWithinTheCallersBuffer) {
    // A key event for the 2 key (keycode 11) with Shift: the text "@".
    U32 event = client->at(0x400);
    client->putWords(event, std::vector<U32>(15, 0));
    client->memory->writed(event + 48, 1);
    client->memory->writed(event + 52, 11);
    U32 buffer = client->at(0x500);
    U32 keysym = client->at(0x520);
    // The 0xFF filling shows each byte that gets written: the text takes one, and no NUL follows
    // it.
    client->putWords(buffer, {0xFFFFFFFF});
    EXPECT_EQ(client->call(LookupString, {event, buffer, 4, keysym, 0}), 1u);
    EXPECT_EQ(client->bytes(buffer, 2), std::string("@\xFF", 2));
    EXPECT_EQ(client->memory->readd(keysym), 0x40u);
    client->putWords(buffer, {0xFFFFFFFF});
    EXPECT_EQ(client->call(LookupString, {event, buffer, 0, keysym, 0}), 0u) << "a buffer of no bytes";
    EXPECT_EQ(client->memory->readd(buffer), 0xFFFFFFFFu);

    // Return's text with room for the text but not its NUL.
    U32 sym = client->at(0x540);
    client->putWords(sym, {0xFF0D});
    client->putWords(buffer, {0xFFFFFFFF});
    EXPECT_EQ(client->call(KbTranslateKeysym, {0, sym, 0, buffer, 1, 0}), 1u);
    // The carriage return takes the low byte and the other three stay as filled. With room for 4
    // bytes, the call below adds the NUL and the low half reads 0x000D.
    EXPECT_EQ(client->memory->readd(buffer), 0xFFFFFF0Du);
    EXPECT_EQ(client->call(KbTranslateKeysym, {0, sym, 0, buffer, 4, 0}), 1u);
    EXPECT_EQ(client->memory->readd(buffer) & 0xFFFF, 0x000Du);
}

TEST_F(Input, KeysymNamesAreOneStringPerProcess) {
    U32 first = client->call(KeysymToString, {0x61});
    EXPECT_EQ(client->string(first), "a");
    // The caller does not own the string, so asking again must give the same address and not a new
    // allocation.
    EXPECT_EQ(client->call(KeysymToString, {0x61}), first);
    EXPECT_EQ(client->call(KeysymToString, {0x12345}), 0u);
    GuestClient other(20, 21);
    U32 theirs = other.call(KeysymToString, {0x61});
    EXPECT_EQ(other.string(theirs), "a");
    // 10 is the process id of the fixture's client. Ending that process must drop the remembered
    // address, and the next call then has to provide a string anew.
    server()->processExit(10);
    EXPECT_NE(client->call(KeysymToString, {0x61}), 0u) << "a process that ended starts afresh";
}

TEST_F(Input, KeyboardMappingStaysWithinTheKeycodes) {
    U32 per = client->at(0x600);
    U32 table = client->call(GetKeyboardMapping, {client->display, 134, 1, per});
    ASSERT_NE(table, 2u);
    EXPECT_EQ(client->memory->readd(per), 6u);
    EXPECT_EQ(client->words(table, 6), (std::vector<U32>{0xFFEC, 0xFFEC, 0xFFEC, 0, 0, 0}));
    // 134 is the last keycode there is, so one code from there is fine and two are too many.
    EXPECT_EQ(client->call(GetKeyboardMapping, {client->display, 134, 2, per}), 2u);
    // In 32 bits 9 + 0xFFFFFFFF wraps to 8, so a range check on the plain sum would let this count
    // through.
    EXPECT_EQ(client->call(GetKeyboardMapping, {client->display, 9, 0xFFFFFFFF, per}), 2u);
}

}  // namespace
