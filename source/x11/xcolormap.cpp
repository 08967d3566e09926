// Colormaps and cursors.

#include "x11/xcolormap.h"

#include "x11/xdrawable.h"
#include "x11/xserver.h"

XColorMap::XColorMap() : id(XServer::getNextId()) {}

void XColorMap::buildCache() {
    // The flag is cleared before the cells are read: a change made during the copy sets it again
    // and the next draw repeats the work. Clearing it afterwards would lose that change.
    if (!rebuild.exchange(false)) {
        return;
    }
    for (U32 i = 0; i < CELLS; i++) {
        // Red 0x12, green 0x34 and blue 0x56 give 0x123456.
        palette[i] = (U32{cells[i].red} << 16) | (U32{cells[i].green} << 8) | cells[i].blue;
    }
    paletteVersion++;
}

XCursor::XCursor(const std::shared_ptr<XPixmap>& source, const std::shared_ptr<XPixmap>& mask,
                 const XColor& foreground, const XColor& background, U32 hotX, U32 hotY)
    : id(XServer::getNextId()),
      source(source),
      mask(mask),
      foreground(foreground),
      background(background),
      hotX(hotX),
      hotY(hotY) {}

XCursor::XCursor(U32 shape) : id(XServer::getNextId()), shape(shape) {}
