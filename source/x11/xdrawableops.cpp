// The pixel operations of windows and pixmaps: images to and from guest memory, area copies,
// horizontal and vertical lines and rectangles. Every area is clipped to each buffer it touches
// (negative origins included) in 64-bit arithmetic, so no guest value reaches host memory
// outside a buffer.

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "x11/xdrawable.h"

namespace {

constexpr U32 GX_COPY = 3;
constexpr U32 GX_XOR = 6;
constexpr U32 Z_PIXMAP = 2;
constexpr U32 ALL_PLANES = 0xFFFFFFFF;
constexpr U32 BAD_VALUE = 2;
constexpr U32 BAD_MATCH = 8;
// X lengths are 16-bit.
constexpr S64 LARGEST_LENGTH = 0xFFFF;
// The extent of a source that has no bounds of its own (guest image data past its origin).
constexpr S64 UNBOUNDED = S64{1} << 40;

// One axis of a transfer: source origin s, destination origin d, length n. Moves both origins
// into their buffers (0 .. limit) and shortens n to what fits in both; false when nothing does.
bool clipAxis(S64& s, S64& d, S64& n, S64 sourceLimit, S64 destinationLimit) {
    n = std::min(n, LARGEST_LENGTH);
    if (s < 0) {
        n += s;
        d -= s;
        s = 0;
    }
    if (d < 0) {
        n += d;
        s -= d;
        d = 0;
    }
    n = std::min({n, sourceLimit - s, destinationLimit - d});
    return n > 0;
}

U64 byteOffset(S64 x, U32 bits) {
    return (static_cast<U64>(x) * bits + 7) / 8;
}

U64 rowBytes(S64 width, U32 bits) {
    return (static_cast<U64>(width) * bits + 7) / 8;
}

U32 load32(const U8* p) {
    U32 value;
    std::memcpy(&value, p, 4);
    return value;
}

void store32(U8* p, U32 value) {
    std::memcpy(p, &value, 4);
}

// What the buffer really holds: a drawable whose buffer could not be had has none, whatever its
// size says. The caller holds the drawable's lock.
S64 columnsHeld(const XDrawable& drawable) {
    U32 bits = drawable.bitsPerPixel();
    S64 fit = bits ? static_cast<S64>(drawable.bytesPerLine) * 8 / bits : 0;
    return drawable.pixels.empty() ? 0 : std::min<S64>(drawable.getWidth(), fit);
}

S64 rowsHeld(const XDrawable& drawable) {
    S64 fit = drawable.bytesPerLine ? static_cast<S64>(drawable.pixels.size() / drawable.bytesPerLine) : 0;
    return std::min<S64>(drawable.getHeight(), fit);
}

}  // namespace

U32 XDrawable::getImage(KThread* thread, S32 x, S32 y, U32 width, U32 height, U32 planeMask, U32 format,
                        U32 redMask, U32 greenMask, U32 blueMask) {
    if (planeMask != ALL_PLANES) {
        kpanic_fmt("XDrawable::createXImage wasn't expecting planeMask = %x", planeMask);
    }
    if (format != Z_PIXMAP) {
        kpanic_fmt("XDrawable::createXImage wasn't expecting format = %x", format);
    }
    KProcess* process = thread->process.get();
    KMemory* memory = thread->memory;
    S64 w = std::min<S64>(width, LARGEST_LENGTH);
    S64 h = std::min<S64>(height, LARGEST_LENGTH);
    U32 bits = bitsPerPixel();
    U64 imageBytesPerLine = (static_cast<U64>(w) * bits / 8 + 3) & ~U64{3};
    U64 dataBytes = imageBytesPerLine * static_cast<U64>(h);
    if (dataBytes > 0xFFFFFFFFull) {
        return 0;
    }
    U32 image = process->alloc(thread, XImage::SIZE);
    if (!image) {
        return 0;
    }
    U32 data = dataBytes ? process->alloc(thread, static_cast<U32>(dataBytes)) : 0;
    if (dataBytes && !data) {
        process->free(image);
        return 0;
    }
    std::vector<U8> row(static_cast<size_t>(imageBytesPerLine));
    {
        std::scoped_lock lock(dataMutex);
        // The part of the area inside the drawable; the rest of each row stays 0.
        S64 sx = x, dx = 0, n = w;
        bool columns = clipAxis(sx, dx, n, columnsHeld(*this), w);
        for (S64 i = 0; i < h; i++) {
            std::fill(row.begin(), row.end(), 0);
            S64 sy = static_cast<S64>(y) + i;
            if (columns && sy >= 0 && sy < rowsHeld(*this)) {
                const U8* source = pixels.data() + static_cast<U64>(sy) * bytesPerLine + byteOffset(sx, bits);
                U64 start = byteOffset(dx, bits);
                U64 length = std::min(rowBytes(n, bits), imageBytesPerLine - start);
                std::memcpy(row.data() + start, source, static_cast<size_t>(length));
            }
            memory->memcpy(data + static_cast<U32>(i * imageBytesPerLine), row.data(),
                           static_cast<U32>(imageBytesPerLine));
        }
    }
    XImage::set(memory, image, static_cast<U32>(w), static_cast<U32>(h), 0, format, data, 32, depth,
                static_cast<U32>(imageBytesPerLine), bits, redMask, greenMask, blueMask);
    return image;
}

U32 XDrawable::putImage(KThread* thread, const XGC* gc, const XImage& image, S32 srcX, S32 srcY, S32 dstX, S32 dstY,
                        U32 width, U32 height) {
    if (gc && gc->values.function != GX_COPY) {
        kwarn_fmt("XPixmap::putImage function not supported %d", gc->values.function);
    }
    // As the X library does, the area is first cut to the image itself: a negative source
    // origin shortens the area and starts at the image's edge, the destination staying put.
    S64 sx = srcX, sy = srcY, w = width, h = height;
    if (sx < 0) {
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        sy = 0;
    }
    w = std::min<S64>({w, static_cast<S64>(image.width) - sx, LARGEST_LENGTH});
    h = std::min<S64>({h, static_cast<S64>(image.height) - sy, LARGEST_LENGTH});
    if (w <= 0 || h <= 0) {
        return 0;
    }
    // The image holds bytes_per_line x height bytes; nothing past them is read.
    U64 held = static_cast<U64>(image.bytes_per_line) * image.height;
    return copyImageData(thread, gc, image.data, image.bytes_per_line, image.bits_per_pixel, static_cast<S32>(sx),
                         static_cast<S32>(sy), dstX, dstY, static_cast<U32>(w), static_cast<U32>(h), held);
}

U32 XDrawable::copyImageData(KThread* thread, const XGC* gc, U32 data, U32 sourceBytesPerLine, U32 sourceBits,
                             S32 srcX, S32 srcY, S32 dstX, S32 dstY, U32 width, U32 height, U64 dataBytes) {
    U32 bits = bitsPerPixel();
    if (sourceBits != bits) {
        return BAD_MATCH;
    }
    U32 function = gc ? gc->values.function : GX_COPY;
    KMemory* memory = thread->memory;
    std::scoped_lock lock(dataMutex);
    S64 sx = srcX, dx = dstX, w = width;
    S64 sy = srcY, dy = dstY, h = height;
    if (!clipAxis(sx, dx, w, UNBOUNDED, columnsHeld(*this)) || !clipAxis(sy, dy, h, UNBOUNDED, rowsHeld(*this))) {
        return 0;
    }
    U64 length = rowBytes(w, bits);
    U32 result = 0;
    std::vector<U8> row;
    if (function == GX_COPY || (function == GX_XOR && bits == 32)) {
        row.resize(static_cast<size_t>(length));
        for (S64 i = 0; i < h; i++) {
            U64 offset = static_cast<U64>(sy + i) * sourceBytesPerLine + byteOffset(sx, bits);
            if (offset >= dataBytes) {
                break;
            }
            U64 take = std::min(length, dataBytes - offset);
            U64 address = static_cast<U64>(data) + offset;
            if (address + take > 0x100000000ull || !memory->canRead(static_cast<U32>(address), static_cast<U32>(take))) {
                result = BAD_VALUE;
                break;
            }
            memory->memcpy(row.data(), static_cast<U32>(address), static_cast<U32>(take));
            U8* destination = pixels.data() + static_cast<U64>(dy + i) * bytesPerLine + byteOffset(dx, bits);
            if (function == GX_COPY) {
                std::memcpy(destination, row.data(), static_cast<size_t>(take));
            } else {
                for (U64 b = 0; b + 4 <= take; b += 4) {
                    store32(destination + b, load32(destination + b) ^ load32(row.data() + b));
                }
            }
        }
    }
    setDirty();
    return result;
}

U32 XDrawable::copy(KThread*, const XGC*, XDrawable& source, S32 srcX, S32 srcY, U32 width, U32 height, S32 dstX,
                    S32 dstY) {
    U32 bits = bitsPerPixel();
    if (source.bitsPerPixel() != bits) {
        return BAD_MATCH;
    }
    {
        // std::scoped_lock takes two mutexes without an order to get wrong; both are recursive,
        // so a copy within one drawable locks it twice.
        std::scoped_lock lock(dataMutex, source.dataMutex);
        S64 sx = srcX, dx = dstX, w = width;
        S64 sy = srcY, dy = dstY, h = height;
        if (!clipAxis(sx, dx, w, columnsHeld(source), columnsHeld(*this)) ||
            !clipAxis(sy, dy, h, rowsHeld(source), rowsHeld(*this))) {
            return 0;
        }
        U64 length = rowBytes(w, bits);
        // Within one buffer, rows go in the order that reads each source row before it is overwritten.
        bool upwards = &source == this && dy > sy;
        for (S64 n = 0; n < h; n++) {
            S64 i = upwards ? h - 1 - n : n;
            const U8* from = source.pixels.data() + static_cast<U64>(sy + i) * source.bytesPerLine + byteOffset(sx, bits);
            U8* to = pixels.data() + static_cast<U64>(dy + i) * bytesPerLine + byteOffset(dx, bits);
            std::memmove(to, from, static_cast<size_t>(length));
        }
    }
    setDirty();
    return 0;
}

U32 XDrawable::drawLine(KThread*, const XGC* gc, S32 x1, S32 y1, S32 x2, S32 y2) {
    U32 bits = bitsPerPixel();
    U32 foreground = gc ? gc->values.foreground : 0;
    std::unique_lock lock(dataMutex);
    S64 w = columnsHeld(*this), h = rowsHeld(*this);
    if (x1 == x2) {
        if (x1 < 0 || x1 >= static_cast<S64>(getWidth())) {
            return 0;
        }
        if (bits != 32) {
            kpanic_fmt("XDrawable::drawLine depth %d not supported", bits);
        }
        if (x1 >= w) {
            return 0;
        }
        for (S64 y = std::max<S64>(y1, 0); y < y2 && y < h; y++) {
            store32(pixels.data() + static_cast<U64>(y) * bytesPerLine + 4 * static_cast<U64>(x1), foreground);
        }
    } else if (y1 == y2) {
        if (y1 < 0 || y1 >= h) {
            return 0;
        }
        if (bits != 32) {
            kwarn_fmt("XDrawable::drawLine depth %d not supported", bits);
            return 0;
        }
        U8* row = pixels.data() + static_cast<U64>(y1) * bytesPerLine;
        for (S64 x = std::max<S64>(x1, 0); x < x2 && x < w; x++) {
            store32(row + 4 * static_cast<U64>(x), foreground);
        }
    } else {
        klog("XDrawable::drawLine diag line not supported");
        return 0;
    }
    lock.unlock();
    // Lines change pixels like any other operation, so the window is drawn again.
    setDirty();
    return 0;
}

U32 XDrawable::fillRectangle(KThread*, const XGC* gc, S32 x, S32 y, U32 width, U32 height) {
    if (gc && gc->values.tile) {
        kpanic("XDrawable::fillRectangle tile not supported");
    }
    U32 bits = bitsPerPixel();
    if (bits == 32) {
        U32 foreground = gc ? gc->values.foreground : 0;
        std::scoped_lock lock(dataMutex);
        S64 ignoredX = 0, ignoredY = 0;
        S64 dx = x, dy = y, w = width, h = height;
        if (clipAxis(ignoredX, dx, w, UNBOUNDED, columnsHeld(*this)) &&
            clipAxis(ignoredY, dy, h, UNBOUNDED, rowsHeld(*this))) {
            for (S64 i = 0; i < h; i++) {
                U8* row = pixels.data() + static_cast<U64>(dy + i) * bytesPerLine + 4 * static_cast<U64>(dx);
                for (S64 c = 0; c < w; c++) {
                    store32(row + 4 * c, foreground);
                }
            }
        }
    } else {
        kwarn_fmt("XDrawable::fillRectangle only %d-bit not handled", bits);
    }
    setDirty();
    return 0;
}

U32 XDrawable::drawRectangle(KThread* thread, const XGC* gc, S32 x, S32 y, U32 width, U32 height) {
    if (gc && (!gc->clipRectangles.empty() || gc->values.clip_mask || gc->values.clip_x_origin ||
               gc->values.clip_y_origin)) {
        klog("XDrawable::drawRectangle clipping not implemented");
    }
    // In 64 bits, so that no edge wraps; the lines clip what lies outside.
    S64 right = static_cast<S64>(x) + std::min<S64>(width, LARGEST_LENGTH);
    S64 bottom = static_cast<S64>(y) + std::min<S64>(height, LARGEST_LENGTH);
    auto clamp = [](S64 v) { return static_cast<S32>(std::clamp<S64>(v, -0x7FFFFFFF, 0x7FFFFFFF)); };
    // Both horizontal edges run from x to right inclusive, the vertical ones between them.
    drawLine(thread, gc, x, y, clamp(right + 1), y);
    drawLine(thread, gc, x, clamp(bottom), clamp(right + 1), clamp(bottom));
    drawLine(thread, gc, x, clamp(S64{y} + 1), x, clamp(bottom));
    drawLine(thread, gc, clamp(right), clamp(S64{y} + 1), clamp(right), clamp(bottom));
    return 0;
}
