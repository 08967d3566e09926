// Putting windows on the host screen: each viewable window's own buffer at its screen position,
// bottom window first, on every pass.

#include <unordered_set>

#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "x11/xcolormap.h"
#include "x11/xwindow.h"

namespace {

// One pass draws each window once, so transient relations that loop end.
void drawTree(const std::shared_ptr<XWindow>& window, const std::shared_ptr<KNativeScreen>& screen,
              std::unordered_set<U32>& drawn) {
    if (window->getWindowClass() == X_InputOnly || !window->isMapped() || !drawn.insert(window->id).second) {
        return;
    }
    const U32* palette = nullptr;
    U64 paletteDrawn = 0;
    std::shared_ptr<XColorMap> colorMap = window->getColorMap();
    if (colorMap) {
        colorMap->buildCache();
        palette = colorMap->palette;
        paletteDrawn = (U64{colorMap->id} << 32) | colorMap->paletteVersion;
    }
    // The colours of 8-bit pixels are the palette's: another colormap, or cells of it stored
    // anew, change the window as much as new pixels do.
    U32 bits = window->bitsPerPixel();
    bool paletteChanged = bits == 8 && paletteDrawn != window->paletteDrawn;
    window->paletteDrawn = paletteDrawn;
    S32 x = 0;
    S32 y = 0;
    window->windowToScreen(x, y);
    {
        std::scoped_lock lock(window->dataMutex);
        // The host reads whole rows of 8, 16 or 32-bit pixels; a buffer that does not hold them
        // all (a size refused a buffer) is not shown.
        if (screen && window->holdsPixels() && (bits == 8 || bits == 16 || bits == 32)) {
            screen->putBitsOnWnd(window->id, window->pixels.data(), bits, window->bytesPerLine, x, y,
                                 window->getWidth(), window->getHeight(), palette,
                                 window->isDirty.load() || paletteChanged);
        }
        window->isDirty.store(false);
    }
    window->iterateMappedChildrenBackToFront(
        [&](const std::shared_ptr<XWindow>& child) {
            drawTree(child, screen, drawn);
            return true;
        },
        true);
}

}  // namespace

void XWindow::draw() {
    std::unordered_set<U32> drawn;
    drawTree(shared_from_this(), KNativeSystem::getScreen(), drawn);
}
