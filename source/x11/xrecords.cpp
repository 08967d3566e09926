// Moving the guest X library's records between guest memory and host copies.

#include "x11/xrecords.h"

#include <cstring>

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "x11/xevent.h"

// Copies X library records between guest memory and host structs. Records made of whole dwords
// pass through readRecord and writeRecord, which use a word buffer and the two guest word loops;
// records with narrower fields, such as XColor and XRectangle, are read field by field. Pointers
// inside a record stay guest addresses, and only XTextProperty and Display::iterateVisuals follow
// them. No state is kept here: each call works on the KMemory and address it is given.
void readGuestWords(KMemory* memory, U32 address, U32* words, U32 count) {
    for (U32 i = 0; i < count; i++) {
        words[i] = memory->readd(address + 4 * i);
    }
}

// Words go out in ascending order, so a fault part way leaves the earlier ones already written.
void writeGuestWords(KMemory* memory, U32 address, const U32* words, U32 count) {
    for (U32 i = 0; i < count; i++) {
        memory->writed(address + 4 * i, words[i]);
    }
}

void readGuestBytes(KMemory* memory, U32 address, void* bytes, U32 length) {
    // With nothing to move, the address is not looked at, so an empty transfer cannot fault even
    // on a null pointer.
    if (!length) {
        return;
    }
    // The bulk copy is used only once the whole range is known to be readable.
    if (memory->canRead(address, length)) {
        memory->memcpy(bytes, address, length);
        return;
    }
    // Byte by byte, so the fault names the first byte the guest may not read.
    U8* out = static_cast<U8*>(bytes);
    for (U32 i = 0; i < length; i++) {
        out[i] = memory->readb(address + i);
    }
}

void writeGuestBytes(KMemory* memory, U32 address, const void* bytes, U32 length) {
    if (!length) {
        return;
    }
    // Checked ahead of the copy, so a fault raised here leaves the guest's bytes as they were.
    memory->preflightWrite(address, length);
    memory->memcpy(address, bytes, length);
}

namespace {

// A record of plain words read or written whole.
template <typename Record>
Record readRecord(KMemory* memory, U32 address) {
    // The word count must come out exact. XIValuatorClassInfo, for example, has 48 bytes and so
    // moves as 12 words, each double taking two of them.
    static_assert(sizeof(Record) % 4 == 0);
    U32 words[sizeof(Record) / 4];
    readGuestWords(memory, address, words, sizeof(Record) / 4);
    Record record;
    // Copying the bytes avoids reading the word array through a pointer to another type; Record
    // must therefore be trivially copyable.
    std::memcpy(&record, words, sizeof(Record));
    return record;
}

// Mirror of readRecord: it overwrites the entire guest record, so each field of the host copy must
// hold what the guest should see, pointers as guest addresses included.
template <typename Record>
void writeRecord(KMemory* memory, U32 address, const Record& record) {
    static_assert(sizeof(Record) % 4 == 0);
    U32 words[sizeof(Record) / 4];
    std::memcpy(words, &record, sizeof(Record));
    writeGuestWords(memory, address, words, sizeof(Record) / 4);
}

}  // namespace

void Screen::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

Depth Depth::read(KMemory* memory, U32 address) {
    return readRecord<Depth>(memory, address);
}

void Depth::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

Visual Visual::read(KMemory* memory, U32 address) {
    return readRecord<Visual>(memory, address);
}

void Visual::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

XVisualInfo XVisualInfo::read(KMemory* memory, U32 address) {
    return readRecord<XVisualInfo>(memory, address);
}

void XVisualInfo::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

// The visual field takes the guest address, since the host copy's own address would mean nothing
// to the guest. Depth and screen come as arguments because a Visual record holds neither.
XVisualInfo XVisualInfo::set(U32 screen, U32 visualAddress, U32 depth, const Visual& visual) {
    XVisualInfo info{};
    info.visual = visualAddress;
    info.visualid = visual.visualid;
    info.screen = screen;
    info.depth = depth;
    info.c_class = visual.c_class;
    info.red_mask = visual.red_mask;
    info.green_mask = visual.green_mask;
    info.blue_mask = visual.blue_mask;
    // The same quantity under two names; match pairs these two fields as well.
    info.colormap_size = visual.map_entries;
    info.bits_per_rgb = visual.bits_per_rgb;
    return info;
}

// A clause is true when its mask bit is clear, so mask 0 accepts every visual, and mask 0x6
// compares only screen and depth. Bits above 0x100 have no clause and are ignored.
bool XVisualInfo::match(U32 mask, U32 screenIndex, const Depth& depthRecord, const Visual& visual) const {
    return (!(mask & 0x1) || visualid == visual.visualid) && (!(mask & 0x2) || screen == screenIndex) &&
           (!(mask & 0x4) || depth == depthRecord.depth) && (!(mask & 0x8) || c_class == visual.c_class) &&
           (!(mask & 0x10) || red_mask == visual.red_mask) && (!(mask & 0x20) || green_mask == visual.green_mask) &&
           (!(mask & 0x40) || blue_mask == visual.blue_mask) &&
           (!(mask & 0x80) || colormap_size == visual.map_entries) &&
           (!(mask & 0x100) || bits_per_rgb == visual.bits_per_rgb);
}

// Read by field because the colours are 16 bits wide and flags is one byte. The last byte of the
// guest record is not read, and pad stays 0 in the copy.
XColor XColor::read(KMemory* memory, U32 address) {
    XColor color{};
    color.pixel = memory->readd(address);
    color.red = memory->readw(address + 4);
    color.green = memory->readw(address + 6);
    color.blue = memory->readw(address + 8);
    color.flags = memory->readb(address + 10);
    return color;
}

// Reads 60 of the record's 88 bytes; obdata and the function pointers stay 0 in the host copy, so
// it must not be written back as a whole record.
XImage XImage::read(KMemory* memory, U32 address) {
    XImage image{};
    U32 words[SERVER_WORDS];
    readGuestWords(memory, address, words, SERVER_WORDS);
    std::memcpy(&image, words, sizeof(words));
    return image;
}

void XImage::set(KMemory* memory, U32 address, U32 width, U32 height, U32 xoffset, U32 format, U32 data,
                 U32 bitmapPad, U32 depth, U32 bytesPerLine, U32 bitsPerPixel, U32 redMask, U32 greenMask,
                 U32 blueMask) {
    // The position in this array decides the field, so the order must follow the struct. Entries 5
    // and 7, byte_order and bitmap_bit_order, are 0, which is LSBFirst in X. Entry 6, bitmap_unit,
    // equals the depth for 8 and 16 and is 32 otherwise: depth 24 gives 32, and so does depth 1.
    const U32 words[SERVER_WORDS] = {width,
                                     height,
                                     xoffset,
                                     format,
                                     data,
                                     0,
                                     (depth == 8 || depth == 16) ? depth : 32,
                                     0,
                                     bitmapPad,
                                     depth,
                                     bytesPerLine,
                                     bitsPerPixel,
                                     redMask,
                                     greenMask,
                                     blueMask};
    // Stops after blue_mask, so obdata and the function pointers already in the guest's image
    // survive.
    writeGuestWords(memory, address, words, SERVER_WORDS);
}

XGCValues XGCValues::read(KMemory* memory, U32 address) {
    XGCValues values{};
    // 22 words are the 88 bytes up to and including dash_offset.
    U32 words[22];
    readGuestWords(memory, address, words, 22);
    std::memcpy(&values, words, sizeof(words));
    // The field at offset 88 is a single byte; reading it as one keeps the three padding bytes
    // after it from being touched.
    values.dashes = memory->readb(address + offsetof(XGCValues, dashes));
    return values;
}

// The origin is signed and the size unsigned: a stored 0xFFFF becomes -1 in x but 65535 in width.
XRectangle XRectangle::read(KMemory* memory, U32 address) {
    XRectangle rectangle{};
    rectangle.x = static_cast<S16>(memory->readw(address));
    rectangle.y = static_cast<S16>(memory->readw(address + 2));
    rectangle.width = memory->readw(address + 4);
    rectangle.height = memory->readw(address + 6);
    return rectangle;
}

U32 XPixmapFormatValues::write(KMemory* memory, U32 address, U32 depth, U32 bitsPerPixel, U32 scanlinePad) {
    writeRecord(memory, address, XPixmapFormatValues{depth, bitsPerPixel, scanlinePad});
    return SIZE;
}

XSetWindowAttributes XSetWindowAttributes::read(KMemory* memory, U32 address) {
    return readRecord<XSetWindowAttributes>(memory, address);
}

void XSetWindowAttributes::copyWithMask(const XSetWindowAttributes& source, U32 valueMask) {
    // The CW bits in Xlib order, each naming one field; override_redirect (0x200) and
    // save_under (0x400) stand in the opposite order to the fields.
    static constexpr struct {
        U32 bit;
        U32 XSetWindowAttributes::*field;
    } fields[] = {
        {0x1, &XSetWindowAttributes::background_pixmap},
        {0x2, &XSetWindowAttributes::background_pixel},
        {0x4, &XSetWindowAttributes::border_pixmap},
        {0x8, &XSetWindowAttributes::border_pixel},
        {0x10, &XSetWindowAttributes::bit_gravity},
        {0x20, &XSetWindowAttributes::win_gravity},
        {0x40, &XSetWindowAttributes::backing_store},
        {0x80, &XSetWindowAttributes::backing_planes},
        {0x100, &XSetWindowAttributes::backing_pixel},
        {0x200, &XSetWindowAttributes::override_redirect},
        {0x400, &XSetWindowAttributes::save_under},
        {0x800, &XSetWindowAttributes::event_mask},
        {0x1000, &XSetWindowAttributes::do_not_propagate_mask},
        {0x2000, &XSetWindowAttributes::colormap},
        {0x4000, &XSetWindowAttributes::cursor},
    };
    // Fields whose bit is clear keep their present value. Mask 0x202 copies background_pixel and
    // override_redirect and nothing else; bits above 0x4000 match no row.
    for (const auto& f : fields) {
        if (valueMask & f.bit) {
            this->*f.field = source.*f.field;
        }
    }
}

XWindowChanges XWindowChanges::read(KMemory* memory, U32 address) {
    return readRecord<XWindowChanges>(memory, address);
}

XTextProperty XTextProperty::read(KMemory* memory, U32 address) {
    return readRecord<XTextProperty>(memory, address);
}

void XTextProperty::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

// Works in two passes over the list: the first measures the strings so that one block can be
// allocated, the second copies them into it.
XTextProperty XTextProperty::create(KThread* thread, U32 encoding, U32 listAddress, U32 count) {
    KMemory* memory = thread->memory;
    KProcess* process = thread->process.get();
    XTextProperty property{};
    property.encoding = encoding;
    property.format = 8;
    property.nitems = count;
    // An empty list still asks for a block, of size 0, and listAddress is not read.
    if (count == 0) {
        property.value = process->alloc(thread, 0);
        return property;
    }
    // Summed in 64 bits: the list may name one long string many times over.
    U64 total = 0;
    // The added 1 is each string's NUL: "ab" and "" need 3 + 1 = 4 bytes. The loop ends as soon as
    // the sum no longer fits 32 bits.
    for (U32 i = 0; i < count && total <= 0xFFFFFFFFu; i++) {
        total += static_cast<U64>(memory->strlen(memory->readd(listAddress + 4 * i))) + 1;
    }
    // A sum too large for 32 bits is treated like a failed allocation. The record returned then
    // has value 0 but nitems still equal to count, so a caller has to test value.
    property.value = total <= 0xFFFFFFFFu ? process->alloc(thread, static_cast<U32>(total)) : 0;
    if (!property.value) {
        return property;
    }
    U32 at = property.value;
    for (U32 i = 0; i < count; i++) {
        U32 string = memory->readd(listAddress + 4 * i);
        U32 length = memory->strlen(string) + 1;
        memory->memcpy(at, string, length);
        at += length;
    }
    return property;
}

// Here nitems counts strings, as create sets it, and the walk counts terminators until it has that
// many. In format 8, "ab" and "c" with nitems 2 give 3 + 2 = 5 bytes; in format 16, one string of
// a single item gives 4.
U32 XTextProperty::byteLen(KMemory* memory) const {
    if (nitems == 0) {
        return 0;
    }
    U32 itemSize;
    switch (format) {
    case 8:
        itemSize = 1;
        break;
    case 16:
        itemSize = 2;
        break;
    case 32:
        itemSize = 4;
        break;
    // Reached only with a nonzero nitems; an empty property returned above whatever its format.
    default:
        kpanic_fmt("XTextProperty.len bad format %d", format);
    }
    U64 length = 0;
    U32 strings = 0;
    while (strings < nitems) {
        U32 at = value + static_cast<U32>(length);
        U32 item = itemSize == 1 ? memory->readb(at) : itemSize == 2 ? memory->readw(at) : memory->readd(at);
        length += itemSize;
        // An item ends a string only when all its bytes are zero, so in format 16 the value 0x0041
        // does not. An empty string is one zero item and counts too.
        if (item == 0) {
            strings++;
        }
        // Going on only while another item fits keeps length within 32 bits, so the cast at the
        // return loses nothing.
        if (length > 0xFFFFFFFFu - itemSize) {
            break;  // the walk would leave the address space; the read above faults first
        }
    }
    return static_cast<U32>(length);
}

XcursorImage XcursorImage::read(KMemory* memory, U32 address) {
    return readRecord<XcursorImage>(memory, address);
}

// Fills five of the eight words. xhot, yhot and delay keep what guest memory holds, so they have
// to be set separately.
void XcursorImage::write(KMemory* memory, U32 address, U32 width, U32 height, U32 pixels) {
    memory->writed(address + offsetof(XcursorImage, version), 1);
    memory->writed(address + offsetof(XcursorImage, size), SIZE);
    memory->writed(address + offsetof(XcursorImage, width), width);
    memory->writed(address + offsetof(XcursorImage, height), height);
    memory->writed(address + offsetof(XcursorImage, pixels), pixels);
}

XcursorImages XcursorImages::read(KMemory* memory, U32 address) {
    return readRecord<XcursorImages>(memory, address);
}

// The name word is left as it is in guest memory.
void XcursorImages::write(KMemory* memory, U32 address, U32 nimage, U32 images) {
    memory->writed(address + offsetof(XcursorImages, nimage), nimage);
    memory->writed(address + offsetof(XcursorImages, images), images);
}

// In XInput2 mask is a pointer, so this brings over its address only; the mask_len bytes behind it
// need a read of their own.
XIEventMask XIEventMask::read(KMemory* memory, U32 address) {
    return readRecord<XIEventMask>(memory, address);
}

void XIDeviceInfo::write(KMemory* memory, U32 address, U32 deviceid, U32 name, U32 use, U32 attachment,
                         U32 enabled, U32 numClasses, U32 classes) {
    // The initialiser is positional and all arguments are U32, so a swapped pair would still
    // compile and put values in the wrong fields.
    writeRecord(memory, address, XIDeviceInfo{deviceid, name, use, attachment, enabled, numClasses, classes});
}

void XIValuatorClassInfo::write(KMemory* memory, U32 address, U32 type, U32 sourceid, U32 number, U32 label,
                                double min, double max, double value, U32 resolution, U32 mode) {
    writeRecord(memory, address, XIValuatorClassInfo{type, sourceid, number, label, min, max, value, resolution, mode});
}

// A copy between host buffers with no guest access; out must have room for 15 words.
void XIRawEvent::serialize(U32* out) const {
    std::memcpy(out, this, SIZE);
}

void XRRScreenSize::write(KMemory* memory, U32 address) const {
    writeRecord(memory, address, *this);
}

// SIZE has to be a multiple of 4 here and in XEvent, or the memcpy would run past the word buffer.
XKeyEvent XKeyEvent::read(KMemory* memory, U32 address) {
    XKeyEvent event;
    U32 words[SIZE / 4];
    readGuestWords(memory, address, words, SIZE / 4);
    std::memcpy(&event, words, SIZE);
    return event;
}

// Takes the raw bytes without looking at the event type.
XEvent XEvent::read(KMemory* memory, U32 address) {
    XEvent event;
    U32 words[SIZE / 4];
    readGuestWords(memory, address, words, SIZE / 4);
    std::memcpy(event.bytes, words, SIZE);
    return event;
}

// Writes the full SIZE whatever the event type, so bytes that a shorter event does not use reach
// the guest too.
void XEvent::write(KMemory* memory, U32 address) const {
    U32 words[SIZE / 4];
    std::memcpy(words, bytes, SIZE);
    writeGuestWords(memory, address, words, SIZE / 4);
}

void Display::iterateVisuals(KMemory* memory, U32 displayAddress,
                             const std::function<bool(U32 screen, U32 visualAddress, const Depth& depth,
                                                      const Visual& visual)>& fn) {
    // A real display has a handful of each record; a forged one is walked no further than this
    // many records in all.
    U32 budget = MOST_VISITED_RECORDS;
    // Taken as signed, so a count such as 0xFFFFFFFF is -1 and no screen is visited.
    S32 nscreens = static_cast<S32>(memory->readd(displayAddress + offsetof(Display, nscreens)));
    U32 screens = memory->readd(displayAddress + offsetof(Display, screens));
    // Computed in 64 bits so the sum cannot wrap. A record may end exactly at 4 GiB: a Visual at
    // 0xFFFFFFE0 with index 0 passes, and index 1 fails.
    auto inSpace = [](U64 base, U64 index, U64 size) { return base + (index + 1) * size <= 0x100000000ull; };
    for (U32 i = 0; nscreens > 0 && i < static_cast<U32>(nscreens) && budget; i++, budget--) {
        if (!inSpace(screens, i, Screen::SIZE)) {
            return;
        }
        U32 screen = screens + Screen::SIZE * i;
        U32 ndepths = memory->readd(screen + offsetof(Screen, ndepths));
        U32 depths = memory->readd(screen + offsetof(Screen, depths));
        for (U32 d = 0; d < ndepths && budget; d++, budget--) {
            // Leaves the whole walk, not just this depth list, so later screens are not visited
            // either.
            if (!inSpace(depths, d, Depth::SIZE)) {
                return;
            }
            // The visual loop runs on this host copy, so a guest write to the record meanwhile
            // does not change its count or base.
            Depth depth = Depth::read(memory, depths + Depth::SIZE * d);
            for (U32 v = 0; v < depth.nvisuals && budget; v++, budget--) {
                if (!inSpace(depth.visuals, v, Visual::SIZE)) {
                    return;
                }
                U32 visualAddress = depth.visuals + Visual::SIZE * v;
                // The visual is a temporary that lives only for this call, so fn must copy what it
                // wants to keep; visualAddress stays usable as the guest's pointer.
                if (!fn(i, visualAddress, depth, Visual::read(memory, visualAddress))) {
                    return;
                }
            }
        }
    }
}
