// Selections and the clipboard bridge, the window-manager hint calls, and the screen and
// input-extension calls.

#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "x11fixture.h"

namespace {

// The gate's call numbers, passed as the first argument of GuestClient::call. They must match the
// numbers under which the server answers these calls.
enum : U32 {
    MbTextListToTextProperty = 28,
    SetSelectionOwner = 30,
    GetSelectionOwner = 31,
    SendEvent = 33,
    GetWindowProperty = 47,
    ConvertSelection = 49,
    AllocWMHints = 103,
    SetClassHint = 105,
    SetWMNormalHints = 108,
    SetWMProperties = 109,
    ChangeProperty = 127,
    CreateFontSet = 128,
    SetWMHints = 143,
    XineramaQueryScreens = 159,
    XRRGetScreenInfo = 163,
    XRRSetScreenConfigAndRate = 168,
    XRRSizes = 169,
    XIQueryDevice = 192,
    GetWMNormalHints = 206,
    GetWMHints = 207,
};

// PRIMARY and STRING are the protocol's predefined atoms; those from 109 on are numbers of this
// server's own table.
constexpr U32 PRIMARY = 1;
constexpr U32 STRING = 31;
constexpr U32 CLIPBOARD = 109;
constexpr U32 UTF8_STRING = 110;
constexpr U32 TARGETS = 111;
constexpr U32 EXPORT_CLIPBOARD = 112;

using Selections = X11Test;

// The bytes of a property, read back through the gate.
std::string property(GuestClient& client, U32 window, U32 atom) {
    // The five answer words lie far above the offsets the tests use for their own data, so reading
    // a property back does not disturb them.
    U32 out = client.at(0x3F800);
    // Up to 1000 units of four bytes, of any type, without deleting the property.
    client.call(GetWindowProperty, {client.display, window, atom, 0, 1000, 0, 0, out, out + 4, out + 8, out + 12,
                                    out + 16});
    U32 nitems = client.memory->readd(out + 8);
    U32 format = client.memory->readd(out + 4);
    // The call's result is not checked: no items gives an empty string, so a missing property and
    // an empty one look alike here.
    return nitems ? client.bytes(client.memory->readd(out + 16), nitems * format / 8) : std::string();
}

TEST_F(Selections, ConversionComesFromTheGuestOwnerWhenOneOwnsTheSelection) {
    GuestClient owner(10, 11);
    owner.open();
    GuestClient requestor(20, 21);
    requestor.open();
    U32 ownerWindow = owner.createWindow(owner.root, 0, 0, 10, 10);
    U32 requestorWindow = requestor.createWindow(requestor.root, 0, 0, 10, 10);
    const U32 prop = 2;  // any atom the server knows

    // Nobody owns it: PRIMARY has no content, CLIPBOARD lists its one target.
    EXPECT_EQ(requestor.call(ConvertSelection, {requestor.display, PRIMARY, STRING, prop, requestorWindow, 0}), 0u);
    EXPECT_EQ(requestor.call(ConvertSelection, {requestor.display, CLIPBOARD, TARGETS, prop, requestorWindow, 0}),
              0u);
    std::vector<XEvent> notifies = requestor.drain();
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(notifies[0].type(), X_SelectionNotify);
    // In a SelectionNotify offset 28 is the property. Zero tells the requestor that the conversion
    // was refused; otherwise it names where the data was stored.
    EXPECT_EQ(notifies[0].get(28), 0u) << "not converted";
    EXPECT_EQ(notifies[1].get(28), prop);
    // TARGETS is answered with a list of atoms, here the single UTF8_STRING: 110 is 0x6E, stored
    // as a little-endian word.
    EXPECT_EQ(property(requestor, requestorWindow, prop), std::string("\x6E\0\0\0", 4));

    // A guest owns it: the owner is asked, the requestor hears from the owner, not the host.
    owner.call(SetSelectionOwner, {owner.display, CLIPBOARD, ownerWindow, 0});
    // Ownership was taken for CLIPBOARD, yet PRIMARY reports the same window: the two selections
    // share one owner.
    EXPECT_EQ(requestor.call(GetSelectionOwner, {requestor.display, PRIMARY}), ownerWindow);
    EXPECT_EQ(requestor.call(ConvertSelection, {requestor.display, CLIPBOARD, UTF8_STRING, prop, requestorWindow, 0}),
              0u);
    EXPECT_TRUE(requestor.drain().empty());
    std::vector<XEvent> requests = owner.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type(), X_SelectionRequest);
    // In a SelectionRequest the words from offset 16 on are owner, requestor, selection, target
    // and property. The owner needs the last four to know what to store and where.
    EXPECT_EQ(requests[0].get(16), ownerWindow);
    EXPECT_EQ(requests[0].get(20), requestorWindow);
    EXPECT_EQ(requests[0].get(24), CLIPBOARD);
    EXPECT_EQ(requests[0].get(28), UTF8_STRING);
    EXPECT_EQ(requests[0].get(32), prop);
    // The requestor window is checked even while a guest owns the selection; an unknown one gives
    // BadWindow (3).
    EXPECT_EQ(requestor.call(ConvertSelection, {requestor.display, CLIPBOARD, UTF8_STRING, prop, 0xDEAD, 0}), 3u);
}

TEST_F(Selections, TheBridgeAsksTheOwnerAndHandsItsTextToTheHost) {
    GuestClient owner(10, 11);
    owner.open();
    U32 ownerWindow = owner.createWindow(owner.root, 0, 0, 10, 10);
    std::shared_ptr<XWindow> clipboard = server()->getClipboardWindow();
    ASSERT_TRUE(clipboard);
    // Losing the focus is the moment when the server fetches the guest's clipboard for the host.
    server()->clipboardFocusLost();
    EXPECT_TRUE(owner.drain().empty()) << "nobody owns the selection";

    owner.call(SetSelectionOwner, {owner.display, CLIPBOARD, ownerWindow, 0});
    server()->clipboardFocusLost();
    std::vector<XEvent> requests = owner.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type(), X_SelectionRequest);
    // The server's own clipboard window acts as the requestor, and EXPORT_CLIPBOARD is the
    // property on which it waits for the text.
    EXPECT_EQ(requests[0].get(20), clipboard->id);
    EXPECT_EQ(requests[0].get(32), EXPORT_CLIPBOARD);

    // The owner answers by storing the text on the clipboard window: it goes to the host and
    // the property goes away. (The screen without video keeps no clipboard of its own: SDL's.)
    U32 text = owner.at(0x100);
    owner.putString(text, "copied");
    // Storing the property is enough to finish the transfer: it has been taken and removed by the
    // time this call returns, without a SelectionNotify from the owner.
    EXPECT_EQ(owner.call(ChangeProperty, {owner.display, clipboard->id, EXPORT_CLIPBOARD, UTF8_STRING, 8, 0, text, 6}),
              0u);
    EXPECT_FALSE(clipboard->getProperty(EXPORT_CLIPBOARD));

    // With its own window as the owner the server would be asking itself, so losing the focus must
    // send no request.
    owner.call(SetSelectionOwner, {owner.display, CLIPBOARD, clipboard->id, 0});
    server()->clipboardFocusLost();
    EXPECT_TRUE(owner.drain().empty()) << "the server's own window owns it";
    EXPECT_EQ(owner.call(SendEvent, {owner.display, clipboard->id, 0, 0, owner.at(0x200)}), 0u);
}

TEST_F(Selections, HintsAndTextProperties) {
    GuestClient client(10, 11);
    client.open();
    U32 window = client.createWindow(client.root, 0, 0, 10, 10);
    U32 hints = client.call(AllocWMHints, {});
    EXPECT_EQ(client.words(hints, 9), std::vector<U32>(9, 0)) << "hint blocks start zeroed";
    // Nine different values, so that a field dropped or swapped on the way through the window
    // would show.
    client.putWords(hints, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(client.call(SetWMHints, {client.display, window, hints}), 0u);
    U32 copy = client.call(GetWMHints, {client.display, window});
    EXPECT_EQ(client.words(copy, 9), (std::vector<U32>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A failure comes back as the error code 3 in place of a block address.
    EXPECT_EQ(client.call(GetWMHints, {client.display, 0xDEAD}), 3u);

    U32 normal = client.at(0x400);
    client.putWords(normal, std::vector<U32>(18, 7));
    EXPECT_EQ(client.call(SetWMNormalHints, {client.display, window, normal}), 0u);
    U32 back = client.at(0x500);
    U32 supplied = client.at(0x600);
    EXPECT_EQ(client.call(GetWMNormalHints, {client.display, window, back, supplied}), 0u);
    EXPECT_EQ(client.words(back, 18), std::vector<U32>(18, 7));
    // The supplied word receives the size of the hints in bytes: 18 words of 4 are 72.
    EXPECT_EQ(client.memory->readd(supplied), 72u);
    // Without a place to put the hints the call answers BadValue (2).
    EXPECT_EQ(client.call(GetWMNormalHints, {client.display, window, 0, supplied}), 2u);

    // Text lists: two strings packed with their NULs.
    U32 strings = client.at(0x700);
    client.putString(strings + 0x20, "ab");
    client.putString(strings + 0x30, "c");
    // The pointer array sits at the start of the block and the strings behind it, at 0x20 and
    // 0x30, clear of the two pointers.
    client.putWords(strings, {strings + 0x20, strings + 0x30});
    U32 text = client.at(0x800);
    client.call(MbTextListToTextProperty, {client.display, strings, 2, 3, text});
    // The record's words are value, encoding, format and number of strings.
    std::vector<U32> record = client.words(text, 4);
    EXPECT_EQ(record[1], STRING);
    EXPECT_EQ(record[2], 8u);
    EXPECT_EQ(record[3], 2u);
    EXPECT_EQ(client.bytes(record[0], 5), std::string("ab\0c\0", 5));
    // A class hint is two string pointers, name and class, so the same array serves as one. Atom
    // 67 is WM_CLASS, which holds both strings with their NULs.
    EXPECT_EQ(client.call(SetClassHint, {client.display, window, strings}), 0u);
    EXPECT_EQ(property(client, window, 67), std::string("ab\0c\0", 5));
    // Of the optional parts just the window name is given and the others are null. WM_NAME (39)
    // takes its text, and the machine name (36) is stored without being asked for.
    EXPECT_EQ(client.call(SetWMProperties, {client.display, window, text, 0, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(property(client, window, 39), std::string("ab\0c\0", 5));
    EXPECT_EQ(property(client, window, 36).size(), 6u) << "the machine name";

    U32 missing = client.at(0x900);
    // The filler proves that the call clears both the missing-charset list and its count.
    client.putWords(missing, {0xAA, 0xBB});
    EXPECT_EQ(client.call(CreateFontSet, {client.display, 0, missing, missing + 4, 0}), 1u);
    EXPECT_EQ(client.words(missing, 2), (std::vector<U32>{0, 0}));
}

TEST_F(Selections, OneScreenOnePointerAndTheSizeList) {
    GuestClient client(10, 11);
    client.open();
    U32 number = client.at(0x100);
    U32 screens = client.call(XineramaQueryScreens, {client.display, number});
    EXPECT_EQ(client.memory->readd(number), 1u);
    // The record is the screen number, then x and y, then width and height as 16-bit halves: 800
    // in the low half and 600 in the high half.
    EXPECT_EQ(client.words(screens, 3), (std::vector<U32>{1, 0, 600u << 16 | 800u}));
    EXPECT_EQ(client.call(XRRGetScreenInfo, {client.display, client.root}), client.display);

    U32 devices = client.call(XIQueryDevice, {client.display, 0, number});
    EXPECT_EQ(client.memory->readd(number), 1u);
    EXPECT_EQ(client.string(client.memory->readd(devices + 4)), "Zembrel Mouse");
    // Offset 24 of the device record points to an array of class pointers, one for each axis.
    U32 classes = client.memory->readd(devices + 24);
    for (U32 i = 0; i < 2; i++) {
        U32 valuator = client.memory->readd(classes + 4 * i);
        // The axis number is at offset 8, so x is 0 and y is 1; the resolution is at offset 40.
        EXPECT_EQ(client.memory->readd(valuator + 8), i);
        EXPECT_EQ(client.memory->readd(valuator + 40), 300u);
    }

    U32 count = client.at(0x200);
    U32 sizes = client.call(XRRSizes, {client.display, 0, count});
    U32 n = client.memory->readd(count);
    // The check below counts back from the end of the list, so n - 3 must not wrap below zero.
    ASSERT_GE(n, 3u);
    // The last three are always 1024 x 768, 800 x 600 and 640 x 480; switch to 1024 x 768.
    EXPECT_EQ(client.words(sizes + 16 * (n - 3), 2), (std::vector<U32>{1024, 768}));
    // The size is chosen by its index in that list. Valid indexes run from 0 to n - 1, so n itself
    // is refused further down.
    EXPECT_EQ(client.call(XRRSetScreenConfigAndRate, {client.display, 0, 0, n - 3, 0, 0, 0}), 0u);
    std::shared_ptr<XWindow> root = server()->getRoot();
    EXPECT_EQ(root->getWidth(), 1024u);
    EXPECT_EQ(root->getHeight(), 768u);
    EXPECT_EQ(client.call(XRRSetScreenConfigAndRate, {client.display, 0, 0, n, 0, 0, 0}), 3u);
    // Puts back the 800 x 600 that the checks at the start of this test rely on.
    server()->changeScreen(800, 600);
}

}  // namespace
