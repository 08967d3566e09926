// Drawing calls through the gate: one table of pixel operations on a small pixmap (clipping at
// every edge included), images in and out of guest memory, the GC calls and the error order.

#include <cstring>
#include <functional>

#include "x11/xdrawable.h"
#include "x11fixture.h"

namespace {

// Sends X calls by number through a guest client and checks the status that comes back together
// with the pixels or values left behind. The fixture opens the client and keeps one 6 x 4 pixmap
// with a GC that draws RED; the table test makes a new pair for each row. Drawables and GCs are
// read straight from the server, while images, GC values and rectangles pass through guest memory.
// A failing call is expected to return an X error code in the same word that otherwise holds 0, an
// id or an address.
enum : U32 {
    CopyArea = 64,
    GetImage = 66,
    PutImage = 67,
    DestroyImage = 68,
    CreatePixmap = 71,
    CreateBitmapFromData = 72,
    FreePixmap = 73,
    SetFunction = 78,
    SetForeground = 80,
    CreateGC = 82,
    DrawLine = 84,
    DrawRectangle = 89,
    FillRectangle = 90,
    ChangeGC = 94,
    FreeGC = 95,
    SetGraphicsExposures = 97,
    SetClipRectangles = 101,
    CreateImage = 131,
};

constexpr U32 RED = 0xFF0000;
constexpr U32 ALL_PLANES = 0xFFFFFFFF;
constexpr U32 Z_PIXMAP = 2;

// Arguments travel as 32-bit words, so a negative coordinate goes as its two's complement: u(-2)
// is 0xFFFFFFFE. A bare -2 in a braced list of U32 would be a narrowing conversion and not
// compile.
U32 u(S32 v) {
    return static_cast<U32>(v);
}

class Drawing : public X11Test {
public:
    void SetUp() override {
        X11Test::SetUp();
        client = std::make_unique<GuestClient>(10, 11);
        client->open();
        freshPixmap();
    }

    // A new 6 x 4 pixmap of 32-bit pixels and a GC drawing RED on it.
    void freshPixmap() {
        // The expected pictures count on a new pixmap reading as zeros, which the X protocol
        // itself leaves undefined.
        pixmap = client->call(CreatePixmap, {client->display, client->root, 6, 4, 24});
        gc = client->call(CreateGC, {client->display, pixmap, 0, 0});
        client->call(SetForeground, {client->display, gc, RED});
    }

    // The pixmap as rows of characters: '.' for 0, 'R' for RED, '?' for anything else.
    std::vector<std::string> picture(U32 id) {
        std::shared_ptr<XDrawable> drawable = server()->getDrawable(id);
        std::vector<std::string> rows;
        for (U32 y = 0; y < drawable->getHeight(); y++) {
            std::string row;
            for (U32 x = 0; x < drawable->getWidth(); x++) {
                U32 pixel;
                // Rows lie bytesPerLine apart and pixels 4 bytes, so with 24 bytes to a row pixel
                // (2, 1) starts at byte 32. The whole word is compared, so stray bits in the top
                // byte show up as '?'. This holds for 32-bit pixels only.
                std::memcpy(&pixel, drawable->pixels.data() + y * drawable->bytesPerLine + 4 * x, 4);
                row += pixel == 0 ? '.' : pixel == RED ? 'R' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

    // A guest ZPixmap image of w x h 32-bit pixels, all RED.
    U32 redImage(U32 offset, U32 w, U32 h) {
        // The offset places just the pixels, 0x100 bytes further on; the image structure lies at
        // the address CreateImage returns. Rows are packed at 4 * w bytes, so 3 x 3 pixels take
        // 36.
        U32 data = client->at(offset + 0x100);
        client->putWords(data, std::vector<U32>(w * h, RED));
        return client->call(CreateImage, {client->display, 0, 24, Z_PIXMAP, 0, data, w, h, 32, 4 * w});
    }

    std::unique_ptr<GuestClient> client;
    U32 pixmap = 0;
    U32 gc = 0;
};

TEST_F(Drawing, OperationsClipToThePixmap) {
    struct Case {
        const char* name;
        // Gives the status of the last call only; a set-up call that failed shows in the picture
        // instead.
        std::function<U32(Drawing&)> draw;
        std::vector<std::string> expected;
    };
    // Far edges must not be summed in 32 bits: 4 + 0xFFFFFFFF wraps to 3, which would leave the
    // huge fill empty. The line from row -5 to row 2 stops before its end, so rows 0 and 1 show.
    // An outline of width 3 spans four columns: from x = 1 its sides are columns 1 and 4.
    const std::vector<Case> cases = {
        {"fill", [](Drawing& t) { return t.client->call(FillRectangle, {0, t.pixmap, t.gc, 1, 1, 3, 2}); },
         {"......", ".RRR..", ".RRR..", "......"}},
        {"fill from a negative origin",
         [](Drawing& t) { return t.client->call(FillRectangle, {0, t.pixmap, t.gc, u(-2), u(-1), 4, 3}); },
         {"RR....", "RR....", "......", "......"}},
        {"fill past the far edges, huge size",
         [](Drawing& t) { return t.client->call(FillRectangle, {0, t.pixmap, t.gc, 4, 2, 0xFFFFFFFF, 0x7FFFFFFF}); },
         {"......", "......", "....RR", "....RR"}},
        {"fill far outside",
         [](Drawing& t) { return t.client->call(FillRectangle, {0, t.pixmap, t.gc, u(-100000), 2, 50, 50}); },
         {"......", "......", "......", "......"}},
        {"horizontal line without its end point",
         [](Drawing& t) { return t.client->call(DrawLine, {0, t.pixmap, t.gc, 1, 1, 4, 1}); },
         {"......", ".RRR..", "......", "......"}},
        {"vertical line from above the pixmap",
         [](Drawing& t) { return t.client->call(DrawLine, {0, t.pixmap, t.gc, 2, u(-5), 2, 2}); },
         {"..R...", "..R...", "......", "......"}},
        {"line past the right edge",
         [](Drawing& t) { return t.client->call(DrawLine, {0, t.pixmap, t.gc, 3, 3, 0x7FFFFFFF, 3}); },
         {"......", "......", "......", "...RRR"}},
        {"diagonal line draws nothing",
         [](Drawing& t) { return t.client->call(DrawLine, {0, t.pixmap, t.gc, 0, 0, 3, 3}); },
         {"......", "......", "......", "......"}},
        {"rectangle outline with its corners",
         [](Drawing& t) { return t.client->call(DrawRectangle, {0, t.pixmap, t.gc, 1, 0, 3, 2}); },
         {".RRRR.", ".R..R.", ".RRRR.", "......"}},
        {"rectangle outline cut at the top left",
         [](Drawing& t) { return t.client->call(DrawRectangle, {0, t.pixmap, t.gc, u(-1), u(-1), 3, 3}); },
         {"..R...", "..R...", "RRR...", "......"}},
        {"image to a negative origin",
         [](Drawing& t) {
             U32 image = t.redImage(0x1000, 3, 3);
             // The target is columns -1 to 1 and rows -2 to 0, of which only columns 0 and 1 of
             // row 0 lie on the pixmap.
             return t.client->call(PutImage, {0, t.pixmap, t.gc, image, 0, 0, u(-1), u(-2), 3, 3});
         },
         {"RR....", "......", "......", "......"}},
        {"image area cut to the image",
         [](Drawing& t) {
             U32 image = t.redImage(0x1000, 2, 2);
             // A negative source row is raised to 0 without moving the target: image rows 0 and 1
             // land on rows 1 and 2, not on 2 and 3. Of the 60 columns asked for from column 1,
             // the image has one.
             return t.client->call(PutImage, {0, t.pixmap, t.gc, image, 1, u(-1), 3, 1, 60, 60});
         },
         {"......", "...R..", "...R..", "......"}},
        {"copy within the pixmap, overlapping",
         [](Drawing& t) {
             t.client->call(FillRectangle, {0, t.pixmap, t.gc, 0, 0, 2, 2});
             // The source must be read as it was before the copy. Going down row by row in place,
             // row 1 would already be RRR when it is copied to row 2, giving .RRR.. instead of
             // .RR...
             return t.client->call(CopyArea, {0, t.pixmap, t.pixmap, t.gc, 0, 0, 3, 3, 1, 1});
         },
         {"RR....", "RRR...", ".RR...", "......"}},
        {"copy from outside the source",
         [](Drawing& t) {
             U32 other = t.client->call(CreatePixmap, {0, t.pixmap, 2, 2, 24});
             t.client->call(FillRectangle, {0, other, t.gc, 0, 0, 2, 2});
             // Unlike the image case above, the target moves along with a cut source: column -1
             // would go to column 3, which stays untouched, and columns 0 and 1 go to 4 and 5.
             // Only source row 1 exists, and it lands on row 0.
             return t.client->call(CopyArea, {0, other, t.pixmap, t.gc, u(-1), 1, 40, 40, 3, 0});
         },
         {"....RR", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new pixmap the marks of one case would show in the picture of the next.
        freshPixmap();
        EXPECT_EQ(c.draw(*this), 0u);
        EXPECT_EQ(picture(pixmap), c.expected);
    }
}

TEST_F(Drawing, XorTwiceRestoresThePixels) {
    client->call(FillRectangle, {0, pixmap, gc, 0, 0, 2, 1});
    U32 image = redImage(0x1000, 3, 1);
    // Function 6 is GXxor: RED over RED gives 0 and RED over 0 gives RED, so RR. becomes ..R and a
    // second pass brings RR. back. The fill above has to come first, while the GC still copies.
    client->call(SetFunction, {0, gc, 6});
    EXPECT_EQ(client->call(PutImage, {0, pixmap, gc, image, 0, 0, 0, 0, 3, 1}), 0u);
    EXPECT_EQ(picture(pixmap)[0], "..R...");
    client->call(PutImage, {0, pixmap, gc, image, 0, 0, 0, 0, 3, 1});
    EXPECT_EQ(picture(pixmap)[0], "RR....");
}

TEST_F(Drawing, GetImageCopiesTheAreaAndZeroesWhatLiesOutside) {
    client->call(FillRectangle, {0, pixmap, gc, 0, 0, 2, 1});
    // The area starts one column left of the pixmap, so its first row reads 0, RED, RED. The
    // protocol answers BadMatch for an area that leaves a pixmap; here an image comes back with
    // zeros there.
    U32 image = client->call(GetImage, {0, pixmap, u(-1), 0, 3, 2, ALL_PLANES, Z_PIXMAP});
    ASSERT_NE(image, 0u);
    std::vector<U32> head = client->words(image, XImage::SERVER_WORDS);
    EXPECT_EQ(head[0], 3u);              // width
    EXPECT_EQ(head[1], 2u);              // height
    EXPECT_EQ(head[6], 32u);             // bitmap_unit
    EXPECT_EQ(head[10], 12u);            // bytes_per_line
    EXPECT_EQ(head[11], 32u);            // bits_per_pixel
    EXPECT_EQ(head[12], 0xFF0000u);      // red_mask of the root's visual
    // Word 4 of the structure is the guest address of the pixels.
    EXPECT_EQ(client->words(head[4], 6), (std::vector<U32>{0, RED, RED, 0, 0, 0}));
    EXPECT_EQ(client->call(DestroyImage, {image}), 0u);
}

TEST_F(Drawing, CreateImageCountsThePadInBits) {
    struct Case {
        U32 depth, format, width, pad, bytesPerLine, expectedBytesPerLine, expectedBits;
    };
    // A row is width times bits per pixel, rounded up to the pad: 3 pixels of 16 bits are 48 bits,
    // padded to 64, or 8 bytes; 10 pixels of 1 bit padded to 8 take 2 bytes. Depth 24 is stored in
    // 32 bits. A pad of 0 gives the same row as 32 here, and a row length other than 0 is taken as
    // given.
    const Case cases[] = {
        {24, Z_PIXMAP, 10, 32, 0, 40, 32},
        {24, Z_PIXMAP, 10, 0, 0, 40, 32},
        {16, Z_PIXMAP, 3, 32, 0, 8, 16},
        {8, Z_PIXMAP, 5, 32, 0, 8, 8},
        {1, 0, 10, 8, 0, 2, 1},
        {24, Z_PIXMAP, 10, 32, 100, 100, 32},
    };
    for (const Case& c : cases) {
        U32 image = client->call(CreateImage, {0, 0, c.depth, c.format, 0, 0x1234, c.width, 2, c.pad, c.bytesPerLine});
        ASSERT_NE(image, 0u);
        std::vector<U32> head = client->words(image, XImage::SERVER_WORDS);
        EXPECT_EQ(head[10], c.expectedBytesPerLine) << c.depth << " " << c.width << " " << c.pad;
        EXPECT_EQ(head[11], c.expectedBits);
        EXPECT_EQ(head[4], 0x1234u) << "the data pointer is kept as given";
    }
}

TEST_F(Drawing, UnreadableImageRowsAnswerBadValue) {
    U32 image = client->call(CreateImage, {0, 0, 24, Z_PIXMAP, 0, 0x50000000, 2, 2, 32, 0});
    EXPECT_EQ(client->call(PutImage, {0, pixmap, gc, image, 0, 0, 0, 0, 2, 2}), 2u);
    EXPECT_EQ(picture(pixmap)[0], "......");
    // The pixels of this image lie in scratch memory, so the depth is what sets it apart from a
    // drawable image.
    U32 wrong = client->call(CreateImage, {0, 0, 16, Z_PIXMAP, 0, client->at(0x100), 2, 2, 32, 0});
    EXPECT_EQ(client->call(PutImage, {0, pixmap, gc, wrong, 0, 0, 0, 0, 2, 2}), 8u) << "BadMatch for 16-bit data";
}

TEST_F(Drawing, BitmapDataIsReadOnlyAsFarAsItGoes) {
    // One bitmap byte, the last of the mapped scratch area: the page after it is not mapped.
    U32 data = client->at(GuestClient::SCRATCH_SIZE - 1);
    // A 1 x 1 bitmap has one byte of data, while the server's own row is longer, as pixels[1]
    // below shows. Reading the guest's data by the length of the server's row would run into the
    // unmapped page.
    client->memory->writeb(data, 0xAB);
    U32 bitmap = client->call(CreateBitmapFromData, {0, pixmap, data, 1, 1});
    ASSERT_NE(bitmap, 9u);
    std::shared_ptr<XDrawable> drawable = server()->getDrawable(bitmap);
    ASSERT_TRUE(drawable);
    EXPECT_EQ(drawable->pixels[0], 0xAB);
    EXPECT_EQ(drawable->pixels[1], 0);
    EXPECT_EQ(client->call(FreePixmap, {0, bitmap}), 0u);
    // The shared pointer above still holds the bitmap, yet its id is gone from the server, so the
    // second free answers BadPixmap.
    EXPECT_EQ(client->call(FreePixmap, {0, bitmap}), 4u);
}

TEST_F(Drawing, DrawablesAreLookedUpBeforeGCs) {
    const U32 missing = 0xDEAD;
    // With both ids unknown, the code tells which was looked up first: 9 is BadDrawable, 13 is
    // BadGC.
    EXPECT_EQ(client->call(CopyArea, {0, missing, pixmap, missing, 0, 0, 1, 1, 0, 0}), 9u);
    EXPECT_EQ(client->call(CopyArea, {0, pixmap, pixmap, missing, 0, 0, 1, 1, 0, 0}), 13u);
    EXPECT_EQ(client->call(DrawLine, {0, missing, missing, 0, 0, 1, 0}), 9u);
    EXPECT_EQ(client->call(FillRectangle, {0, pixmap, missing, 0, 0, 1, 1}), 13u);
    EXPECT_EQ(client->call(CreateGC, {0, missing, 0, 0}), 9u);
    EXPECT_EQ(client->call(FreeGC, {0, missing}), 13u);
    EXPECT_EQ(client->call(SetForeground, {0, missing, 1}), 13u);
}

TEST_F(Drawing, GCValuesAndClipList) {
    std::shared_ptr<XGC> context = server()->getGC(gc);
    EXPECT_EQ(client->call(SetGraphicsExposures, {0, gc, 5}), 0u);
    // The flag is kept as 0 or 1, so the 5 passed in reads back as 1.
    EXPECT_EQ(context->values.graphics_exposures, 1u);
    U32 values = client->at(0x2000);
    // Each word gets the same odd value, so a field taken over without its mask bit would show.
    // Mask 0x4 selects the foreground alone, and function stays at 3, GXcopy.
    client->putWords(values, std::vector<U32>(23, 0x77));
    EXPECT_EQ(client->call(ChangeGC, {0, gc, 0x4, values}), 0u);
    EXPECT_EQ(context->values.foreground, 0x77u);
    EXPECT_EQ(context->values.function, 3u) << "only the masked value changes";
    U32 rectangles = client->at(0x3000);
    // A rectangle is four 16-bit fields, low half first: 0x00020001 is x = 1, y = 2 and 0x00040003
    // is width 3, height 4.
    client->putWords(rectangles, {0x00020001, 0x00040003});
    EXPECT_EQ(client->call(SetClipRectangles, {0, gc, 7, 8, rectangles, 1, 0}), 0u);
    ASSERT_EQ(context->clipRectangles.size(), 1u);
    EXPECT_EQ(context->clipRectangles[0].y, 2);
    EXPECT_EQ(context->clipRectangles[0].height, 4);
    // A count of 0 empties the list but still sets the clip origin.
    EXPECT_EQ(client->call(SetClipRectangles, {0, gc, 1, 2, rectangles, 0, 0}), 0u);
    EXPECT_TRUE(context->clipRectangles.empty());
    EXPECT_EQ(context->values.clip_x_origin, 1u);
    EXPECT_EQ(client->call(FreeGC, {0, gc}), 0u);
    EXPECT_FALSE(server()->getGC(gc));
}

TEST_F(Drawing, LinesMarkTheirWindowForTheNextPass) {
    U32 window = client->createWindow(client->root, 0, 0, 20, 10);
    client->call(22, {client->display, window});
    std::shared_ptr<XWindow> w = this->window(window);
    U32 windowGC = client->call(CreateGC, {0, window, 0, 0});
    for (U32 call : {DrawLine, DrawRectangle}) {
        // Both marks have to be off before the call, or finding them on afterwards would prove
        // nothing. The same arguments serve both calls: a horizontal line from (1, 1) to (5, 1),
        // or an outline of 5 x 1 at (1, 1).
        w->isDirty = false;
        server()->draw(true);
        ASSERT_FALSE(server()->needsRedraw());
        client->call(call, {0, window, windowGC, 1, 1, 5, 1});
        EXPECT_TRUE(w->isDirty.load()) << call;
        EXPECT_TRUE(server()->needsRedraw()) << call;
    }
}

TEST_F(Drawing, HugePixmapsStayWithinTheirBuffers) {
    // 70000 x 70000 pixels of 4 bytes are 19,600,000,000 bytes. In 32 bits that wraps to
    // 2,420,130,816, a buffer far too short for row 60000. The pixmap still gets an id, and
    // drawing on it still answers 0.
    U32 huge = client->call(CreatePixmap, {0, pixmap, 70000, 70000, 24});
    U32 hugeGC = client->call(CreateGC, {0, huge, 0, 0});
    client->call(SetForeground, {0, hugeGC, RED});
    EXPECT_EQ(client->call(FillRectangle, {0, huge, hugeGC, 60000, 60000, 100, 100}), 0u);
    EXPECT_EQ(client->call(DrawLine, {0, huge, hugeGC, 65000, 0, 65000, 70000}), 0u);
    EXPECT_EQ(client->call(CopyArea, {0, huge, pixmap, gc, 60000, 60000, 5, 5, 0, 0}), 0u);
    EXPECT_EQ(picture(pixmap)[0], "......") << "a buffer that could not be had holds no pixels";
}

// A window keeps the size it was given even when no buffer can hold it; the buffer then says it
// holds no row, so the operations and the draw pass, which go by rows, touch nothing.
TEST_F(Drawing, AWindowRefusedItsBufferKeepsItsSizeButHoldsNoRow) {
    U32 id = client->createWindow(client->root, 0, 0, 8, 2);
    client->call(22, {client->display, id});
    std::shared_ptr<XWindow> w = window(id);
    client->call(21, {client->display, id, 0, 0, 20000, 20000});
    EXPECT_EQ(std::make_pair(w->getWidth(), w->getHeight()), std::make_pair(20000u, 20000u));
    EXPECT_EQ(w->bytesPerLine, 0u);
    EXPECT_TRUE(w->pixels.empty());
    EXPECT_FALSE(w->holdsPixels());
    U32 windowGC = client->call(CreateGC, {0, id, 0, 0});
    client->call(SetForeground, {0, windowGC, RED});
    EXPECT_EQ(client->call(FillRectangle, {0, id, windowGC, 0, 0, 100, 100}), 0u);
    U32 image = client->call(GetImage, {0, id, 0, 0, 4, 1, ALL_PLANES, Z_PIXMAP});
    ASSERT_NE(image, 0u);
    EXPECT_EQ(client->words(client->memory->readd(image + offsetof(XImage, data)), 4), std::vector<U32>(4, 0));
    server()->setRedraw();
    server()->draw(true);
    EXPECT_FALSE(w->isDirty.load()) << "the pass went by the window";

    // A refusal is not final: back at 8 x 2 the window gets a buffer again, with rows of 8 * 4 =
    // 32 bytes.
    client->call(21, {client->display, id, 0, 0, 8, 2});
    EXPECT_EQ(w->bytesPerLine, 32u);
    EXPECT_TRUE(w->holdsPixels());
}

// 8-bit windows go to the host through their colormap's palette; one whose colormap is unknown
// has none, and the host draws it without one.
TEST_F(Drawing, EightBitWindowsAreDrawnWithOrWithoutAPalette) {
    std::vector<std::shared_ptr<Visual>> eightBit = server()->getVisualsOfDepth(8);
    ASSERT_FALSE(eightBit.empty());
    U32 visual = client->at(0x3000);
    eightBit[0]->write(client->memory, visual);
    U32 attributes = client->at(0x3100);
    U32 colorMap = client->call(54, {client->display, client->root, visual, 0});
    // The second id names no colormap, yet the window must still be created and drawn. Value mask
    // 0x2000 below is CWColormap, so no other field of the attributes counts.
    for (U32 map : {colorMap, 0x7FFFFFFFu}) {
        XSetWindowAttributes values{};
        values.colormap = map;
        client->memory->memcpy(attributes, &values, sizeof(values));
        U32 id = client->call(7, {client->display, client->root, 0, 0, 4, 2, 0, 8, 1, visual, 0x2000, attributes});
        ASSERT_EQ(window(id)->bitsPerPixel(), 8u);
        EXPECT_EQ(window(id)->getColorMap() != nullptr, map == colorMap);
        client->call(22, {client->display, id});
        server()->setRedraw();
        server()->draw(true);
        EXPECT_FALSE(window(id)->isDirty.load());
    }
}

}  // namespace
