// Colormap and cursor calls: colormaps with shared and private cells, and cursors from pixmaps,
// the cursor font, cursor images and theme names. A cell's owners are keyed by the caller's
// Display argument.

#include <cstring>
#include <vector>

#include "kernel/kmemory/kmemory.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/x11callsupport.h"
#include "x11/xcolormap.h"
#include "x11/xdrawable.h"
#include "x11/xwindow.h"

namespace {

// The X protocol's error code for an id that names no colormap.
constexpr U32 BAD_COLOR = 12;
constexpr U32 ALLOC_NONE = 0;
constexpr U32 ALLOC_ALL = 1;
constexpr U32 TRUE_COLOR = 4;
// What CreateColorMap answers when it makes no colormap.
constexpr U32 NO_COLORMAP = 99;
constexpr U32 LEFT_PTR = 68;
// The largest cursor image taken: X sizes are 16-bit.
constexpr U32 LARGEST_CURSOR_SIDE = 0xFFFF;

// Maps theme cursor names to the shape numbers that registerFontCursor takes, so a theme cursor is
// served by a font cursor. A name has to match an entry exactly.
const struct {
    const char* name;
    U32 shape;
} themeCursors[] = {
    {"xterm", 152},          {"left_ptr", 68},          {"watch", 150},
    {"cross", 130},          {"center_ptr", 22},        {"fleur", 52},
    {"top_left_corner", 134}, {"top_right_corner", 136}, {"h_double_arrow", 108},
    {"v_double_arrow", 116}, {"not-allowed", 88},       {"hand2", 60},
    {"left_ptr_watch", 1000}, {"question_arrow", 92},
};

// A 16-bit X component as the cell keeps it, and back.
U8 cellComponent(U16 value) {
    // Keeps the high byte only: 0xABCD is held as 0xAB, so two colours that differ just in their
    // low bytes count as equal in a cell.
    return static_cast<U8>(value >> 8);
}

U16 xComponent(U8 value) {
    // The low byte comes back as zero: a component stored from 0xFFFF is kept as 0xFF and read
    // back as 0xFF00.
    return static_cast<U16>(value * 256);
}

// Writes only the three components. The pixel and the remaining fields of the guest's record keep
// what they held.
void writeColor(KMemory* memory, U32 record, const XColorMap::Cell& cell) {
    memory->writew(record + offsetof(XColor, red), xComponent(cell.red));
    memory->writew(record + offsetof(XColor, green), xComponent(cell.green));
    memory->writew(record + offsetof(XColor, blue), xComponent(cell.blue));
}

// The colormap of argument 2; empty, with 12 in EAX, when there is none.
std::shared_ptr<XColorMap> colorMapOf(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = x11Server()->getColorMap(x11Arg(cpu, 2));
    if (!colorMap) {
        // The error is set here, so callers just return on an empty pointer and must not set a
        // result of their own over it.
        x11Result(cpu, BAD_COLOR);
    }
    return colorMap;
}

// Makes a new cursor for each call, also for a shape that was registered before. The guest gets
// only the id, through which x11_DefineCursor finds the cursor again.
U32 registerFontCursor(U32 shape) {
    auto cursor = std::make_shared<XCursor>(shape);
    x11Server()->addCursor(cursor);
    return cursor->id;
}

}  // namespace

void x11_CreateColorMap(CPU* cpu) {
    U32 visualAddress = x11Arg(cpu, 3);
    U32 alloc = x11Arg(cpu, 4);
    // A null visual is not read from guest memory. A default record takes its place, and the test
    // below checks the address itself.
    Visual visual = visualAddress ? Visual::read(x11Memory(cpu), visualAddress) : Visual{};
    // Without preallocated cells, a true-colour visual or a missing one gets no colormap. Asking
    // for all cells gets one whatever the visual is.
    if (alloc == ALLOC_NONE && (!visualAddress || visual.c_class == TRUE_COLOR)) {
        x11Result(cpu, NO_COLORMAP);
        return;
    }
    XServer* server = x11Server();
    U32 id = server->createColorMap(nullptr, alloc);
    // Every cell starts out allocated, writable and owned by the calling display, so
    // x11_StoreColor accepts all of them and x11_AllocColor finds no free one until some are given
    // back.
    if (alloc == ALLOC_ALL) {
        std::shared_ptr<XColorMap> colorMap = server->getColorMap(id);
        for (XColorMap::Cell& cell : colorMap->cells) {
            cell.flags |= XColorMap::ALLOCATED | XColorMap::WRITABLE;
            cell.owners.set(x11Arg(cpu, 1), 1);
        }
    }
    x11Result(cpu, id);
}

// Prefers sharing to allocating: one scan looks for an allocated cell with the same 8-bit
// components and on its way remembers the first free cell, which is used only when nothing
// matches. The answer is 1 with the cell's index in the record's pixel, or 0 when there is neither
// a match nor a free cell.
void x11_AllocColor(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 record = x11Arg(cpu, 3);
    U32 owner = x11Arg(cpu, 1);
    XColor color = XColor::read(memory, record);
    U8 r = cellComponent(color.red), g = cellComponent(color.green), b = cellComponent(color.blue);
    XColorMap::Cell* free = nullptr;
    for (U32 i = 0; i < XColorMap::CELLS; i++) {
        XColorMap::Cell& cell = colorMap->cells[i];
        if (!(cell.flags & XColorMap::ALLOCATED)) {
            if (!free) {
                // The scan goes on after a free cell is found, since a matching cell may still
                // follow at a higher index.
                free = &cell;
            }
            continue;
        }
        if (cell.red == r && cell.green == g && cell.blue == b) {
            memory->writed(record + offsetof(XColor, pixel), i);
            cell.owners.set(owner, 1);
            cell.flags = XColorMap::ALLOCATED;
            x11Result(cpu, 1);
            return;
        }
        if (cell.flags & XColorMap::WRITABLE) {
            kwarn("x11_AllocColor COLOR_WRITE not implemented");
        }
    }
    if (!free) {
        x11Result(cpu, 0);
        return;
    }
    free->red = r;
    free->green = g;
    free->blue = b;
    free->flags = XColorMap::ALLOCATED;
    free->owners.set(owner, 1);
    // Set where a cell's colour changes, here and in x11_StoreColor. Sharing a cell above leaves
    // the colours as they were and needs no mark.
    colorMap->rebuild = true;
    // The pixel value is the cell's index, taken from the pointer difference: a pointer to cells +
    // 5 gives pixel 5.
    memory->writed(record + offsetof(XColor, pixel), static_cast<U32>(free - colorMap->cells));
    x11Result(cpu, 1);
}

// All or nothing: the free indices are collected first and the cells claimed only once there are
// enough, so a shortage leaves both the colormap and the guest's array untouched.
void x11_AllocColorCells(CPU* cpu) {
    U32 count = x11Arg(cpu, 7);
    // A request for no cells succeeds before the colormap is looked up, so here an unknown
    // colormap id is not an error.
    if (count == 0) {
        x11Result(cpu, 1);
        return;
    }
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    std::vector<U32> free;
    // Stops as soon as enough cells are found. A count above CELLS runs to the end of the colormap
    // and then fails, so the list cannot grow past CELLS entries.
    for (U32 i = 0; i < XColorMap::CELLS && free.size() < count; i++) {
        if (!(colorMap->cells[i].flags & XColorMap::ALLOCATED)) {
            free.push_back(i);
        }
    }
    if (free.size() < count) {
        x11Result(cpu, 0);
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 pixels = x11Arg(cpu, 6);
    for (U32 n = 0; n < count; n++) {
        XColorMap::Cell& cell = colorMap->cells[free[n]];
        // The writable flag is what later lets x11_StoreColor change the cell. No colour is set
        // here, so the cell keeps its former components until then.
        cell.flags |= XColorMap::ALLOCATED | XColorMap::WRITABLE;
        cell.owners.set(x11Arg(cpu, 1), 1);
        memory->writed(pixels + 4 * n, free[n]);
    }
    x11Result(cpu, 1);
}

// Takes the calling display off the owners of each listed cell, and frees a cell once no owner is
// left. An unallocated cell only marks the result and the loop goes on, while a pixel out of range
// ends it. Cells handled before that point stay released, so an error does not mean that nothing
// was done.
void x11_FreeColors(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 owner = x11Arg(cpu, 1);
    U32 pixels = x11Arg(cpu, 3);
    U32 count = x11Arg(cpu, 4);
    U32 result = X_Success;
    for (U32 n = 0; n < count; n++) {
        U32 pixel = memory->readd(pixels + 4 * n);
        if (pixel >= XColorMap::CELLS) {
            result = X_BadValue;
            break;
        }
        XColorMap::Cell& cell = colorMap->cells[pixel];
        if (!(cell.flags & XColorMap::ALLOCATED)) {
            result = X_BadAccess;
        }
        cell.owners.remove(owner);
        if (cell.owners.size()) {
            kwarn("x11_FreeColors color still used");
        } else {
            // Clearing the flags makes the cell free for both allocation calls and also takes away
            // its writable state. The colour itself stays, so no rebuild is marked.
            cell.flags = 0;
        }
    }
    x11Result(cpu, result);
}

void x11_StoreColor(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    XColor color = XColor::read(x11Memory(cpu), x11Arg(cpu, 3));
    if (color.pixel >= XColorMap::CELLS) {
        x11Result(cpu, X_BadValue);
        return;
    }
    XColorMap::Cell& cell = colorMap->cells[color.pixel];
    // Only private cells may be changed, those from x11_AllocColorCells or from a colormap created
    // with all cells allocated. Writing to a shared cell would change the colour for its other
    // owners too.
    if (!(cell.flags & XColorMap::WRITABLE)) {
        x11Result(cpu, X_BadAccess);
        return;
    }
    cell.red = cellComponent(color.red);
    cell.green = cellComponent(color.green);
    cell.blue = cellComponent(color.blue);
    colorMap->rebuild = true;
    x11Result(cpu, X_Success);
}

// Reads the pixel from the guest's record and writes that cell's colour back into the same record.
// A cell that is not allocated is no error: its stored components are answered.
void x11_QueryColor(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 record = x11Arg(cpu, 3);
    U32 pixel = memory->readd(record + offsetof(XColor, pixel));
    if (pixel >= XColorMap::CELLS) {
        x11Result(cpu, X_BadValue);
        return;
    }
    writeColor(memory, record, colorMap->cells[pixel]);
    x11Result(cpu, X_Success);
}

void x11_QueryColors(CPU* cpu) {
    std::shared_ptr<XColorMap> colorMap = colorMapOf(cpu);
    if (!colorMap) {
        return;
    }
    KMemory* memory = x11Memory(cpu);
    U32 records = x11Arg(cpu, 3);
    U32 count = x11Arg(cpu, 4);
    // Refusing a larger count before any record is read bounds both loops below to CELLS steps.
    if (count > XColorMap::CELLS) {
        x11Result(cpu, X_BadValue);
        return;
    }
    // Every pixel is checked before anything is written, as the single form does for its one.
    for (U32 n = 0; n < count; n++) {
        if (memory->readd(records + XColor::SIZE * n + offsetof(XColor, pixel)) >= XColorMap::CELLS) {
            x11Result(cpu, X_BadValue);
            return;
        }
    }
    for (U32 n = 0; n < count; n++) {
        U32 record = records + XColor::SIZE * n;
        writeColor(memory, record, colorMap->cells[memory->readd(record + offsetof(XColor, pixel))]);
    }
    x11Result(cpu, X_Success);
}

// Arguments 2 and 3 are the source and mask pixmaps, 4 and 5 the colour records, 6 and 7 the
// hotspot. The colours are read out of guest memory now, so the guest may reuse its records after
// the call.
void x11_CreatePixmapCursor(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    XColor foreground = XColor::read(memory, x11Arg(cpu, 4));
    XColor background = XColor::read(memory, x11Arg(cpu, 5));
    auto cursor = std::make_shared<XCursor>(server->getPixmap(x11Arg(cpu, 2)), server->getPixmap(x11Arg(cpu, 3)),
                                            foreground, background, x11Arg(cpu, 6), x11Arg(cpu, 7));
    server->addCursor(cursor);
    x11Result(cpu, cursor->id);
}

void x11_CreateFontCursor(CPU* cpu) {
    x11Result(cpu, registerFontCursor(x11Arg(cpu, 2)));
}

void x11_DefineCursor(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> window = server->getWindow(x11Arg(cpu, 2));
    if (!window) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    U32 id = x11Arg(cpu, 3);
    // Id 0 is X's None and takes the window's own cursor away.
    window->setCursor(id ? server->getCursor(id) : nullptr);
    // Has to follow setCursor, so that the server's update finds the new cursor in the window.
    server->updateCursor(window);
    x11Result(cpu, X_Success);
}

void x11_CursorLibraryLoadCursor(CPU* cpu) {
    BString name = x11Memory(cpu)->readString(x11Arg(cpu, 2));
    for (const auto& theme : themeCursors) {
        if (name == theme.name) {
            x11Result(cpu, registerFontCursor(theme.shape));
            return;
        }
    }
    klog_fmt("x11_CursorLibraryLoadCursor failed to find system cursor: %s", name.c_str());
    x11Result(cpu, LEFT_PTR);
}

void x11_CursorImageCreate(CPU* cpu) {
    U32 width = x11Arg(cpu, 1);
    U32 height = x11Arg(cpu, 2);
    U64 size = static_cast<U64>(width) * height * 4 + XcursorImage::SIZE;
    U32 block = size > 0xFFFFFFFFull ? 0 : x11Process(cpu)->alloc(cpu->thread, static_cast<U32>(size));
    if (block) {
        // The pixels lie right behind the header in the same block, so a single free releases
        // both. A 32x32 image needs 32 * 32 * 4 = 4096 bytes beyond the header.
        XcursorImage::write(x11Memory(cpu), block, width, height, block + XcursorImage::SIZE);
    }
    x11Result(cpu, block);
}

void x11_CursorImageDestroy(CPU* cpu) {
    x11Process(cpu)->free(x11Arg(cpu, 1));
}

void x11_CursorImagesCreate(CPU* cpu) {
    U32 count = x11Arg(cpu, 1);
    // Computed in 64 bits because the array size can pass 32: 0x40000000 entries of 4 bytes are
    // exactly 4 GiB, which would wrap to 0. A size that does not fit answers a null block.
    U64 size = static_cast<U64>(count) * 4 + XcursorImages::SIZE;
    U32 block = size > 0xFFFFFFFFull ? 0 : x11Process(cpu)->alloc(cpu->thread, static_cast<U32>(size));
    if (block) {
        // The array of frame pointers sits behind the header in the same block and so goes away
        // with it in x11_CursorImagesDestroy.
        XcursorImages::write(x11Memory(cpu), block, count, block + XcursorImages::SIZE);
    }
    x11Result(cpu, block);
}

void x11_CursorImagesDestroy(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 address = x11Arg(cpu, 1);
    XcursorImages images = XcursorImages::read(memory, address);
    for (U32 i = 0; i < images.nimage; i++) {
        // The frames have to go first: their addresses are in the set's array, which must not be
        // read once the set's block is freed.
        x11Process(cpu)->free(memory->readd(images.images + 4 * i));
    }
    x11Process(cpu)->free(address);
}

void x11_CursorImagesLoadCursor(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    XcursorImages images = XcursorImages::read(memory, x11Arg(cpu, 2));
    if (images.nimage == 0) {
        x11Result(cpu, 0);
        return;
    }
    if (images.nimage > 1) {
        klog("x11_CursorImagesLoadCursor animated cursors not supported, will use first frame");
    }
    // The cursor is registered and its id answered before the image is examined, so an image that
    // cannot be read still leaves the guest with a usable id. The host picture is then simply not
    // built.
    auto cursor = std::make_shared<XCursor>(0);
    x11Server()->addCursor(cursor);
    x11Result(cpu, cursor->id);
    XcursorImage image = XcursorImage::read(memory, memory->readd(images.images));
    // The host screen reads width x height pixels from the guest: only a readable image of an
    // X size is handed over.
    U64 bytes = static_cast<U64>(image.width) * image.height * 4;
    // The side tests come first, since only within them is the 64-bit byte count certain not to
    // wrap. After them an empty image, one that ends past 4 GiB and one with unreadable pixels are
    // refused in turn, which also makes the narrowing to 32 bits for canRead lossless.
    if (image.width > LARGEST_CURSOR_SIDE || image.height > LARGEST_CURSOR_SIDE || !bytes ||
        image.pixels + bytes > 0x100000000ull || !memory->canRead(image.pixels, static_cast<U32>(bytes))) {
        kwarn_fmt("x11_CursorImagesLoadCursor image %ux%u cannot be read", image.width, image.height);
        return;
    }
    // Without a screen nothing is built, and the cursor stays registered all the same.
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        screen->buildCursor(cpu->thread, XServer::hostCursor(*cursor), image.pixels, image.width, image.height,
                            static_cast<S32>(image.xhot), static_cast<S32>(image.yhot));
    }
}
