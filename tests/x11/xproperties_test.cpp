// Window properties through the gate (change, get, delete) and the window's own operations:
// PropertyNotify, listeners, text properties, the _NET_WM_STATE message and sent events.

#include <cstddef>

#include "x11fixture.h"

namespace {

// The first three are the X protocol's predefined atoms. Those from 100 on are this server's own,
// and the tests use them without interning them first, so they must match the server's numbers.
constexpr U32 ATOM_ATOM = 4;
constexpr U32 ATOM_STRING = 31;
constexpr U32 ATOM_WM_NAME = 39;
constexpr U32 ATOM_NET_WM_STATE = 100;
constexpr U32 ATOM_FULLSCREEN = 101;
constexpr U32 ATOM_WINDOW_TYPE = 102;

// Each test starts with one open client and its 10 x 10 window w under the root. Requests go
// through client.call by call number and return the X error code or the call's own value.
// Arguments that point somewhere are guest addresses: change() puts its bytes at 0x100 and get()
// has its answers written at 0x800, so a test that uses change() or get() must not keep other data
// there.
class Properties : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        client.open();
        w = client.createWindow(client.root, 0, 0, 10, 10);
    }
    // ChangeProperty of the bytes with that format (elements = bytes * 8 / format).
    U32 change(U32 atom, U32 type, U32 format, const std::string& bytes) {
        // The call takes a guest address, so the bytes go into guest memory first.
        client.memory->memcpy(client.at(0x100), bytes.data(), static_cast<U32>(bytes.size()));
        // The 0 after the format is the replace mode, so a second change overwrites the value
        // instead of appending. The format divides here and must be 8, 16 or 32: ten bytes make 10
        // elements at format 8.
        return client.call(127, {client.display, w, atom, type, format, 0, client.at(0x100),
                                 static_cast<U32>(bytes.size() * 8 / format)});
    }
    // One answer of GetWindowProperty: the call's result, the five words it wrote through its
    // pointers, and a host copy of the data.
    struct Read {
        U32 result;
        U32 type, format, nitems, bytesAfter, prop;
        std::string data;
    };
    // Offset and length count 32-bit units whatever the property's format is, and a requestedType
    // of 0 accepts any type.
    Read get(U32 atom, U32 offset, U32 length, U32 remove, U32 requestedType) {
        U32 out = client.at(0x800);
        // The filler shows up in the Read if the call leaves one of the five words unwritten, so a
        // zero there was really stored.
        client.putWords(out, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
        Read r{};
        r.result = client.call(47, {client.display, w, atom, offset, length, remove, requestedType, out, out + 4,
                                    out + 8, out + 12, out + 16});
        std::vector<U32> words = client.words(out, 5);
        r.type = words[0];
        r.format = words[1];
        r.nitems = words[2];
        r.bytesAfter = words[3];
        r.prop = words[4];
        // A zero pointer means that no block was returned. A block can also come with zero items,
        // and then data stays empty although prop is set.
        if (r.prop) {
            r.data = client.bytes(r.prop, r.nitems ? r.nitems * r.format / 8 : 0);
        }
        return r;
    }
    // Builds the message that asks for a state change: data[0] is the action (0 removes, 1 adds, 2
    // toggles) and the atoms follow from data[1]. A client message has five 32-bit values, so at
    // most four atoms fit; the unused ones stay 0.
    XEvent netWmState(U32 action, std::vector<U32> atoms) {
        XClientMessageEvent body{};
        body.head.type = X_ClientMessage;
        body.window = w;
        body.message_type = ATOM_NET_WM_STATE;
        body.format = 32;
        body.data[0] = action;
        for (size_t i = 0; i < atoms.size(); i++) {
            body.data[i + 1] = atoms[i];
        }
        return XEvent::from(body);
    }
    // Reads the stored value directly from the window, not through the gate. A missing property
    // fails the test as well as giving an empty list, so comparing the result with {} still tells
    // an empty property from none.
    std::vector<U32> stateAtoms() {
        std::shared_ptr<const XProperty> property = window(w)->getProperty(ATOM_NET_WM_STATE);
        EXPECT_TRUE(property);
        if (!property) {
            return {};
        }
        EXPECT_EQ(property->type, ATOM_ATOM);
        EXPECT_EQ(property->format, 32u);
        // The length is in bytes and each atom takes four: 12 bytes give three atoms.
        std::vector<U32> atoms(property->length() / 4);
        if (!atoms.empty()) {
            std::memcpy(atoms.data(), property->data.data(), 4 * atoms.size());
        }
        return atoms;
    }

    GuestClient client{10, 11};
    U32 w = 0;
};

TEST_F(Properties, ReadsAWindowOfTheValue) {
    ASSERT_EQ(change(ATOM_WM_NAME, ATOM_STRING, 8, "0123456789"), 0u);
    struct Case {
        U32 offset, length, requestedType;
        U32 result, type, nitems, bytesAfter;
        std::string data;
    };
    // Ten bytes are stored and offsets step by four. Offset 1 starts at byte 4 and leaves 6.
    // Offset 0 with length 1 returns 4 bytes and reports 10 - 4 = 6 after them. Offset 2 starts at
    // byte 8, where length 1 would allow 4 bytes but just 2 exist. The result 2 in the last row is
    // BadValue.
    const Case cases[] = {
        {0, 100, 0, 0, ATOM_STRING, 10, 0, "0123456789"},
        {1, 100, 0, 0, ATOM_STRING, 6, 0, "456789"},
        {0, 1, ATOM_STRING, 0, ATOM_STRING, 4, 6, "0123"},
        {2, 1, 0, 0, ATOM_STRING, 2, 0, "89"},
        {3, 100, 0, 2, 0, 0, 0, ""},  // offset 12 lies past the 10 bytes
    };
    for (const Case& c : cases) {
        Read r = get(ATOM_WM_NAME, c.offset, c.length, 0, c.requestedType);
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.type, c.type);
        // A refused read reports format 0 along with type 0.
        EXPECT_EQ(r.format, c.result ? 0u : 8u);
        EXPECT_EQ(r.nitems, c.nitems);
        EXPECT_EQ(r.bytesAfter, c.bytesAfter);
        EXPECT_EQ(r.data, c.data);
        if (r.prop) {
            EXPECT_EQ(client.memory->readb(r.prop + r.nitems), 0) << "the copy ends in a NUL";
        }
    }
}

TEST_F(Properties, AnEmptyWindowAWrongTypeAndUnknownNamesAnswerAsXDoes) {
    change(ATOM_WM_NAME, ATOM_STRING, 8, "0123456789");
    // A length of 0 with delete asked for: bytes are left over, so the delete must not happen.
    Read empty = get(ATOM_WM_NAME, 0, 0, 1, 0);
    EXPECT_EQ(empty.result, 0u);
    EXPECT_EQ(empty.type, ATOM_STRING);
    EXPECT_EQ(empty.format, 8u);
    EXPECT_NE(empty.prop, 0u) << "a 1-byte block";
    EXPECT_EQ(empty.nitems, 0u);
    EXPECT_EQ(empty.bytesAfter, 10u) << "what is left, as X reports it";
    EXPECT_TRUE(window(w)->getProperty(ATOM_WM_NAME)) << "not deleted";
    // The four bytes skipped by the offset are not counted as left: 10 - 4 = 6.
    EXPECT_EQ(get(ATOM_WM_NAME, 1, 0, 0, 0).bytesAfter, 6u);

    // On a type mismatch the call succeeds, reports the type the property really has and its full
    // size as left over, and ignores the delete.
    Read wrongType = get(ATOM_WM_NAME, 0, 100, 1, ATOM_ATOM);
    EXPECT_EQ(wrongType.result, 0u);
    EXPECT_EQ(wrongType.type, ATOM_STRING);
    EXPECT_EQ(wrongType.nitems, 0u);
    EXPECT_EQ(wrongType.bytesAfter, 10u);
    // nitems is 0, so get() copied nothing; the ten bytes are read straight from the returned
    // block.
    EXPECT_EQ(client.bytes(wrongType.prop, 10), "0123456789");
    EXPECT_TRUE(window(w)->getProperty(ATOM_WM_NAME)) << "kept";

    // ATOM_ATOM is a known atom used here as a property name the window lacks. That is a success
    // with zeros, while an atom number the server does not know gives BadAtom (5), as the
    // property's name or as the requested type.
    Read missing = get(ATOM_ATOM, 0, 100, 0, 0);
    EXPECT_EQ(std::make_tuple(missing.result, missing.type, missing.format, missing.prop), std::make_tuple(0u, 0u, 0u, 0u));
    EXPECT_EQ(get(5000, 0, 100, 0, 0).result, 5u);
    EXPECT_EQ(get(ATOM_WM_NAME, 0, 100, 0, 5000).result, 5u);
    Read badWindow = get(ATOM_WM_NAME, 0, 100, 0, 0);
    // get() works on w alone, so the bad window needs a direct call. The sevens prove that the
    // words are cleared even though the call fails with BadWindow (3).
    client.putWords(client.at(0x800), {7, 7, 7, 7, 7});
    EXPECT_EQ(client.call(47, {client.display, 0x7FFFFFF, ATOM_WM_NAME, 0, 1, 0, 0, client.at(0x800),
                               client.at(0x804), client.at(0x808), client.at(0x80C), client.at(0x810)}),
              3u);
    EXPECT_EQ(client.words(client.at(0x800), 5), (std::vector<U32>{0, 0, 0, 0, 0})) << "zeros first";
    (void)badWindow;

    // Delete takes effect when a read leaves nothing after it. This one returns 4 of 10 bytes, so
    // the property stays.
    Read partial = get(ATOM_WM_NAME, 0, 1, 1, 0);
    EXPECT_EQ(partial.bytesAfter, 6u);
    EXPECT_TRUE(window(w)->getProperty(ATOM_WM_NAME)) << "a partial read with delete loses nothing";
    // Starting at byte 4 and running to the end leaves nothing after it, so the property goes,
    // although this read skipped the first four bytes.
    Read deleting = get(ATOM_WM_NAME, 1, 100, 1, 0);
    EXPECT_EQ(deleting.nitems, 6u);
    EXPECT_FALSE(window(w)->getProperty(ATOM_WM_NAME)) << "read to the end and deleted";
}

TEST_F(Properties, ChangeStoresElementsTimesFormatBytesAndRefusesWhatNoRequestCarries) {
    // Sixteen bytes cover the largest of the cases below, 3 elements of 4 bytes.
    client.memory->memset(client.at(0x100), 0x41, 16);
    struct Case {
        U32 format, elements, bytes;
    };
    // The format 8 case has to stay last: the check after the refused request expects its 5 bytes
    // to be the value still stored.
    for (Case c : {Case{32, 3, 12}, Case{16, 3, 6}, Case{8, 5, 5}}) {
        EXPECT_EQ(client.call(127, {client.display, w, ATOM_WM_NAME, ATOM_STRING, c.format, 0, client.at(0x100),
                                    c.elements}),
                  0u);
        EXPECT_EQ(window(w)->getProperty(ATOM_WM_NAME)->length(), c.bytes) << c.format;
        EXPECT_EQ(window(w)->getProperty(ATOM_WM_NAME)->format, c.format);
    }
    // 0x80000000 elements of 32 bits would wrap a 32-bit size to 0; no host copy is sized from it.
    EXPECT_EQ(client.call(127, {client.display, w, ATOM_WM_NAME, ATOM_STRING, 32, 0, client.at(0x100), 0x80000000u}),
              11u);
    EXPECT_EQ(window(w)->getProperty(ATOM_WM_NAME)->length(), 5u) << "the old value stays";
    // An unknown window gives BadWindow (3); an unknown atom gives BadAtom (5), whether it is the
    // property or its type.
    EXPECT_EQ(client.call(127, {client.display, 0x7FFFFFF, ATOM_WM_NAME, ATOM_STRING, 8, 0, client.at(0x100), 1}), 3u);
    EXPECT_EQ(client.call(127, {client.display, w, 5000, ATOM_STRING, 8, 0, client.at(0x100), 1}), 5u);
    EXPECT_EQ(client.call(127, {client.display, w, ATOM_WM_NAME, 5000, 8, 0, client.at(0x100), 1}), 5u);
}

TEST_F(Properties, EveryChangeNotifiesAndOnlyAnExistingPropertyIsDeleted) {
    // Selecting property changes on w is what makes the client receive the events counted below.
    client.call(15, {client.display, w, X_PropertyChangeMask});
    change(ATOM_WM_NAME, ATOM_STRING, 8, "a");
    change(ATOM_WM_NAME, ATOM_STRING, 8, "b");
    EXPECT_EQ(client.call(48, {client.display, w, ATOM_WM_NAME}), 0u);
    // The property is already gone. Deleting it again succeeds but sends no event, and neither do
    // the two failing calls after it, so two changes and one deletion make three events.
    EXPECT_EQ(client.call(48, {client.display, w, ATOM_WM_NAME}), 0u);
    EXPECT_EQ(client.call(48, {client.display, w, 5000}), 5u);
    EXPECT_EQ(client.call(48, {client.display, 0x7FFFFFF, ATOM_WM_NAME}), 3u);
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 3u);
    std::vector<U32> states;
    for (const XEvent& event : events) {
        XPropertyEvent notify;
        std::memcpy(&notify, event.bytes, sizeof(notify));
        EXPECT_EQ(notify.window, w);
        EXPECT_EQ(notify.atom, ATOM_WM_NAME);
        states.push_back(static_cast<U32>(notify.state));
    }
    // State 0 is a new value and 1 a deletion; replacing a value reports 0 just as creating it
    // does.
    EXPECT_EQ(states, (std::vector<U32>{0, 0, 1}));
}

TEST_F(Properties, ListenersRunAfterTheNotifyOfEachChangeButNotOfADeletion) {
    client.call(15, {client.display, w, X_PropertyChangeMask});
    std::vector<std::string> seen;
    // Records how many events were queued when the listener ran. Nothing is drained in this test,
    // so a count of 1 at the first change shows that its notify was queued before the listener was
    // called.
    window(w)->addPropertyListener([&](U32 atom) {
        seen.push_back(std::to_string(atom) + " after " + std::to_string(client.connection()->eventCount()));
    });
    change(ATOM_WM_NAME, ATOM_STRING, 8, "a");
    change(ATOM_WM_NAME, ATOM_STRING, 8, "b");
    client.call(48, {client.display, w, ATOM_WM_NAME});
    // Two entries for three calls: the deletion called no listener.
    EXPECT_EQ(seen, (std::vector<std::string>{"39 after 1", "39 after 2"}));
}

// A change puts a new property object in place instead of writing into the old one, so code
// holding the shared pointer can go on reading while the window's value moves on.
TEST_F(Properties, AnEarlierReferenceKeepsTheValueItHad) {
    change(ATOM_WM_NAME, ATOM_STRING, 8, "old");
    std::shared_ptr<const XProperty> before = window(w)->getProperty(ATOM_WM_NAME);
    change(ATOM_WM_NAME, ATOM_STRING, 8, "newer");
    EXPECT_EQ(std::string(before->data.begin(), before->data.end()), "old");
}

TEST_F(Properties, TextPropertiesStoreTheirItemsWithTerminators) {
    client.putString(client.at(0x300), "ab");
    client.putString(client.at(0x310), "c");
    // The list is an array of guest pointers, one for each string.
    client.putWords(client.at(0x320), {client.at(0x300), client.at(0x310)});
    XTextProperty created = XTextProperty::create(client.thread.get(), ATOM_STRING, client.at(0x320), 2);
    EXPECT_EQ(created.format, 8u);
    EXPECT_EQ(created.nitems, 2u);
    // The strings lie end to end, each with its NUL: 3 + 2 = 5 bytes. The expected string needs
    // its explicit length because it contains NULs.
    EXPECT_EQ(client.bytes(created.value, 5), std::string("ab\0c\0", 5));
    EXPECT_EQ(created.byteLen(client.memory), 5u);
    {
        ChangeThread running(client.thread.get());  // the guest bytes are the calling thread's
        window(w)->setTextProperty(client.thread.get(), created, ATOM_WM_NAME);
    }
    EXPECT_EQ(window(w)->getProperty(ATOM_WM_NAME)->length(), 5u);

    // Format 16: one string of the items 0x41, 0x42 and its zero.
    client.putWords(client.at(0x400), {0x00420041, 0});
    // In little-endian order the words hold the 16-bit items 0x41, 0x42 and 0. One string ends at
    // the zero item, so 3 items of 2 bytes make 6. nitems counts strings here, not characters.
    XTextProperty wide{client.at(0x400), ATOM_STRING, 16, 1};
    EXPECT_EQ(wide.byteLen(client.memory), 6u);
    // With no strings the length is 0, whatever memory follows the address.
    XTextProperty none{client.at(0x400), ATOM_STRING, 8, 0};
    EXPECT_EQ(none.byteLen(client.memory), 0u);
}

TEST_F(Properties, NetWmStateAddsAndRemovesAtomsAndRefusesToggles) {
    client.call(15, {client.display, w, X_PropertyChangeMask});
    std::shared_ptr<XWindow> target = window(w);
    // A toggle is answered in two ways: with no property stored it returns 0 and does nothing, and
    // once one exists it returns 2, as checked further down.
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(2, {ATOM_FULLSCREEN})), 0u);
    EXPECT_FALSE(target->getProperty(ATOM_NET_WM_STATE)) << "a toggle creates nothing";
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(1, {ATOM_FULLSCREEN})), 0u);
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{ATOM_FULLSCREEN}));
    EXPECT_EQ(client.drain().size(), 1u);
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(1, {ATOM_FULLSCREEN})), 0u);
    EXPECT_TRUE(client.drain().empty()) << "an atom present already changes nothing";
    // The message names the same atom twice. Neither copy was stored before the message, so both
    // are appended.
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(1, {ATOM_WINDOW_TYPE, ATOM_WINDOW_TYPE})), 0u);
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{ATOM_FULLSCREEN, ATOM_WINDOW_TYPE, ATOM_WINDOW_TYPE}))
        << "checked against the stored atoms only";
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(2, {ATOM_FULLSCREEN})), 2u);
    EXPECT_EQ(stateAtoms().size(), 3u);
    // One removal takes out both copies of the atom.
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(0, {ATOM_WINDOW_TYPE})), 0u);
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{ATOM_FULLSCREEN}));
    // Clears the notifies of the earlier steps, so that the count below covers the last removal
    // alone.
    client.drain();
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(0, {ATOM_FULLSCREEN})), 0u);
    EXPECT_FALSE(target->getProperty(ATOM_NET_WM_STATE));
    std::vector<XEvent> events = client.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get(offsetof(XPropertyEvent, state)), 1u) << "the last atom removed deletes it";

    // A first value of 0 or 1 ends the atom list: an empty property, then no change.
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(1, {0, ATOM_FULLSCREEN})), 0u);
    // stateAtoms() also requires the property to exist, so this expects a stored value of zero
    // length. ATOM_FULLSCREEN, standing behind the 0, is never reached.
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{}));
    EXPECT_EQ(target->handleNetWmStatePropertyEvent(netWmState(1, {1, ATOM_FULLSCREEN})), 0u);
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{}));
}

TEST_F(Properties, SentEventsReachSelectingClientsOrTheCreator) {
    GuestClient other(20, 21);
    other.open();
    U32 theirs = other.createWindow(other.root, 0, 0, 10, 10);
    XClientMessageEvent body{};
    body.head.type = X_ClientMessage;
    // The serial is a marker: the receiver must see its own connection's serial, not this one.
    body.head.serial = 999;
    body.window = theirs;
    body.message_type = 300;
    body.data[0] = 42;
    XEvent::from(body).write(client.memory, client.at(0x200));

    // Mask 0: to the window's creator, with its serial and display.
    EXPECT_EQ(client.call(33, {client.display, theirs, 0, 0, client.at(0x200)}), 1u);
    EXPECT_TRUE(client.drain().empty());
    std::vector<XEvent> got = other.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get(XEvent::SEND_EVENT), 1u);
    EXPECT_EQ(got[0].get(XEvent::DISPLAY), other.display);
    EXPECT_NE(got[0].get(XEvent::SERIAL), 999u);
    // The payload passes through unchanged; the header fields checked above are the ones filled in
    // for the receiver.
    EXPECT_EQ(got[0].get(offsetof(XClientMessageEvent, data)), 42u);

    // A mask: to every client that selected one of its bits there, the sender included.
    client.call(15, {client.display, theirs, X_StructureNotifyMask});
    // One matching bit is enough. The window's creator gets nothing this time, since with a mask
    // the selections decide and not who made the window.
    EXPECT_EQ(client.call(33, {client.display, theirs, 0, X_StructureNotifyMask | X_ExposureMask, client.at(0x200)}),
              1u);
    EXPECT_EQ(client.drain().size(), 1u);
    EXPECT_TRUE(other.drain().empty());

    EXPECT_EQ(client.call(33, {client.display, 0x7FFFFFF, 0, 0, client.at(0x200)}), 3u);
    // A _NET_WM_STATE message changes the window instead of travelling.
    netWmState(1, {ATOM_FULLSCREEN}).write(client.memory, client.at(0x200));
    // The result is 0 here, not the 1 of a delivered event, and no client message reaches the
    // creator's queue.
    EXPECT_EQ(client.call(33, {client.display, w, 0, 0, client.at(0x200)}), 0u);
    EXPECT_EQ(stateAtoms(), (std::vector<U32>{ATOM_FULLSCREEN}));
    EXPECT_TRUE(client.drain().empty());
    // Once the creator has closed its connection (its windows stay), a mask-0 send has nobody to
    // reach.
    EXPECT_EQ(other.call(1, {other.display}), 0u);
    // The state message overwrote the event at 0x200, so it has to be written again.
    XEvent::from(body).write(client.memory, client.at(0x200));
    EXPECT_EQ(client.call(33, {client.display, theirs, 0, 0, client.at(0x200)}), 2u);
}

TEST_F(Properties, AtomCallsInternAndNameAtoms) {
    client.putString(client.at(0x100), "WM_NAME");
    client.putString(client.at(0x110), "MY_ATOM");
    client.putWords(client.at(0x120), {client.at(0x100), client.at(0x110)});
    // The argument after the count asks for existing atoms alone: WM_NAME gives 39, and MY_ATOM
    // gives 0 without being created.
    EXPECT_EQ(client.call(52, {client.display, client.at(0x120), 2, 1, client.at(0x140)}), 0u);
    EXPECT_EQ(client.words(client.at(0x140), 2), (std::vector<U32>{39, 0}));
    EXPECT_EQ(client.call(52, {client.display, client.at(0x120), 2, 0, client.at(0x140)}), 0u);
    // 203 went to the root's work-area property when the connection opened.
    EXPECT_EQ(client.words(client.at(0x140), 2), (std::vector<U32>{39, 204}));
    // An own atom, a predefined one and one that does not exist. The unknown atom gets a null name
    // pointer and does not fail the whole call.
    client.putWords(client.at(0x160), {204, 4, 9999});
    EXPECT_EQ(client.call(53, {client.display, client.at(0x160), 3, client.at(0x180)}), 0u);
    std::vector<U32> names = client.words(client.at(0x180), 3);
    EXPECT_EQ(client.string(names[0]), "MY_ATOM");
    EXPECT_EQ(client.string(names[1]), "ATOM");
    EXPECT_EQ(names[2], 0u);
    // The single-atom call returns the guest address of the name, or 0 for an unknown atom.
    EXPECT_EQ(client.string(client.call(133, {client.display, 31})), "STRING");
    EXPECT_EQ(client.call(133, {client.display, 9999}), 0u);
}

}  // namespace
