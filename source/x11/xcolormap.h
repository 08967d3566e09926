#ifndef ZEMBREL_X11_XCOLORMAP_H
#define ZEMBREL_X11_XCOLORMAP_H

#include <atomic>
#include <memory>

#include "util/bhashtable.h"
#include "util/types.h"
#include "x11/xrecords.h"

class XPixmap;

// A colormap: 256 cells with the connections that hold each, and the palette an 8-bit window is
// drawn with. The colour calls change cells on guest threads without a lock of their own and
// then set the rebuild flag, which makes the next draw refresh the palette.
class XColorMap {
public:
    static constexpr U32 CELLS = 256;
    static constexpr U8 ALLOCATED = 0x1;
    static constexpr U8 WRITABLE = 0x2;

    struct Cell {
        U8 red = 0;
        U8 green = 0;
        U8 blue = 0;
        U8 flags = 0;
        // Owner key (a connection's Display address) to the value the colour calls store.
        BHashTable<U32, U32> owners;
    };

    XColorMap();

    // Refreshes the palette (0x00RRGGBB per cell) when the rebuild flag is set, and then counts
    // a new palette version.
    void buildCache();

    const U32 id;
    Cell cells[CELLS];
    // Set after a cell change (a guest thread), taken by the draw before it reads the cells.
    std::atomic<bool> rebuild{false};
    // Written by buildCache (the drawing pass on the main thread).
    U32 palette[CELLS] = {};
    U32 paletteVersion = 0;
};

// A cursor: from two pixmaps, from the cursor font (shape), or an image the host screen keeps
// under the cursor's id (shape 0, no pixmaps).
class XCursor {
public:
    XCursor(const std::shared_ptr<XPixmap>& source, const std::shared_ptr<XPixmap>& mask, const XColor& foreground,
            const XColor& background, U32 hotX, U32 hotY);
    explicit XCursor(U32 shape);

    const U32 id;
    const std::shared_ptr<XPixmap> source;
    const std::shared_ptr<XPixmap> mask;
    const XColor foreground{};
    const XColor background{};
    const U32 hotX = 0;
    const U32 hotY = 0;
    const U32 shape = 0;
};

#endif
