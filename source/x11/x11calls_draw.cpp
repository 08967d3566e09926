// Drawing calls: graphics contexts, images, pixmaps, area copies, lines and rectangles. The pixel
// work is the drawables' (xdrawableops.cpp); a missing drawable answers 9, a missing GC 13, and
// drawables are looked up before GCs.

#include "kernel/kmemory/kmemory.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/x11callsupport.h"
#include "x11/xdrawable.h"

namespace {

constexpr U32 BAD_DRAWABLE = 9;
constexpr U32 BAD_GC = 13;
// The most clip rectangles one GC keeps (a request's worth).
constexpr U32 LARGEST_CLIP_LIST = 65535;

// Runs f on the GC of argument 2 with its value (argument 3); 13 when there is none.
template <typename F>
void setGCValue(CPU* cpu, F&& f) {
    std::shared_ptr<XGC> gc = x11Server()->getGC(x11Arg(cpu, 2));
    if (!gc) {
        x11Result(cpu, BAD_GC);
        return;
    }
    // The function changes the server's own GC, so the new value holds for later drawing calls
    // with this id.
    f(*gc, x11Arg(cpu, 3));
    x11Result(cpu, X_Success);
}

// The drawable of argument 2 and the GC of argument 3, for the operations that take both; false
// (with the error in EAX) when one is missing.
bool drawableAndGC(CPU* cpu, std::shared_ptr<XDrawable>& drawable, std::shared_ptr<XGC>& gc) {
    // The caller's shared pointers keep both objects alive for the whole operation, even if
    // another thread frees their ids meanwhile.
    drawable = x11Server()->getDrawable(x11Arg(cpu, 2));
    if (!drawable) {
        x11Result(cpu, BAD_DRAWABLE);
        return false;
    }
    gc = x11Server()->getGC(x11Arg(cpu, 3));
    if (!gc) {
        x11Result(cpu, BAD_GC);
        return false;
    }
    return true;
}

// For coordinates, which may be negative: the guest word 0xFFFFFFFF becomes -1. Widths and heights
// are read unsigned through x11Arg instead.
S32 sarg(CPU* cpu, U32 index) {
    return static_cast<S32>(x11Arg(cpu, index));
}

}  // namespace

void x11_CreateGC(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable = x11Server()->getDrawable(x11Arg(cpu, 2));
    if (x11Arg(cpu, 3) != 0) {
        kpanic("x11_CreateGC valuemask not implemented");
    }
    if (!drawable) {
        x11Result(cpu, BAD_DRAWABLE);
        return;
    }
    x11Result(cpu, x11Server()->createGC(drawable)->id);
}

void x11_ChangeGC(CPU* cpu) {
    XGCValues values = XGCValues::read(x11Memory(cpu), x11Arg(cpu, 4));
    std::shared_ptr<XGC> gc = x11Server()->getGC(x11Arg(cpu, 2));
    if (!gc) {
        x11Result(cpu, BAD_GC);
        return;
    }
    // Argument 3 is the mask that says which fields of the record count. The record is read whole,
    // whatever the mask says.
    gc->updateValues(x11Arg(cpu, 3), values);
    x11Result(cpu, X_Success);
}

void x11_FreeGC(CPU* cpu) {
    U32 id = x11Arg(cpu, 2);
    // The lookup serves only to tell an unknown id, which answers 13, from a GC that can be
    // removed.
    if (!x11Server()->getGC(id)) {
        x11Result(cpu, BAD_GC);
        return;
    }
    x11Server()->removeGC(id);
    x11Result(cpu, X_Success);
}

void x11_SetFunction(CPU* cpu) {
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.function = value; });
}

void x11_SetForeground(CPU* cpu) {
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.foreground = value; });
}

void x11_SetBackground(CPU* cpu) {
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.background = value; });
}

void x11_SetSubwindowMode(CPU* cpu) {
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.subwindow_mode = value; });
}

void x11_SetGraphicsExposures(CPU* cpu) {
    // Any non-zero guest value is stored as 1.
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.graphics_exposures = value ? 1 : 0; });
}

void x11_SetClipMask(CPU* cpu) {
    setGCValue(cpu, [](XGC& gc, U32 value) { gc.values.clip_mask = value; });
}

// Replaces the GC's clip origin and its whole rectangle list. The ordering in argument 7, a hint
// in X, is not read.
void x11_SetClipRectangles(CPU* cpu) {
    std::shared_ptr<XGC> gc = x11Server()->getGC(x11Arg(cpu, 2));
    if (!gc) {
        x11Result(cpu, BAD_GC);
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 rectangles = x11Arg(cpu, 5);
    U32 count = x11Arg(cpu, 6);
    // Has to come before the reserve below, or a wild count from the guest would make the host
    // allocate memory for it.
    if (count > LARGEST_CLIP_LIST) {
        x11Result(cpu, X_BadValue);
        return;
    }
    // Read first, so that a fault in the list leaves the GC as it was.
    std::vector<XRectangle> list;
    list.reserve(count);
    for (U32 i = 0; i < count; i++) {
        list.push_back(XRectangle::read(memory, rectangles + XRectangle::SIZE * i));
    }
    gc->values.clip_x_origin = x11Arg(cpu, 3);
    gc->values.clip_y_origin = x11Arg(cpu, 4);
    // The earlier list is dropped as a whole, and a count of 0 leaves an empty one.
    gc->clipRectangles = std::move(list);
    x11Result(cpu, X_Success);
}

void x11_CreateImage(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 visualAddress = x11Arg(cpu, 2);
    Visual visual = visualAddress ? Visual::read(memory, visualAddress) : Visual{};
    U32 depth = x11Arg(cpu, 3);
    U32 format = x11Arg(cpu, 4);
    U32 offset = x11Arg(cpu, 5);
    U32 width = x11Arg(cpu, 7);
    U32 bitmapPad = x11Arg(cpu, 9);
    U32 bytesPerLine = x11Arg(cpu, 10);
    // Pixels of depth 24 take up 32 bits each. Other depths are taken as packed: depth 8 uses 8
    // bits, depth 1 a single bit.
    U32 bitsPerPixel = depth == 24 ? 32 : depth;
    // A row length given by the guest is used as it is, and only 0 asks for one to be worked out.
    if (bytesPerLine == 0) {
        // The pad is in bits, as the X library counts it: rows of ZPixmap images hold
        // width x bits_per_pixel bits, those of bitmaps offset + width bits.
        U64 rowBits = format == 2 ? static_cast<U64>(width) * bitsPerPixel : static_cast<U64>(width) + offset;
        // A pad of 0 means no rounding, and the test also keeps the division below from dividing
        // by zero.
        if (bitmapPad) {
            // Rounds up to a whole number of pads: 3 pixels of 8 bits are 24 bits, and with a pad
            // of 32 this gives (24 + 31) / 32 * 32 = 32 bits, so 4 bytes per row.
            rowBits = (rowBits + bitmapPad - 1) / bitmapPad * bitmapPad;
        }
        U64 bytes = rowBits >> 3;
        // A row too long for 32 bits is recorded as 0 rather than as a wrapped, too small length.
        bytesPerLine = bytes > 0xFFFFFFFFull ? 0 : static_cast<U32>(bytes);
    }
    U32 image = x11Process(cpu)->alloc(cpu->thread, XImage::SIZE);
    // When the allocation fails nothing is written, and the guest gets a null image.
    if (image) {
        XImage::set(memory, image, width, x11Arg(cpu, 8), offset, format, x11Arg(cpu, 6), bitmapPad, depth,
                    bytesPerLine, bitsPerPixel, visual.red_mask, visual.green_mask, visual.blue_mask);
    }
    x11Result(cpu, image);
}

void x11_PutImage(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable;
    std::shared_ptr<XGC> gc;
    if (!drawableAndGC(cpu, drawable, gc)) {
        return;
    }
    // Read only after both lookups, so a call with a missing drawable or GC does not touch the
    // image record.
    XImage image = XImage::read(x11Memory(cpu), x11Arg(cpu, 4));
    x11Result(cpu, drawable->putImage(cpu->thread, gc.get(), image, sarg(cpu, 5), sarg(cpu, 6), sarg(cpu, 7),
                                      sarg(cpu, 8), x11Arg(cpu, 9), x11Arg(cpu, 10)));
}

void x11_GetImage(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable = x11Server()->getDrawable(x11Arg(cpu, 2));
    if (!drawable) {
        x11Result(cpu, BAD_DRAWABLE);
        return;
    }
    // A drawable may have no visual; its image then gets colour masks of 0.
    const Visual* visual = drawable->visual.get();
    x11Result(cpu, drawable->getImage(cpu->thread, sarg(cpu, 3), sarg(cpu, 4), x11Arg(cpu, 5), x11Arg(cpu, 6),
                                      x11Arg(cpu, 7), x11Arg(cpu, 8), visual ? visual->red_mask : 0,
                                      visual ? visual->green_mask : 0, visual ? visual->blue_mask : 0));
}

void x11_DestroyImage(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 image = x11Arg(cpu, 1);
    // The data pointer has to be fetched before the record is freed, since it is stored inside it.
    // An image without data frees just the record.
    U32 data = memory->readd(image + offsetof(XImage, data));
    if (data) {
        x11Process(cpu)->free(data);
    }
    x11Process(cpu)->free(image);
    x11Result(cpu, X_Success);
}

void x11_CreatePixmap(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable = x11Server()->getDrawable(x11Arg(cpu, 2));
    if (!drawable) {
        x11Result(cpu, BAD_DRAWABLE);
        return;
    }
    // The drawable only supplies the visual. Width, height and depth come from arguments 3 to 5.
    x11Result(cpu, x11Server()->createNewPixmap(x11Arg(cpu, 3), x11Arg(cpu, 4), x11Arg(cpu, 5), drawable->visual)->id);
}

void x11_CreateBitmapFromData(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable = x11Server()->getDrawable(x11Arg(cpu, 2));
    if (!drawable) {
        x11Result(cpu, BAD_DRAWABLE);
        return;
    }
    U32 width = x11Arg(cpu, 4);
    U32 height = x11Arg(cpu, 5);
    std::shared_ptr<XPixmap> pixmap = x11Server()->createNewPixmap(width, height, drawable->depth, drawable->visual);
    // The guest's data is a bitmap: rows of (width + 7) / 8 bytes. The pixmap takes its bytes
    // in its own pixel format as they come, and nothing past the bitmap's bytes is read.
    U64 held = (static_cast<U64>(width) + 7) / 8 * height;
    pixmap->copyImageData(cpu->thread, nullptr, x11Arg(cpu, 3), pixmap->bytesPerLine, pixmap->bitsPerPixel(), 0, 0, 0,
                          0, width, height, held);
    x11Result(cpu, pixmap->id);
}

void x11_FreePixmap(CPU* cpu) {
    // Has no lookup of its own, unlike x11_FreeGC: what removePixmap returns is the guest's
    // answer.
    x11Result(cpu, x11Server()->removePixmap(x11Arg(cpu, 2)));
}

void x11_CopyArea(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XDrawable> source = server->getDrawable(x11Arg(cpu, 2));
    std::shared_ptr<XDrawable> destination = server->getDrawable(x11Arg(cpu, 3));
    // Two drawables move the GC to argument 4, so drawableAndGC does not fit here. The order stays
    // the same: both drawables are checked before the GC.
    if (!source || !destination) {
        x11Result(cpu, BAD_DRAWABLE);
        return;
    }
    std::shared_ptr<XGC> gc = server->getGC(x11Arg(cpu, 4));
    if (!gc) {
        x11Result(cpu, BAD_GC);
        return;
    }
    // The destination does the copying and gets the source passed in. Arguments 5 and 6 are the
    // position in the source, 7 and 8 the size, 9 and 10 the position in the destination.
    x11Result(cpu, destination->copy(cpu->thread, gc.get(), *source, sarg(cpu, 5), sarg(cpu, 6), x11Arg(cpu, 7),
                                     x11Arg(cpu, 8), sarg(cpu, 9), sarg(cpu, 10)));
}

void x11_DrawLine(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable;
    std::shared_ptr<XGC> gc;
    // On failure drawableAndGC has already put the error in EAX, so nothing more is set here. The
    // two rectangle calls below rely on this as well.
    if (drawableAndGC(cpu, drawable, gc)) {
        x11Result(cpu, drawable->drawLine(cpu->thread, gc.get(), sarg(cpu, 4), sarg(cpu, 5), sarg(cpu, 6),
                                          sarg(cpu, 7)));
    }
}

void x11_DrawRectangle(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable;
    std::shared_ptr<XGC> gc;
    if (drawableAndGC(cpu, drawable, gc)) {
        // Arguments 6 and 7 are a width and a height here and so are read unsigned, while
        // x11_DrawLine takes them as a signed end point.
        x11Result(cpu, drawable->drawRectangle(cpu->thread, gc.get(), sarg(cpu, 4), sarg(cpu, 5), x11Arg(cpu, 6),
                                               x11Arg(cpu, 7)));
    }
}

void x11_FillRectangle(CPU* cpu) {
    std::shared_ptr<XDrawable> drawable;
    std::shared_ptr<XGC> gc;
    if (drawableAndGC(cpu, drawable, gc)) {
        // Takes the same arguments as x11_DrawRectangle, so a change to how one reads them belongs
        // in the other too.
        x11Result(cpu, drawable->fillRectangle(cpu->thread, gc.get(), sarg(cpu, 4), sarg(cpu, 5), x11Arg(cpu, 6),
                                               x11Arg(cpu, 7)));
    }
}
