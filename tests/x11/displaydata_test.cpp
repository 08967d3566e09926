// Display connections: the records written at opening, the wake-up byte, the queue calls,
// serials, context data, the XRandR size list, closing, the end of a client, and the refusal of
// another process's connection.

#include <cstddef>

#include "kernel/kfiledescriptor.h"
#include "kernel/kunixsocket.h"
#include "x11/xcolormap.h"
#include "x11fixture.h"

namespace {

// Each test starts with a client that has no connection yet; open() makes one and leaves the
// address of its guest record in client.display. Calls go in by number, as a guest program would
// make them, and the tests compare the results with both guest memory and the host's DisplayData.
class Connections : public X11Test {
protected:
    GuestClient client{10, 11};

    // The socket object behind one of the client's descriptors.
    std::shared_ptr<KUnixSocketObject> socketOf(S32 fd) {
        // Null both for a descriptor that does not exist and for one whose object is not a local
        // socket, so callers can assert on the result.
        std::shared_ptr<KFileDescriptor> descriptor = client.process->getFileDescriptor(fd);
        return descriptor ? std::dynamic_pointer_cast<KUnixSocketObject>(descriptor->kobject) : nullptr;
    }
    // Every byte waiting at the guest's end, taken.
    std::string wakeBytes() {
        // The descriptor is read from the guest's record, not from the host object, so this looks
        // at the same socket the guest would poll.
        auto end = socketOf(static_cast<S32>(client.memory->readd(client.display + offsetof(Display, fd))));
        std::string bytes;
        U8 byte;
        ChangeThread host(nullptr);
        // Readiness is asked before each read, so an empty socket ends the loop. Reading takes the
        // bytes; guestEndReadable only looks.
        while (end->isReadReady() && end->readNativeNonBlocking(&byte, 1) == 1) {
            bytes += static_cast<char>(byte);
        }
        return bytes;
    }
    bool guestEndReadable() {
        return socketOf(static_cast<S32>(client.memory->readd(client.display + offsetof(Display, fd))))
            ->isReadReady();
    }
    // The marker goes into the first data word, so tests can tell apart events that are otherwise
    // equal and check their order.
    XEvent clientMessage(U32 window, U32 marker) {
        XClientMessageEvent body{};
        body.head.type = X_ClientMessage;
        body.window = window;
        body.message_type = 300;
        body.format = 32;
        body.data[0] = marker;
        return XEvent::from(body);
    }
};

TEST_F(Connections, OpeningWritesTheDisplayRecordAndTheScreenBlock) {
    U32 display = client.open();
    ASSERT_NE(display, 0u);
    // Reads one 32-bit field of the guest's record by its host offset, which works because the
    // host struct has the guest's layout.
    auto field = [&](size_t offset) { return client.memory->readd(display + static_cast<U32>(offset)); };
    S32 fd = static_cast<S32>(field(offsetof(Display, fd)));
    ASSERT_TRUE(socketOf(fd)) << "the guest end is a local socket of the process";
    EXPECT_TRUE(socketOf(fd + 1)) << "so is the server end, the next descriptor";
    EXPECT_EQ(field(offsetof(Display, proto_major_version)), 11u);
    EXPECT_EQ(field(offsetof(Display, proto_minor_version)), 4u);
    // Both fields hold the same address: one string in guest memory serves as vendor and display
    // name.
    EXPECT_EQ(field(offsetof(Display, vendor)), field(offsetof(Display, display_name)));
    EXPECT_EQ(client.string(field(offsetof(Display, vendor))), "zembrel.example");
    EXPECT_EQ(field(offsetof(Display, release)), 1u);
    EXPECT_EQ(field(offsetof(Display, request)), 1u);
    EXPECT_EQ(field(offsetof(Display, nscreens)), 1u);
    EXPECT_EQ(field(offsetof(Display, default_screen)), 0u);
    EXPECT_EQ(field(offsetof(Display, min_keycode)), 9u);
    EXPECT_EQ(field(offsetof(Display, max_keycode)), 134u);
    std::shared_ptr<DisplayData> connection = client.connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->displayAddress, display);
    // The id in the guest record is the link back to the host object; the tests with stale and
    // forged records below depend on it.
    EXPECT_EQ(field(offsetof(Display, displayId)), connection->id);
    EXPECT_EQ(server()->getDisplayDataByAddressOfDisplay(client.thread.get(), display), connection);

    U32 screen = field(offsetof(Display, screens));
    Screen record;
    client.memory->memcpy(&record, screen, sizeof(record));
    EXPECT_EQ(record.display, display);
    EXPECT_EQ(record.root, server()->getRoot()->id);
    EXPECT_EQ(record.width, 800u);
    EXPECT_EQ(record.height, 600u);
    // The sizes fit 96 pixels to the inch, with the fraction cut off: 800 * 25.4 / 96 = 211.67
    // gives 211, and 600 gives 158.75, so 158.
    EXPECT_EQ(record.mwidth, 211u);
    EXPECT_EQ(record.mheight, 158u);
    EXPECT_EQ(record.root_depth, 32u);
    // The block is laid out as the Screen, then the visuals of all depths, then the Depth table.
    // The root visual is therefore the first record after the Screen, and the table's place
    // depends on the total number of visuals, summed up in the loop.
    EXPECT_EQ(record.root_visual, screen + Screen::SIZE);
    EXPECT_EQ(record.cmap, server()->getDefaultColorMap()->id);
    EXPECT_EQ(record.white_pixel, 0xFFFFFFu);
    EXPECT_EQ(record.black_pixel, 0u);
    // The server's depths in order, each with its visuals, as the guest sees them.
    ASSERT_EQ(record.ndepths, 4u);
    U32 visualCount = 0;
    for (U32 d = 0; d < record.ndepths; d++) {
        Depth depth = Depth::read(client.memory, record.depths + Depth::SIZE * d);
        EXPECT_EQ(depth.depth, server()->getDepths()[d]);
        std::vector<std::shared_ptr<Visual>> visuals = server()->getVisualsOfDepth(depth.depth);
        ASSERT_EQ(depth.nvisuals, visuals.size());
        for (U32 v = 0; v < depth.nvisuals; v++) {
            Visual guest = Visual::read(client.memory, depth.visuals + Visual::SIZE * v);
            EXPECT_EQ(std::memcmp(&guest, visuals[v].get(), Visual::SIZE), 0) << "all eight words, index too";
        }
        visualCount += depth.nvisuals;
    }
    EXPECT_EQ(record.depths, screen + Screen::SIZE + Visual::SIZE * visualCount);
}

TEST_F(Connections, ThePhysicalSizeFollowsThePixelsAtAFixedPitch) {
    // The size must change before the connection opens, since the screen block checked here is
    // written at opening. 1024 * 25.4 / 96 = 270.9 gives 270, and 768 gives 203.2, so 203.
    server()->changeScreen(1024, 768);
    U32 screen = client.memory->readd(client.open() + offsetof(Display, screens));
    EXPECT_EQ(client.memory->readd(screen + offsetof(Screen, mwidth)), 270u);
    EXPECT_EQ(client.memory->readd(screen + offsetof(Screen, mheight)), 203u);
    server()->changeScreen(800, 600);
}

TEST_F(Connections, OneWakeByteWhileEventsWaitAndNoneOnceTheQueueIsEmpty) {
    client.open();
    std::shared_ptr<DisplayData> connection = client.connection();
    EXPECT_FALSE(guestEndReadable());
    connection->putEvent(clientMessage(1, 1), false);
    connection->putEvent(clientMessage(1, 2), false);
    EXPECT_TRUE(guestEndReadable());
    // 156 locks the queue and returns the number of events, 158 removes the event at an index and
    // 157 unlocks. With two events queued, the first removal must leave the socket readable and
    // only the second may empty it.
    EXPECT_EQ(client.call(156, {client.display}), 2u);
    client.call(158, {client.display, 0});
    EXPECT_TRUE(guestEndReadable()) << "one event is still queued";
    client.call(158, {client.display, 0});
    client.call(157, {client.display});
    EXPECT_FALSE(guestEndReadable()) << "the emptied queue took its byte back";

    connection->putEvent(clientMessage(1, 3), false);
    connection->putEvent(clientMessage(1, 4), false);
    // The queue went from empty to two events, yet only one byte is there, so a guest must drain
    // the whole queue after a wake-up instead of counting bytes.
    EXPECT_EQ(wakeBytes(), "1") << "one byte for any number of events";
}

TEST_F(Connections, TheQueueCallsReadByIndexFindAndPutBack) {
    client.open();
    std::shared_ptr<DisplayData> connection = client.connection();
    for (U32 marker : {10u, 11u, 12u}) {
        connection->putEvent(clientMessage(500, marker), false);
    }
    U32 record = client.at(0x100);
    EXPECT_EQ(client.call(156, {client.display}), 3u);
    // 32 copies the event at an index without removing it; index 2 is the third event, whose
    // marker is 12.
    EXPECT_EQ(client.call(32, {client.display, record, 2}), 1u);
    EXPECT_EQ(client.memory->readd(record + offsetof(XClientMessageEvent, data)), 12u);
    // A sentinel in the record's first word: index 3 is one past the three queued events, and the
    // failed call must leave the word alone.
    client.memory->writed(record, 0xAAAA);
    EXPECT_EQ(client.call(32, {client.display, record, 3}), 0u);
    EXPECT_EQ(client.memory->readd(record), 0xAAAAu) << "nothing written past the end";
    client.call(157, {client.display});

    // Put back goes before everything, exactly as given.
    XEvent back = clientMessage(501, 99);
    back.set(XEvent::SERIAL, 7777);
    back.write(client.memory, record);
    // 205 takes the connection's id, not the address of its record, and an id that belongs to no
    // connection is answered with 2.
    EXPECT_EQ(client.call(205, {connection->id, 0, 0, 0, record}), 0u);
    EXPECT_EQ(client.call(205, {connection->id + 1000, 0, 0, 0, record}), 2u);
    EXPECT_EQ(client.call(32, {client.display, client.at(0x200), 0}), 1u);
    // The serial set by hand survives, so putting an event back does not give it a new one.
    EXPECT_EQ(XEvent::read(client.memory, client.at(0x200)).get(XEvent::SERIAL), 7777u);

    // The typed search takes the oldest match only; a window that does not exist finds nothing.
    U32 window = client.createWindow(client.root, 0, 0, 10, 10);
    // The queue now holds 99, 10, 11 and 12, all for other windows, and the search has to pass
    // over them to reach these two. Each successful call also removes what it found, so the second
    // call returns marker 2.
    connection->putEvent(clientMessage(window, 1), false);
    connection->putEvent(clientMessage(window, 2), false);
    EXPECT_EQ(client.call(50, {client.display, window, X_ClientMessage, record}), 1u);
    EXPECT_EQ(client.memory->readd(record + offsetof(XClientMessageEvent, data)), 1u);
    EXPECT_EQ(client.call(50, {client.display, window, X_ClientMessage, record}), 1u);
    EXPECT_EQ(client.memory->readd(record + offsetof(XClientMessageEvent, data)), 2u);
    // Four events for other windows remain. Neither failed search may take one, whether the window
    // exists without a match or does not exist at all.
    U32 before = connection->eventCount();
    EXPECT_EQ(client.call(50, {client.display, window, X_ClientMessage, record}), 0u);
    EXPECT_EQ(client.call(50, {client.display, 0x7FFFFFF, X_ClientMessage, record}), 0u);
    EXPECT_EQ(connection->eventCount(), before);
}

TEST_F(Connections, SerialsComeFromTheRequestCounterAndGoOnWithoutIt) {
    client.open();
    std::shared_ptr<DisplayData> connection = client.connection();
    // The counter starts at 1 on opening; taking a serial raises it to 2 and writes it back to the
    // guest's record.
    EXPECT_EQ(connection->getNextEventSerial(), 2u);
    EXPECT_EQ(client.memory->readd(client.display + offsetof(Display, request)), 2u);
    client.memory->writed(client.display + offsetof(Display, request), 40);
    EXPECT_EQ(connection->getNextEventSerial(), 41u) << "the guest library's own count is followed";
    // Unmaps the page that holds the start of the record; the shift by 12 turns an address into a
    // page number. With the record out of reach, the connection must go on from the last serial it
    // gave out, 41, and raise no signal in the guest.
    getMemData(client.memory)->setPagesInvalid(client.display >> 12, 1, false);
    EXPECT_EQ(connection->getNextEventSerial(), 42u) << "an unmapped record is not written, and not a fault";
    EXPECT_TRUE(signals.empty());
}

TEST_F(Connections, ContextDataIsKeptPerResourceAndContext) {
    client.open();
    U32 out = client.at(0x300);
    client.memory->writed(out, 0x5555);
    // 16 looks up, 17 saves and 18 deletes, with 2 meaning no such entry. The key is the pair of
    // resource and context: 7 with 1 is found after saving, while 7 with 2 and 8 with 1 are not.
    // The second delete shows that the first one really removed the entry.
    EXPECT_EQ(client.call(16, {client.display, 7, 1, out}), 2u);
    EXPECT_EQ(client.memory->readd(out), 0x5555u) << "not found leaves data_return";
    EXPECT_EQ(client.call(17, {client.display, 7, 1, 0xABC}), 0u);
    EXPECT_EQ(client.call(16, {client.display, 7, 1, out}), 0u);
    EXPECT_EQ(client.memory->readd(out), 0xABCu);
    EXPECT_EQ(client.call(16, {client.display, 7, 2, out}), 2u);
    EXPECT_EQ(client.call(18, {client.display, 7, 1}), 0u);
    EXPECT_EQ(client.call(18, {client.display, 7, 1}), 2u);
    EXPECT_EQ(client.call(18, {client.display, 8, 1}), 2u);
}

TEST_F(Connections, TheXrandrSizeListDependsOnTheHostMode) {
    using Sizes = std::vector<std::pair<U32, U32>>;
    // 1600 x 1200 is absent here because it is taller than the 1080 lines of the host; with 1600
    // lines, below, it appears.
    EXPECT_EQ(xrrSizeList(1920, 1080), (Sizes{{1920, 1080}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}}));
    EXPECT_EQ(xrrSizeList(1280, 1024), (Sizes{{1024, 768}, {800, 600}, {640, 480}}));
    EXPECT_EQ(xrrSizeList(2560, 1600),
              (Sizes{{2560, 1600}, {1600, 1200}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}}));
    client.open();
    std::shared_ptr<DisplayData> connection = client.connection();
    U32 count = client.at(0x400);
    U32 list = XrrGetSizes(client.thread.get(), connection, 0, count);
    ASSERT_NE(list, 0u);
    U32 n = client.memory->readd(count);
    // The number of entries depends on the host's mode, so the checks below count from the end:
    // 640 x 480 is at n - 1 and 800 x 600 at n - 2.
    ASSERT_GE(n, 3u);
    // A count address of 0 is accepted, and the same list address comes back instead of a second
    // allocation.
    EXPECT_EQ(XrrGetSizes(client.thread.get(), connection, 0, 0), list) << "built once";
    // The screen is 800 x 600, the next to last entry but one.
    EXPECT_EQ(XrrConfigCurrentConfiguration(client.thread.get(), connection, 0), n - 2);
    U32 width = 0, height = 0;
    EXPECT_TRUE(XrrGetSize(client.thread.get(), connection, n - 1, width, height));
    EXPECT_EQ(width, 640u);
    EXPECT_FALSE(XrrGetSize(client.thread.get(), connection, n, width, height));
    U32 rates = XrrRates(client.thread.get(), connection, 0, 0, count);
    EXPECT_EQ(client.memory->readd(count), 1u);
    // Rates are 16-bit values in guest memory, hence readw; the list has a single entry, the
    // current rate.
    EXPECT_EQ(client.memory->readw(rates), XrrConfigCurrentRate());
}

TEST_F(Connections, ClosingFreesTheRecordsAndForgetsTheConnection) {
    client.open();
    U32 display = client.display;
    EXPECT_EQ(client.call(1, {display}), 0u);
    EXPECT_FALSE(server()->getDisplayDataByAddressOfDisplay(client.thread.get(), display));
    // The freed record may be reused; a stale copy of it names nobody.
    U32 copy = client.at(0x500);
    client.memory->memset(copy, 0, Display::SIZE);
    client.memory->writed(copy + offsetof(Display, displayId), 65540);
    EXPECT_EQ(client.call(1, {copy}), 13u);
}

TEST_F(Connections, AProcessMayNotUseAnotherProcesssConnection) {
    GuestClient other(20, 21);
    client.open();
    std::shared_ptr<DisplayData> connection = client.connection();
    U32 mine = client.createWindow(client.root, 0, 0, 10, 10);
    connection->putEvent(clientMessage(mine, 1), false);
    // The other process forges a record holding the first one's connection id.
    U32 forged = other.at(0);
    other.memory->memset(forged, 0, Display::SIZE);
    other.memory->writed(forged + offsetof(Display, displayId), connection->id);
    U32 record = other.at(0x200);

    EXPECT_EQ(other.call(156, {forged}), 0u) << "LockEvents";
    // A lock taken through the forged record would keep the owner's thread away from its own
    // queue.
    EXPECT_FALSE(connection->eventLock.isHeldBy(other.thread.get()));
    EXPECT_EQ(other.call(32, {forged, record, 0}), 0u) << "GetEvent";
    // The results of this call and of 62 below are not checked; what counts is that the owner's
    // queue and display lock are unchanged afterwards.
    other.call(158, {forged, 0});
    EXPECT_EQ(other.call(50, {forged, mine, X_ClientMessage, record}), 0u) << "CheckTypedWindowEvent";
    EXPECT_EQ(connection->eventCount(), 1u) << "nothing taken from the queue";
    EXPECT_EQ(other.call(205, {connection->id, 0, 0, 0, record}), 2u) << "PutBackEvent";
    EXPECT_EQ(connection->eventCount(), 1u);
    EXPECT_EQ(other.call(15, {forged, mine, X_StructureNotifyMask}), 3u) << "SelectInput";
    EXPECT_EQ(connection->getEventMask(mine), 0u);
    EXPECT_EQ(other.call(17, {forged, 1, 1, 5}), 2u) << "SaveContext";
    U32 out = 0;
    EXPECT_EQ(connection->getContextData(1, 1, out), 2u);
    EXPECT_EQ(other.call(7, {forged, client.root, 0, 0, 5, 5, 0, 24, 1, 0, 0, 0}), 3u) << "CreateWindow";
    EXPECT_EQ(other.call(22, {forged, mine}), 3u) << "MapWindow";
    EXPECT_FALSE(window(mine)->isMapped());
    other.call(62, {forged});
    EXPECT_FALSE(connection->displayLock.isHeldBy(other.thread.get())) << "LockDisplay";
    EXPECT_EQ(other.call(1, {forged}), 13u) << "CloseDisplay";
    EXPECT_EQ(server()->getDisplayDataById(connection->id), connection);
    // The counter still has its opening value of 1, so the owner's own window and queued event
    // took no serial either.
    EXPECT_EQ(client.memory->readd(client.display + offsetof(Display, request)), 1u)
        << "no serial was taken from the owner's record";
}

TEST_F(Connections, AnEndingClientTakesItsConnectionsAndWindowsWithIt) {
    GuestClient watcher(20, 21);
    watcher.open();
    client.open();
    U32 top = client.createWindow(client.root, 10, 10, 100, 100);
    U32 child = client.createWindow(top, 1, 1, 10, 10);
    // The tree is root, top, child, foreign, with the innermost window owned by the watcher. It
    // shows that a window goes with its ancestors even when its own process lives on.
    U32 foreign = watcher.createWindow(child, 0, 0, 5, 5);
    EXPECT_EQ(client.call(22, {client.display, top}), 0u);
    // Substructure events on the root report what happens to top; structure events on foreign
    // report its own end. Nobody selects events for child, so its destruction goes unreported.
    watcher.call(15, {watcher.display, watcher.root, X_SubstructureNotifyMask});
    watcher.call(15, {watcher.display, foreign, X_StructureNotifyMask});
    // Discards what the setup queued, so the final list holds only the effects of the exit.
    watcher.drain();
    // Saved now, because the connection cannot be asked for its id once the process has ended.
    U32 connectionId = client.connection()->id;

    server()->processExit(client.process->id);
    EXPECT_FALSE(server()->getDisplayDataById(connectionId));
    EXPECT_TRUE(watcher.connection()) << "another process's connection stays";
    EXPECT_FALSE(window(top));
    EXPECT_FALSE(window(child));
    EXPECT_FALSE(window(foreign)) << "windows below a client's window go with it";
    // The order matters: top is unmapped first, since it was mapped, and windows are destroyed
    // from the inside out, so foreign is reported before top. The first number in each entry is
    // the window the event was selected on, the second the window it is about.
    EXPECT_EQ(describe(watcher.drain()),
              (std::vector<std::string>{"UnmapNotify(" + std::to_string(watcher.root) + "," + std::to_string(top) + ")",
                                        "DestroyNotify(" + std::to_string(foreign) + "," + std::to_string(foreign) + ")",
                                        "DestroyNotify(" + std::to_string(watcher.root) + "," + std::to_string(top) + ")"}));
}

TEST_F(Connections, DisplayCallsAnswerExtensionsQuarksAndFormats) {
    client.open();
    U32 name = client.at(0x600);
    U32 out = client.at(0x700);
    // Filled with sentinels again before SHAPE below. A known extension overwrites all three words
    // even when the answer is 0, as for GLX, while an unknown name leaves them as they were.
    client.putWords(out, {0x11, 0x22, 0x33});
    client.putString(name, "XInputExtension");
    EXPECT_EQ(client.call(142, {client.display, name, out, out + 4, out + 8}), 1u);
    EXPECT_EQ(client.words(out, 3), (std::vector<U32>{server()->xinputOpcode(), 0, 0}));
    client.putString(name, "GLX");
    EXPECT_EQ(client.call(142, {client.display, name, out, out + 4, out + 8}), 0u) << "no GLX service";
    EXPECT_EQ(client.words(out, 3), (std::vector<U32>{server()->glxOpcode(), 0, 0}));
    client.putWords(out, {0x11, 0x22, 0x33});
    client.putString(name, "SHAPE");
    EXPECT_EQ(client.call(142, {client.display, name, out, out + 4, out + 8}), 0u);
    EXPECT_EQ(client.words(out, 3), (std::vector<U32>{0x11, 0x22, 0x33}));

    // Each call hands out a new number, one higher than the last.
    U32 first = client.call(155);
    EXPECT_EQ(client.call(155), first + 1);
    // The call sets no result, so the guest's register keeps the value it had before.
    EXPECT_EQ(client.call(99, {0}), GuestClient::EAX_BEFORE);
    EXPECT_EQ(client.call(187), 0u);

    U32 formats = client.call(61, {client.display, out});
    ASSERT_EQ(client.memory->readd(out), 4u);
    // Four formats of three words each: depth, bits per pixel and scanline padding. Depth 24 is
    // stored in 32 bits, and each line is padded to 32 bits.
    EXPECT_EQ(client.words(formats, 12),
              (std::vector<U32>{32, 32, 32, 24, 32, 32, 16, 16, 32, 8, 8, 32}));
    EXPECT_NE(client.call(61, {client.display, 0}), 0u) << "count_return may be null";
}

TEST_F(Connections, VisualInfoListsThePointersThenTheRecords) {
    client.open();
    U32 wanted = client.at(0x800);
    U32 count = client.at(0x900);
    XVisualInfo depth16{};
    depth16.depth = 16;
    depth16.write(client.memory, wanted);
    // Mask 0x4 selects by depth, so the other fields of the template, all zero, are ignored.
    U32 list = client.call(60, {client.display, 0x4, wanted, count});
    ASSERT_EQ(client.memory->readd(count), 1u);
    // The block starts with one 4-byte pointer per match and the records follow, so with a single
    // match the record sits at list + 4.
    EXPECT_EQ(client.memory->readd(list), list + 4);
    XVisualInfo found = XVisualInfo::read(client.memory, list + 4);
    EXPECT_EQ(found.depth, 16u);
    // Red takes the top five bits of a 16-bit pixel; class 4 is TrueColor.
    EXPECT_EQ(found.red_mask, 0xF800u);
    EXPECT_EQ(found.c_class, 4u);
    EXPECT_EQ(found.colormap_size, 256u);

    XVisualInfo depth32{};
    depth32.depth = 32;
    depth32.write(client.memory, wanted);
    U32 n32 = static_cast<U32>(server()->getVisualsOfDepth(32).size());
    // A second pointer is needed to check the spacing. With two matches, the pointers would be at
    // list and list + 4 and the records at list + 8 and list + 8 + XVisualInfo::SIZE.
    ASSERT_GE(n32, 2u);
    list = client.call(60, {client.display, 0x4, wanted, count});
    ASSERT_EQ(client.memory->readd(count), n32);
    EXPECT_EQ(client.memory->readd(list), list + 4 * n32);
    EXPECT_EQ(client.memory->readd(list + 4), list + 4 * n32 + XVisualInfo::SIZE);

    XVisualInfo none{};
    none.depth = 12;
    none.write(client.memory, wanted);
    EXPECT_EQ(client.call(60, {client.display, 0x4, wanted, count}), 0u);
    // The count still held the previous result, so 0 here shows that the call writes it even when
    // nothing matches.
    EXPECT_EQ(client.memory->readd(count), 0u);
}

}  // namespace
