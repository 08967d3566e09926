#ifndef ZEMBREL_X11_XDRAWABLE_H
#define ZEMBREL_X11_XDRAWABLE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "util/types.h"
#include "x11/xrecords.h"

class KThread;
class XGC;

// The host pixel store shared by windows and pixmaps: a plain byte buffer in the format of the
// drawable's visual (its bits_per_rgb is the pixel size; 32 without a visual). Rows are padded to
// 4 bytes. The pixel operations of the drawing calls work on it under its lock.
class XDrawable {
public:
    XDrawable(U32 width, U32 height, U32 depth, const std::shared_ptr<Visual>& visual, bool isWindow,
              bool bufferLess);
    virtual ~XDrawable() = default;
    XDrawable(const XDrawable&) = delete;
    XDrawable& operator=(const XDrawable&) = delete;

    // Marks the drawable for the next screen pass; only windows are drawn.
    virtual void setDirty() {}

    // New size and a new zero-filled buffer; the earlier pixels are lost. A size too large for
    // a buffer is kept with no buffer and 0 bytes per line.
    void setSize(U32 width, U32 height);
    // True when the buffer holds every row of the drawable's size. The caller holds the lock.
    bool holdsPixels() const;
    void lockData() { dataMutex.lock(); }
    void unlockData() { dataMutex.unlock(); }
    U32 bitsPerPixel() const { return visual ? visual->bits_per_rgb : 32; }
    U32 getWidth() const { return width.load(); }
    U32 getHeight() const { return height.load(); }

    // Row size in bytes of a width at a pixel size, rounded up to 4 bytes.
    static U32 bytesPerLineOf(U32 width, U32 bits);

    // Pixel operations of the drawing calls (xdrawableops.cpp). Every area is clipped to the
    // buffers it touches, negative origins included, so nothing outside them is read or written;
    // widths and heights beyond the protocol's 16 bits are cut to 65535. They answer an X error
    // code: 8 (BadMatch) for a pixel-size mismatch, 2 (BadValue) for guest image data that
    // cannot be read.
    // A new guest XImage (ZPixmap) holding a copy of the area; what lies outside the drawable
    // reads as 0. 0 when the image cannot be allocated.
    U32 getImage(KThread* thread, S32 x, S32 y, U32 width, U32 height, U32 planeMask, U32 format, U32 redMask,
                 U32 greenMask, U32 blueMask);
    U32 putImage(KThread* thread, const XGC* gc, const XImage& image, S32 srcX, S32 srcY, S32 dstX, S32 dstY,
                 U32 width, U32 height);
    // Guest image rows into the drawable; gc may be null (a plain copy). The source has no
    // bounds of its own beyond its origin; dataBytes limits how much of it is read.
    U32 copyImageData(KThread* thread, const XGC* gc, U32 data, U32 bytesPerLine, U32 bitsPerPixel, S32 srcX,
                      S32 srcY, S32 dstX, S32 dstY, U32 width, U32 height, U64 dataBytes = ~U64{0});
    U32 copy(KThread* thread, const XGC* gc, XDrawable& source, S32 srcX, S32 srcY, U32 width, U32 height, S32 dstX,
             S32 dstY);
    // Horizontal and vertical lines without their end point; other lines draw nothing.
    U32 drawLine(KThread* thread, const XGC* gc, S32 x1, S32 y1, S32 x2, S32 y2);
    U32 fillRectangle(KThread* thread, const XGC* gc, S32 x, S32 y, U32 width, U32 height);
    // The outline of x .. x + width by y .. y + height, corners included.
    U32 drawRectangle(KThread* thread, const XGC* gc, S32 x, S32 y, U32 width, U32 height);

    const U32 id;
    // Windows: pixels changed since the last screen pass; set by any thread, cleared by the pass.
    std::atomic<bool> isDirty{false};
    const bool isWindow;
    const bool bufferLess;
    const U32 depth;
    const std::shared_ptr<Visual> visual;

    // Guarded by dataMutex (recursive: a drawing operation may resize through a helper).
    std::vector<U8> pixels;
    U32 bytesPerLine = 0;
    std::recursive_mutex dataMutex;

protected:
    // Written by setSize under dataMutex; geometry readers on other threads take whole values.
    std::atomic<U32> width{0};
    std::atomic<U32> height{0};
};

// An off-screen drawable.
class XPixmap : public XDrawable {
public:
    XPixmap(U32 width, U32 height, U32 depth, const std::shared_ptr<Visual>& visual)
        : XDrawable(width, height, depth, visual, false, false) {}
};

// A graphics context: the X values in XGCValues order with their defaults, the clip rectangles
// of the clip-rectangles call and the drawable it was created for.
class XGC {
public:
    explicit XGC(const std::shared_ptr<XDrawable>& drawable);

    // Copies every value whose standard GC mask bit (0x1 function .. 0x400000 arc mode) is set.
    void updateValues(U32 mask, const XGCValues& source);

    const U32 id;
    std::vector<XRectangle> clipRectangles;
    XGCValues values{};
    const std::shared_ptr<XDrawable> drawable;
};

#endif
