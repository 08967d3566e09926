// The server object: ids, visuals and depths, the modifier word, tables, the root, the screen
// size and the screen pass's rate limit.

#include "x11/xcolormap.h"
#include "x11/xdrawable.h"
#include "x11fixture.h"

namespace {

using Server = X11Test;

// The arguments pair each channel's bit count with its shift, so format(16, 5, 11, 6, 5, 5, 0)
// describes the masks 0xF800, 0x7E0 and 0x1F. Fields not set here stay 0 through the value
// initialisation.
tagPixelFormat format(U8 bits, U8 redBits, U8 redShift, U8 greenBits, U8 greenShift, U8 blueBits, U8 blueShift) {
    tagPixelFormat f{};
    f.cColorBits = bits;
    f.cRedBits = redBits;
    f.cRedShift = redShift;
    f.cGreenBits = greenBits;
    f.cGreenShift = greenShift;
    f.cBlueBits = blueBits;
    f.cBlueShift = blueShift;
    return f;
}

TEST_F(Server, VisualsTakeTheFirstIdsAndFollowTheHostFormats) {
    // The host's own formats: 8 bits a channel, all shifts 0, twice; neither is a base visual.
    std::vector<U32> depths = server()->getDepths();
    EXPECT_EQ(depths, (std::vector<U32>{32, 24, 16, 8}));
    std::vector<std::shared_ptr<Visual>> deep = server()->getVisualsOfDepth(32);
    ASSERT_EQ(deep.size(), 3u);
    // 65537 is 0x10001. The check holds only while the visuals are made before anything else draws
    // on the shared id counter.
    EXPECT_EQ(deep[0]->visualid, 65537u) << "the first resource ids";
    EXPECT_EQ(std::make_tuple(deep[0]->red_mask, deep[0]->green_mask, deep[0]->blue_mask, deep[0]->c_class,
                              deep[0]->bits_per_rgb, deep[0]->map_entries, deep[0]->ext_data),
              std::make_tuple(0xFF0000u, 0xFF00u, 0xFFu, 4u, 32u, 256u, 0u));
    // With 8 bits at shift 0 in each channel, all three masks come out as 0xFF. That differs from
    // the base visual's masks, so the format is added as a visual of its own, and ext_data records
    // its index, 1 here and 2 for its twin.
    EXPECT_EQ(std::make_tuple(deep[1]->red_mask, deep[1]->green_mask, deep[1]->blue_mask, deep[1]->ext_data),
              std::make_tuple(0xFFu, 0xFFu, 0xFFu, 1u));
    EXPECT_EQ(deep[2]->ext_data, 2u);
    EXPECT_EQ(server()->getVisualsOfDepth(8)[0]->c_class, 3u) << "PseudoColor below 9 bits";
    EXPECT_EQ(server()->getVisual(deep[1]->visualid), deep[1]);
    EXPECT_FALSE(server()->getVisual(1));
}

TEST_F(Server, AHostFormatEqualToABaseVisualGivesItItsIndexOnce) {
    // The running server already has its visuals, so it must go before another list of formats can
    // take effect.
    XServer::shutdown();
    XServer::pixelFormatSource = [] {
        // The index in this list is what ends up in ext_data, and entry 0 is an empty format.
        // Entries 1 and 2 describe the 32-bit base masks, entry 3 the 16-bit ones (5, 6 and 5
        // bits), and entry 4 a 15-bit layout that no base visual has.
        return std::vector<tagPixelFormat>{{}, format(32, 8, 16, 8, 8, 8, 0), format(32, 8, 16, 8, 8, 8, 0),
                                           format(16, 5, 11, 6, 5, 5, 0), format(15, 5, 10, 5, 5, 5, 0)};
    };
    XServer* fresh = XServer::getServer(false);
    // The list is read while getServer builds the visuals, so the source can be cleared at once.
    // Leaving it set would hand these formats to servers made by later tests.
    XServer::pixelFormatSource = nullptr;
    std::vector<std::shared_ptr<Visual>> deep = fresh->getVisualsOfDepth(32);
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[0]->ext_data, 1u);
    EXPECT_EQ(deep[1]->ext_data, 2u) << "the second identical format adds a visual";
    EXPECT_EQ(fresh->getVisualsOfDepth(24)[0]->ext_data, 0u) << "the depth-24 visual is never matched";
    EXPECT_EQ(fresh->getVisualsOfDepth(16)[0]->ext_data, 3u);
    std::vector<std::shared_ptr<Visual>> odd = fresh->getVisualsOfDepth(15);
    ASSERT_EQ(odd.size(), 1u);
    // Five bits at shifts 10, 5 and 0 give 0x1F << 10 = 0x7C00, 0x1F << 5 = 0x3E0 and 0x1F. With
    // no base visual to match, index 4 gets a new visual at depth 15.
    EXPECT_EQ(std::make_tuple(odd[0]->red_mask, odd[0]->green_mask, odd[0]->blue_mask, odd[0]->ext_data),
              std::make_tuple(0x7C00u, 0x3E0u, 0x1Fu, 4u));
    EXPECT_EQ(fresh->getDepths(), (std::vector<U32>{32, 24, 16, 8})) << "depths come from the screen alone";
}

TEST_F(Server, VisualMatchingTestsOnlyTheMaskedFields) {
    XVisualInfo wanted{};
    wanted.depth = 16;
    Depth sixteen{16, 1, 0};
    Depth thirtyTwo{32, 1, 0};
    Visual visual = *server()->getVisualsOfDepth(16)[0];
    // An empty mask matches anything, even though the wanted depth is 16 and the offered one is
    // 32. Bit 0x4 in the next two checks is what brings the depth into play.
    EXPECT_TRUE(wanted.match(0, 0, thirtyTwo, visual));
    EXPECT_TRUE(wanted.match(0x4, 0, sixteen, visual));
    EXPECT_FALSE(wanted.match(0x4, 0, thirtyTwo, visual));
    wanted.screen = 1;
    EXPECT_FALSE(wanted.match(0x2, 0, sixteen, visual));
    wanted.red_mask = 0xF800;
    wanted.colormap_size = 256;
    // wanted.screen is still 1, which failed just above, but bit 0x2 is absent now and so the
    // screen is not compared. Only the red mask (0x10) and the colormap size (0x80) count.
    EXPECT_TRUE(wanted.match(0x10 | 0x80, 0, sixteen, visual));
}

TEST_F(Server, TheModifierWordMovesKeysDownAndButtonsUp) {
    // Bit 0 moves up eight places to 0x100 and bit 5 moves down five places to 0x1, which together
    // make 0x101. The next two lines cover each whole group: bits 0 to 4 become 0x1F00, and bits 5
    // to 10 become 0x3F.
    EXPECT_EQ(XServer::inputModifiersFromHost(0x21), 0x101u);
    EXPECT_EQ(XServer::inputModifiersFromHost(0x1F), 0x1F00u);
    EXPECT_EQ(XServer::inputModifiersFromHost(0x7E0), 0x3Fu);
}

TEST_F(Server, TablesAnswerUnknownIdsWithNothingOrTheirError) {
    EXPECT_FALSE(server()->getDrawable(12345));
    // 3 and 4 are X's BadWindow and BadPixmap: each table reports the error for its own kind of
    // id.
    EXPECT_EQ(server()->destroyWindow(12345), 3u);
    EXPECT_EQ(server()->removePixmap(12345), 4u);
    std::shared_ptr<XPixmap> pixmap = server()->createNewPixmap(3, 1, 8, server()->getVisualsOfDepth(8)[0]);
    EXPECT_EQ(server()->getDrawable(pixmap->id), pixmap);
    EXPECT_EQ(pixmap->bytesPerLine, 4u) << "3 8-bit pixels, padded to 4";
    EXPECT_EQ(server()->removePixmap(pixmap->id), 0u);
    EXPECT_FALSE(server()->getDrawable(pixmap->id));
    std::shared_ptr<XWindow> root = server()->getRoot();
    EXPECT_EQ(server()->getDrawable(root->id), root);
    U32 first = server()->getNextQuark();
    EXPECT_EQ(server()->getNextQuark(), first + 1);
}

TEST_F(Server, DrawablesAndGraphicsContextsStartAsX) {
    auto drawable = std::make_shared<XPixmap>(10, 2, 32, nullptr);
    EXPECT_EQ(drawable->bytesPerLine, 40u);
    EXPECT_EQ(drawable->pixels.size(), 80u);
    drawable->pixels[5] = 1;
    // Setting a size replaces the contents: 4 x 4 pixels of 4 bytes are 64 zero bytes, and the 1
    // written at index 5 is gone.
    drawable->setSize(4, 4);
    EXPECT_EQ(drawable->pixels, std::vector<U8>(64, 0));
    XGC gc(drawable);
    EXPECT_EQ(std::make_tuple(gc.values.function, gc.values.plane_mask, gc.values.cap_style, gc.values.arc_mode,
                              gc.values.graphics_exposures, gc.values.dashes, gc.values.foreground),
              std::make_tuple(3u, 0xFFFFFFFFu, 1u, 1u, 1u, U8{4}, 0u));
    XGCValues values{};
    values.foreground = 0xFF0000;
    values.background = 7;
    values.dashes = 9;
    // 0x4 selects the foreground and 0x200000 the dashes. The background's bit is not set, so the
    // 7 in the record is ignored and the 0 stays.
    gc.updateValues(0x4 | 0x200000, values);
    EXPECT_EQ(gc.values.foreground, 0xFF0000u);
    EXPECT_EQ(gc.values.background, 0u);
    EXPECT_EQ(gc.values.dashes, 9);
    // A size no buffer should take is refused, not allocated.
    auto huge = std::make_shared<XPixmap>(65535, 65535, 32, nullptr);
    // The buffer would need 65535 x 4 x 65535 bytes, about 17 GB, which does not fit in 32 bits.
    // The pixmap object still exists, so a drawable can have a size and yet no pixels.
    EXPECT_TRUE(huge->pixels.empty());
}

TEST_F(Server, ColormapsAndCursorsStartEmpty) {
    XColorMap colorMap;
    colorMap.cells[0].red = 0x12;
    colorMap.cells[0].green = 0x34;
    colorMap.cells[0].blue = 0x56;
    // Changing a cell does not raise this flag by itself. buildCache works only when it is set and
    // clears it again, which is why the later change to red = 0 does not reach the palette.
    colorMap.rebuild = true;
    colorMap.buildCache();
    EXPECT_EQ(colorMap.palette[0], 0x123456u);
    colorMap.cells[0].red = 0;
    colorMap.buildCache();
    EXPECT_EQ(colorMap.palette[0], 0x123456u) << "nothing marked, nothing rebuilt";
    XCursor cursor(132);
    EXPECT_EQ(std::make_tuple(cursor.shape, cursor.hotX, cursor.hotY, cursor.foreground.red), std::make_tuple(132u, 0u, 0u, U16{0}));
    EXPECT_FALSE(cursor.source);
    EXPECT_FALSE(cursor.mask);
}

TEST_F(Server, TheRootCoversTheScreenAndFollowsItsSize) {
    std::shared_ptr<XWindow> root = server()->getRoot();
    EXPECT_EQ(server()->getRoot(), root) << "made once";
    EXPECT_TRUE(root->isMapped());
    EXPECT_EQ(std::make_tuple(root->getX(), root->getY(), root->getWidth(), root->getHeight()),
              std::make_tuple(0, 0, 800u, 600u));
    EXPECT_EQ(root->getColorMap(), server()->getDefaultColorMap());
    ASSERT_TRUE(root->getCursor());
    EXPECT_EQ(root->getCursor()->shape, 132u);
    EXPECT_EQ(server()->getPointerWindow(), root);
    U32 workArea = server()->internAtom(BString::copy("_GTK_WORKAREAS_D0"), true);
    // Looks the property up again on each call, so the second use sees what changeScreen wrote and
    // not an older copy. It expects the property to exist.
    auto words = [&] {
        std::shared_ptr<const XProperty> property = root->getProperty(workArea);
        std::vector<U32> out(property->length() / 4);
        std::memcpy(out.data(), property->data.data(), property->length());
        return out;
    };
    EXPECT_EQ(words(), (std::vector<U32>{0, 0, 800, 600}));
    server()->changeScreen(1024, 768);
    EXPECT_EQ(std::make_tuple(root->getWidth(), root->getHeight()), std::make_tuple(1024u, 768u));
    EXPECT_EQ(words(), (std::vector<U32>{0, 0, 1024, 768}));
    server()->changeScreen(800, 600);
}

TEST_F(Server, TheScreenPassRunsOnlyWhenSomethingChangedAndNotTooOften) {
    server()->draw(false);
    EXPECT_FALSE(server()->needsRedraw()) << "nothing to draw without a root";
    std::shared_ptr<XWindow> root = server()->getRoot();
    server()->setRedraw();
    // Taken before the forced pass, so the time measured below is never shorter than the time
    // since that pass. If it is still at most 15 ms, the second draw was surely inside the limit;
    // on a slow machine the check is skipped.
    U32 start = KSystem::getMilliesSinceStart();
    server()->draw(true);
    EXPECT_FALSE(server()->needsRedraw()) << "a forced pass always runs";
    server()->setRedraw();
    server()->draw(false);
    if (KSystem::getMilliesSinceStart() - start <= 15) {
        EXPECT_TRUE(server()->needsRedraw()) << "within 15 ms of a pass the flag stays for the next";
    }
    server()->draw(true);
    EXPECT_FALSE(server()->needsRedraw());
}

TEST_F(Server, AWindowMarksItselfAndTheServerForTheNextPass) {
    GuestClient client(10, 11);
    client.open();
    U32 w = client.createWindow(client.root, 0, 0, 10, 10);
    server()->draw(true);
    std::shared_ptr<XWindow> created = window(w);
    // The window is not mapped yet, so its flag is cleared by hand. The forced pass that follows
    // clears the server's flag, and setDirty then has to raise both.
    created->isDirty.store(false);
    server()->setRedraw();
    server()->draw(true);
    created->setDirty();
    EXPECT_TRUE(created->isDirty.load());
    EXPECT_TRUE(server()->needsRedraw());
    client.call(22, {client.display, w});
    server()->draw(true);
    EXPECT_FALSE(created->isDirty.load()) << "the pass took the mapped window's pixels";
}

}  // namespace
