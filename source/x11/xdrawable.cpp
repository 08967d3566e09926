// Drawables, pixmaps and graphics contexts: the records and their pixel store.

#include "x11/xdrawable.h"

#include "util/log.h"
#include "x11/xserver.h"

namespace {

// A buffer beyond this is refused rather than allocated: 16384 x 16384 pixels of 32 bits.
constexpr U64 LARGEST_PIXEL_BUFFER = 1ull << 30;

}  // namespace

XDrawable::XDrawable(U32 width, U32 height, U32 depth, const std::shared_ptr<Visual>& visual, bool isWindow,
                     bool bufferLess)
    : id(XServer::getNextId()), isWindow(isWindow), bufferLess(bufferLess), depth(depth), visual(visual) {
    // Runs in the body because the row size depends on visual, which the initializers have set by
    // then.
    setSize(width, height);
}

U32 XDrawable::bytesPerLineOf(U32 width, U32 bits) {
    // Computed in 64 bits so that a huge width can't wrap to a small row. Three pixels of 16 bits
    // take 6 bytes and are padded to 8; a result beyond 32 bits is capped at the largest multiple
    // of 4.
    U64 bytes = (static_cast<U64>(width) * bits / 8 + 3) & ~U64{3};
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFCu : static_cast<U32>(bytes);
}

void XDrawable::setSize(U32 newWidth, U32 newHeight) {
    std::scoped_lock lock(dataMutex);
    width = newWidth;
    height = newHeight;
    bytesPerLine = bytesPerLineOf(newWidth, bitsPerPixel());
    U64 length = bufferLess ? 0 : static_cast<U64>(bytesPerLine) * newHeight;
    // 16384 x 16384 at 32 bits is exactly the limit and is still allocated; one row more is
    // refused.
    if (length > LARGEST_PIXEL_BUFFER) {
        // The size stays (it is the window's geometry), but no row is held: bytes per line 0
        // keeps every reader that goes by the rows within the empty buffer.
        kwarn_fmt("XDrawable::setSize %ux%u is too large for a pixel buffer", newWidth, newHeight);
        bytesPerLine = 0;
        length = 0;
    }
    // Swapping with an empty vector frees the old memory first, so both buffers never exist
    // together. It also makes resize zero every byte, where a plain resize would keep the old
    // ones.
    std::vector<U8>().swap(pixels);
    pixels.resize(static_cast<size_t>(length));
}

// False for a drawable without a buffer, for a refused size and for an area of zero pixels, since
// pixels is empty in each case.
bool XDrawable::holdsPixels() const {
    return !pixels.empty() && bytesPerLine >= bytesPerLineOf(getWidth(), bitsPerPixel()) &&
           pixels.size() >= static_cast<U64>(bytesPerLine) * getHeight();
}

XGC::XGC(const std::shared_ptr<XDrawable>& drawable) : id(XServer::getNextId()), drawable(drawable) {
    // The values not set here stay 0 from their initializer.
    values.function = 3;  // GXcopy
    values.plane_mask = 0xFFFFFFFF;
    values.cap_style = 1;
    values.arc_mode = 1;
    values.graphics_exposures = 1;
    values.dashes = 4;
}

void XGC::updateValues(U32 mask, const XGCValues& source) {
    static constexpr struct {
        U32 bit;
        U32 XGCValues::*field;
    } fields[] = {
        {0x1, &XGCValues::function},          {0x2, &XGCValues::plane_mask},
        {0x4, &XGCValues::foreground},        {0x8, &XGCValues::background},
        {0x10, &XGCValues::line_width},       {0x20, &XGCValues::line_style},
        {0x40, &XGCValues::cap_style},        {0x80, &XGCValues::join_style},
        {0x100, &XGCValues::fill_style},      {0x200, &XGCValues::fill_rule},
        {0x400, &XGCValues::tile},            {0x800, &XGCValues::stipple},
        {0x1000, &XGCValues::ts_x_origin},    {0x2000, &XGCValues::ts_y_origin},
        {0x4000, &XGCValues::font},           {0x8000, &XGCValues::subwindow_mode},
        {0x10000, &XGCValues::graphics_exposures}, {0x20000, &XGCValues::clip_x_origin},
        {0x40000, &XGCValues::clip_y_origin}, {0x80000, &XGCValues::clip_mask},
        {0x100000, &XGCValues::dash_offset},  {0x400000, &XGCValues::arc_mode},
    };
    // A mask of 0xC copies foreground and background and leaves the other values as they were.
    for (const auto& f : fields) {
        if (mask & f.bit) {
            values.*f.field = source.*f.field;
        }
    }
    // Handled apart because the table can only point to U32 members.
    if (mask & 0x200000) {
        values.dashes = source.dashes;
    }
}
