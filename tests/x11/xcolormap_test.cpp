// Colormap and cursor calls: shared and private cells with their owners, the colour queries and
// the cursors from the font, theme names and images.

#include "x11/xcolormap.h"
#include "x11fixture.h"

namespace {

// Slot numbers of the gate. The enumeration is unscoped and based on U32, so its names can be
// passed to call() without a cast.
enum : U32 {
    CreateColorMap = 54,
    FreeColors = 56,
    QueryColors = 57,
    AllocColor = 58,
    AllocColorCells = 59,
    CreatePixmapCursor = 74,
    CreateFontCursor = 75,
    DefineCursor = 76,
    QueryColor = 141,
    StoreColor = 151,
    CursorImageCreate = 197,
    CursorImagesCreate = 200,
    CursorImagesDestroy = 201,
    CursorImagesLoadCursor = 202,
    CursorLibraryLoadCursor = 203,
};

// Gives each test an open client and a colormap created with AllocNone, the final 0, so that all
// its cells start free. The client is destroyed with the fixture, after TearDown has shut the
// server down.
class Colormaps : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        client = std::make_unique<GuestClient>(10, 11);
        client->open();
        // A PseudoColor visual record for the colormap calls.
        visual = client->at(0x100);
        // Laid out as a 32-bit Visual: the third word is the class, 3 for PseudoColor, followed by
        // three colour masks, 8 bits per component and 256 map entries.
        client->putWords(visual, {0, 0, 3, 0, 0, 0, 8, 256});
        colormap = client->call(CreateColorMap, {client->display, client->root, visual, 0});
    }

    // An XColor record at offset with the given pixel and 16-bit components.
    U32 color(U32 offset, U32 pixel, U16 r, U16 g, U16 b) {
        U32 record = client->at(offset);
        // Red and green share the second word, red in the low half: 0x1200 and 0x3400 give
        // 0x34001200. Blue takes the low half of the third word and leaves the flags above it 0.
        // Four words are written, so records need to be at least 0x10 apart, as the offsets in the
        // tests are.
        client->putWords(record, {pixel, static_cast<U32>(r | g << 16), b, 0});
        return record;
    }

    std::unique_ptr<GuestClient> client;
    U32 visual = 0;
    U32 colormap = 0;
};

TEST_F(Colormaps, SharedCellsAreCountedPerDisplay) {
    const U32 otherDisplay = 0x12345678;  // another owner key
    U32 red = color(0x200, 0, 0xFF00, 0, 0);
    EXPECT_EQ(client->call(AllocColor, {client->display, colormap, red}), 1u);
    U32 pixel = client->memory->readd(red);
    // Only the high byte of each component counts for a match: 0xFF80 and 0x0020 reduce to 0xFF
    // and 0x00, the same as the red allocated before. The display argument serves as the owner, so
    // this adds a second owner to the cell.
    EXPECT_EQ(client->call(AllocColor, {otherDisplay, colormap, color(0x210, 0, 0xFF80, 0x0020, 0)}), 1u);
    EXPECT_EQ(client->memory->readd(client->at(0x210)), pixel) << "the same colour at 8 bits shares the cell";
    EXPECT_EQ(server()->getColorMap(colormap)->cells[pixel].owners.size(), 2u);

    U32 pixels = client->at(0x300);
    client->putWords(pixels, {pixel});
    // Removes only this display's ownership. The cell is released when the other owner frees it as
    // well, and a further attempt gets 10, X's BadAccess.
    EXPECT_EQ(client->call(FreeColors, {client->display, colormap, pixels, 1, 0}), 0u);
    EXPECT_TRUE(server()->getColorMap(colormap)->cells[pixel].flags & XColorMap::ALLOCATED) << "still used";
    EXPECT_EQ(client->call(FreeColors, {otherDisplay, colormap, pixels, 1, 0}), 0u);
    EXPECT_EQ(server()->getColorMap(colormap)->cells[pixel].flags, 0);
    EXPECT_EQ(client->call(FreeColors, {otherDisplay, colormap, pixels, 1, 0}), 10u) << "freeing a free cell";

    // Pixel 300 lies past the last cell, 255. Its error, 2 for BadValue, is the one returned,
    // although 5 and 6 are free cells, which gave 10 above. An unknown colormap gives 12,
    // BadColor.
    client->putWords(pixels, {5, 300, 6});
    EXPECT_EQ(client->call(FreeColors, {client->display, colormap, pixels, 3, 0}), 2u);
    EXPECT_EQ(client->call(FreeColors, {client->display, 0xDEAD, pixels, 3, 0}), 12u);
}

TEST_F(Colormaps, PrivateCellsAreWritableUntilShared) {
    U32 pixels = client->at(0x300);
    // The three zeros ask for no contiguous planes, no plane masks and a plane count of 0; then
    // come the array for the pixels and how many are wanted. A new map hands out its lowest cells
    // first, here 0 and 1.
    EXPECT_EQ(client->call(AllocColorCells, {client->display, colormap, 0, 0, 0, pixels, 2}), 1u);
    EXPECT_EQ(client->words(pixels, 2), (std::vector<U32>{0, 1}));
    EXPECT_EQ(client->call(StoreColor, {client->display, colormap, color(0x200, 1, 0x1200, 0x3400, 0x5600)}), 0u);
    std::shared_ptr<XColorMap> map = server()->getColorMap(colormap);
    map->buildCache();
    // The palette packs the high byte of each component as red, green, blue, so 0x1200, 0x3400 and
    // 0x5600 become 0x123456. The query below gives back the full 16-bit values instead.
    EXPECT_EQ(map->palette[1], 0x123456u);
    U32 query = color(0x210, 1, 0, 0, 0);
    EXPECT_EQ(client->call(QueryColor, {client->display, colormap, query}), 0u);
    EXPECT_EQ(client->words(query, 3), (std::vector<U32>{1, 0x34001200, 0x5600}));
    // Allocating the same colour shares the writable cell and makes it read-only.
    EXPECT_EQ(client->call(AllocColor, {client->display, colormap, color(0x220, 0, 0x1200, 0x3400, 0x5600)}), 1u);
    EXPECT_EQ(client->memory->readd(client->at(0x220)), 1u);
    // The cell is still allocated but no longer writable, so storing is refused with 10. Pixel 256
    // is one past the last cell and gives 2 instead.
    EXPECT_EQ(client->call(StoreColor, {client->display, colormap, color(0x200, 1, 0, 0, 0)}), 10u);
    EXPECT_EQ(client->call(StoreColor, {client->display, colormap, color(0x200, 256, 0, 0, 0)}), 2u);
    EXPECT_EQ(client->call(AllocColorCells, {client->display, colormap, 0, 0, 0, pixels, 255}), 0u)
        << "254 cells are left";
    EXPECT_EQ(client->call(AllocColorCells, {client->display, 0xDEAD, 0, 0, 0, pixels, 1}), 12u);
}

TEST_F(Colormaps, CreateAndQueryLimits) {
    // Rewrites only the first three words, turning the class from 3 into 4, TrueColor; the rest of
    // the record stays as SetUp wrote it.
    client->putWords(visual, {0, 0, 4});
    EXPECT_EQ(client->call(CreateColorMap, {client->display, client->root, visual, 0}), 99u) << "TrueColor, AllocNone";
    // A null visual is accepted and gives the same id as TrueColor with AllocNone.
    EXPECT_EQ(client->call(CreateColorMap, {client->display, client->root, 0, 0}), 99u);
    // The final 1 is AllocAll: every cell belongs to the creator and is writable from the start,
    // so none is left for later allocations.
    U32 all = client->call(CreateColorMap, {client->display, client->root, visual, 1});
    for (const XColorMap::Cell& cell : server()->getColorMap(all)->cells) {
        ASSERT_EQ(cell.flags, XColorMap::ALLOCATED | XColorMap::WRITABLE);
    }
    // The components 1, 2 and 3 all have a high byte of 0, so the colour counts as black and
    // matches cell 0 without needing a free one. The red on the next call matches nothing and
    // fails.
    EXPECT_EQ(client->call(AllocColor, {client->display, all, color(0x200, 0, 1, 2, 3)}), 1u)
        << "cell 0 of an AllocAll map is black";
    EXPECT_EQ(client->call(AllocColor, {client->display, all, color(0x200, 0, 0xFFFF, 0, 0)}), 0u) << "no free cell";

    U32 records = client->at(0x1000);
    // Three words make one 12-byte XColor record, so this is room for 257 of them, one more than
    // the 256 a single query may ask for.
    client->putWords(records, std::vector<U32>(3 * 257, 0));
    EXPECT_EQ(client->call(QueryColors, {client->display, colormap, records, 256}), 0u);
    EXPECT_EQ(client->call(QueryColors, {client->display, colormap, records, 257}), 2u);
    // The second record starts at byte 12 and now asks for pixel 256, which does not exist. The
    // first still asks for the valid pixel 0, and the marker in its red and green halves shows
    // whether it was answered. It must survive, so all pixels have to be checked before the first
    // result is written.
    client->putWords(records + 12, {256});
    client->putWords(records + 4, {0xAAAAAAAA});
    EXPECT_EQ(client->call(QueryColors, {client->display, colormap, records, 2}), 2u);
    EXPECT_EQ(client->memory->readd(records + 4), 0xAAAAAAAAu) << "a bad pixel in the list writes nothing";
}

TEST_F(Colormaps, CursorsFromTheFontThemesAndImages) {
    // 52 is the fleur shape of the standard cursor font, which is why loading the theme name
    // "fleur" further down leads to the same shape.
    U32 font = client->call(CreateFontCursor, {client->display, 52});
    ASSERT_TRUE(server()->getCursor(font));
    EXPECT_EQ(server()->getCursor(font)->shape, 52u);
    U32 window = client->createWindow(client->root, 0, 0, 10, 10);
    EXPECT_EQ(client->call(DefineCursor, {client->display, window, font}), 0u);
    EXPECT_EQ(this->window(window)->getCursor()->id, font);
    // Cursor 0 removes the window's own cursor, and the window then shows the one it inherits from
    // its parent, here the root.
    EXPECT_EQ(client->call(DefineCursor, {client->display, window, 0}), 0u);
    EXPECT_EQ(this->window(window)->getCursor()->shape, 132u) << "the root's cursor again";
    EXPECT_EQ(client->call(DefineCursor, {client->display, 0xDEAD, font}), 3u);

    U32 name = client->at(0x200);
    client->putString(name, "fleur");
    U32 theme = client->call(CursorLibraryLoadCursor, {client->display, name});
    EXPECT_EQ(server()->getCursor(theme)->shape, 52u);
    // Names are matched with their case, so "Fleur" does not find the cursor that "fleur" did.
    client->putString(name, "Fleur");
    EXPECT_EQ(client->call(CursorLibraryLoadCursor, {client->display, name}), 68u);

    // Neither pixmap id was created in this test, and the call still makes a cursor. The last two
    // arguments are the hot spot, x 3 and y 4.
    U32 pixmapCursor = client->call(CreatePixmapCursor, {client->display, 0xDEAD, 0xBEEF, color(0x300, 0, 0, 0, 0),
                                                         color(0x310, 0, 0, 0, 0), 3, 4});
    EXPECT_EQ(server()->getCursor(pixmapCursor)->hotY, 4u);

    U32 images = client->call(CursorImagesCreate, {3});
    ASSERT_NE(images, 0u);
    for (U32 i = 0; i < 3; i++) {
        U32 image = client->call(CursorImageCreate, {2, 2});
        ASSERT_NE(image, 0u);
        // The image record begins with version, size, width and height; the last two are the 2 by
        // 2 asked for.
        EXPECT_EQ(client->words(image, 4), (std::vector<U32>{1, 32, 2, 2}));
        // The pointers to the images start right after the 12-byte header of the list, four bytes
        // each, so image 2 goes to images + 20.
        client->memory->writed(images + 12 + 4 * i, image);
    }
    U32 loaded = client->call(CursorImagesLoadCursor, {client->display, images});
    EXPECT_EQ(server()->getCursor(loaded)->shape, 0u);
    client->call(CursorImagesDestroy, {images});
    // 0x10000 times 0x10000 is 2 to the 32nd, which wraps to 0 in 32 bits. The call must refuse it
    // rather than hand out a record with too little room for its pixels.
    EXPECT_EQ(client->call(CursorImageCreate, {0x10000, 0x10000}), 0u) << "a size past 32 bits";
    client->putWords(images, {0});
    // The inner call runs first, and the list it makes for zero images is the one loaded; without
    // an image there is no cursor, and the result is 0.
    EXPECT_EQ(client->call(CursorImagesLoadCursor, {client->display, client->call(CursorImagesCreate, {0})}), 0u);
}

}  // namespace
