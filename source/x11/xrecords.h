#ifndef ZEMBREL_X11_XRECORDS_H
#define ZEMBREL_X11_XRECORDS_H

#include <cstddef>
#include <functional>

#include "util/types.h"

class KMemory;
class KThread;

// The guest X library's records in their i386 layout: little-endian, 32-bit pointers and longs,
// doubles aligned to 4 bytes. Each host record mirrors its guest record word for word (guest
// pointers are U32), so offsetof on it is the guest offset; the layout probe test holds every
// offset against the real X headers compiled for i386.
//
// Readers and writers go through the process's KMemory a word at a time: a bad guest pointer
// faults as the guest's own access would (SIGSEGV, leaving the gate by the thrown integer).

#pragma pack(push, 4)

// Moves count dwords between guest memory and host words.
void readGuestWords(KMemory* memory, U32 address, U32* words, U32 count);
void writeGuestWords(KMemory* memory, U32 address, const U32* words, U32 count);
// Moves length bytes; faults at the first byte the guest may not read or write.
void readGuestBytes(KMemory* memory, U32 address, void* bytes, U32 length);
void writeGuestBytes(KMemory* memory, U32 address, const void* bytes, U32 length);


struct Screen {
    U32 ext_data;
    U32 display;
    U32 root;
    U32 width;
    U32 height;
    U32 mwidth;
    U32 mheight;
    U32 ndepths;
    U32 depths;
    U32 root_depth;
    U32 root_visual;
    U32 default_gc;
    U32 cmap;
    U32 white_pixel;
    U32 black_pixel;
    U32 max_maps;
    U32 min_maps;
    U32 backing_store;
    U32 save_unders;
    U32 root_input_mask;

    static constexpr U32 SIZE = 80;
    void write(KMemory* memory, U32 address) const;
};
static_assert(sizeof(Screen) == Screen::SIZE);

struct Depth {
    U32 depth;
    U32 nvisuals;
    U32 visuals;

    static constexpr U32 SIZE = 12;
    static Depth read(KMemory* memory, U32 address);
    void write(KMemory* memory, U32 address) const;
};
static_assert(sizeof(Depth) == Depth::SIZE);

// The host copy keeps the server's pixel-format index where the guest has ext_data, and writing
// a visual copies all eight words, so the guest sees that index there.
struct Visual {
    U32 ext_data;
    U32 visualid;
    U32 c_class;
    U32 red_mask;
    U32 green_mask;
    U32 blue_mask;
    U32 bits_per_rgb;
    U32 map_entries;

    static constexpr U32 SIZE = 32;
    static Visual read(KMemory* memory, U32 address);
    void write(KMemory* memory, U32 address) const;
};
static_assert(sizeof(Visual) == Visual::SIZE);

struct XVisualInfo {
    U32 visual;
    U32 visualid;
    U32 screen;
    U32 depth;
    U32 c_class;
    U32 red_mask;
    U32 green_mask;
    U32 blue_mask;
    U32 colormap_size;
    U32 bits_per_rgb;

    static constexpr U32 SIZE = 40;
    static XVisualInfo read(KMemory* memory, U32 address);
    void write(KMemory* memory, U32 address) const;
    // The record of a matched visual: its guest address, the depth and the visual's words.
    static XVisualInfo set(U32 screen, U32 visualAddress, U32 depth, const Visual& visual);
    // Whether the visual (of that depth record and screen) passes every template field that the
    // mask selects.
    bool match(U32 mask, U32 screenIndex, const Depth& depthRecord, const Visual& visual) const;
};
static_assert(sizeof(XVisualInfo) == XVisualInfo::SIZE);

struct XColor {
    U32 pixel;
    U16 red;
    U16 green;
    U16 blue;
    U8 flags;
    U8 pad;

    static constexpr U32 SIZE = 12;
    static XColor read(KMemory* memory, U32 address);
};
static_assert(sizeof(XColor) == XColor::SIZE);

struct XImage {
    U32 width;
    U32 height;
    U32 xoffset;
    U32 format;
    U32 data;
    U32 byte_order;
    U32 bitmap_unit;
    U32 bitmap_bit_order;
    U32 bitmap_pad;
    U32 depth;
    U32 bytes_per_line;
    U32 bits_per_pixel;
    U32 red_mask;
    U32 green_mask;
    U32 blue_mask;
    U32 obdata;
    U32 functions[6];

    static constexpr U32 SIZE = 88;
    // The server reads and writes the first 15 words only.
    static constexpr U32 SERVER_WORDS = 15;
    static XImage read(KMemory* memory, U32 address);
    static void set(KMemory* memory, U32 address, U32 width, U32 height, U32 xoffset, U32 format, U32 data,
                    U32 bitmapPad, U32 depth, U32 bytesPerLine, U32 bitsPerPixel, U32 redMask, U32 greenMask,
                    U32 blueMask);
};
static_assert(sizeof(XImage) == XImage::SIZE);

struct XGCValues {
    U32 function;
    U32 plane_mask;
    U32 foreground;
    U32 background;
    U32 line_width;
    U32 line_style;
    U32 cap_style;
    U32 join_style;
    U32 fill_style;
    U32 fill_rule;
    U32 arc_mode;
    U32 tile;
    U32 stipple;
    U32 ts_x_origin;
    U32 ts_y_origin;
    U32 font;
    U32 subwindow_mode;
    U32 graphics_exposures;
    U32 clip_x_origin;
    U32 clip_y_origin;
    U32 clip_mask;
    U32 dash_offset;
    U8 dashes;
    U8 pad[3];

    static constexpr U32 SIZE = 92;
    static XGCValues read(KMemory* memory, U32 address);
};
static_assert(sizeof(XGCValues) == XGCValues::SIZE);

struct XRectangle {
    S16 x;
    S16 y;
    U16 width;
    U16 height;

    static constexpr U32 SIZE = 8;
    static XRectangle read(KMemory* memory, U32 address);
};
static_assert(sizeof(XRectangle) == XRectangle::SIZE);

struct XPixmapFormatValues {
    U32 depth;
    U32 bits_per_pixel;
    U32 scanline_pad;

    static constexpr U32 SIZE = 12;
    // Returns the record size, which the caller adds to its output cursor.
    static U32 write(KMemory* memory, U32 address, U32 depth, U32 bitsPerPixel, U32 scanlinePad);
};
static_assert(sizeof(XPixmapFormatValues) == XPixmapFormatValues::SIZE);

struct XSetWindowAttributes {
    U32 background_pixmap;
    U32 background_pixel;
    U32 border_pixmap;
    U32 border_pixel;
    U32 bit_gravity;
    U32 win_gravity;
    U32 backing_store;
    U32 backing_planes;
    U32 backing_pixel;
    U32 save_under;
    U32 event_mask;
    U32 do_not_propagate_mask;
    U32 override_redirect;
    U32 colormap;
    U32 cursor;

    static constexpr U32 SIZE = 60;
    static XSetWindowAttributes read(KMemory* memory, U32 address);
    // Copies the fields whose CW bit (0x1 background_pixmap .. 0x4000 cursor) the mask has.
    void copyWithMask(const XSetWindowAttributes& source, U32 valueMask);
};
static_assert(sizeof(XSetWindowAttributes) == XSetWindowAttributes::SIZE);

struct XWindowChanges {
    S32 x;
    S32 y;
    S32 width;
    S32 height;
    S32 border_width;
    U32 sibling;
    S32 stack_mode;

    static constexpr U32 SIZE = 28;
    static XWindowChanges read(KMemory* memory, U32 address);
};
static_assert(sizeof(XWindowChanges) == XWindowChanges::SIZE);

struct XTextProperty {
    U32 value;
    U32 encoding;
    U32 format;
    U32 nitems;

    static constexpr U32 SIZE = 16;
    static XTextProperty read(KMemory* memory, U32 address);
    void write(KMemory* memory, U32 address) const;
    // Packs count guest strings (the pointers at listAddress) into one new guest block of the
    // thread's process: each string with its NUL, format 8, nitems = count.
    static XTextProperty create(KThread* thread, U32 encoding, U32 listAddress, U32 count);
    // The bytes of nitems zero-terminated item strings from value, terminators included.
    U32 byteLen(KMemory* memory) const;
};
static_assert(sizeof(XTextProperty) == XTextProperty::SIZE);

struct XcursorImage {
    U32 version;
    U32 size;
    U32 width;
    U32 height;
    U32 xhot;
    U32 yhot;
    U32 delay;
    U32 pixels;

    static constexpr U32 SIZE = 32;
    static XcursorImage read(KMemory* memory, U32 address);
    static void write(KMemory* memory, U32 address, U32 width, U32 height, U32 pixels);
};
static_assert(sizeof(XcursorImage) == XcursorImage::SIZE);

struct XcursorImages {
    U32 nimage;
    U32 images;
    U32 name;

    static constexpr U32 SIZE = 12;
    static XcursorImages read(KMemory* memory, U32 address);
    static void write(KMemory* memory, U32 address, U32 nimage, U32 images);
};
static_assert(sizeof(XcursorImages) == XcursorImages::SIZE);

struct XIEventMask {
    U32 deviceid;
    U32 mask_len;
    U32 mask;

    static constexpr U32 SIZE = 12;
    static XIEventMask read(KMemory* memory, U32 address);
};
static_assert(sizeof(XIEventMask) == XIEventMask::SIZE);

struct XIDeviceInfo {
    U32 deviceid;
    U32 name;
    U32 use;
    U32 attachment;
    U32 enabled;
    U32 num_classes;
    U32 classes;

    static constexpr U32 SIZE = 28;
    static void write(KMemory* memory, U32 address, U32 deviceid, U32 name, U32 use, U32 attachment, U32 enabled,
                      U32 numClasses, U32 classes);
};
static_assert(sizeof(XIDeviceInfo) == XIDeviceInfo::SIZE);

struct XIValuatorClassInfo {
    U32 type;
    U32 sourceid;
    U32 number;
    U32 label;
    double min;
    double max;
    double value;
    U32 resolution;
    U32 mode;

    static constexpr U32 SIZE = 48;
    static void write(KMemory* memory, U32 address, U32 type, U32 sourceid, U32 number, U32 label, double min,
                      double max, double value, U32 resolution, U32 mode);
};
static_assert(sizeof(XIValuatorClassInfo) == XIValuatorClassInfo::SIZE);

struct XIRawEvent {
    U32 type;
    U32 serial;
    U32 send_event;
    U32 display;
    U32 extension;
    U32 evtype;
    U32 time;
    U32 deviceid;
    U32 sourceid;
    U32 detail;
    U32 flags;
    U32 valuators_mask_len;
    U32 valuators_mask;
    U32 valuators_values;
    U32 raw_values;

    static constexpr U32 SIZE = 60;
    // Copies the 15 words into an event body.
    void serialize(U32* out) const;
};
static_assert(sizeof(XIRawEvent) == XIRawEvent::SIZE);

struct XRRScreenSize {
    U32 width;
    U32 height;
    U32 mwidth;
    U32 mheight;

    static constexpr U32 SIZE = 16;
    void write(KMemory* memory, U32 address) const;
};
static_assert(sizeof(XRRScreenSize) == XRRScreenSize::SIZE);

// One screen of the Xinerama screen list.
struct XineramaScreenInfo {
    U32 screen_number;
    S16 x_org;
    S16 y_org;
    S16 width;
    S16 height;

    static constexpr U32 SIZE = 12;
};
static_assert(sizeof(XineramaScreenInfo) == XineramaScreenInfo::SIZE);

// The modifier-map record handed to the guest.
struct XModifierKeymap {
    U32 max_keypermod;
    U32 modifiermap;

    static constexpr U32 SIZE = 8;
};
static_assert(sizeof(XModifierKeymap) == XModifierKeymap::SIZE);

// The library's 176-byte display record and one server word after it: the connection's id.
struct Display {
    U32 ext_data;
    U32 private1;
    U32 fd;
    U32 private2;
    U32 proto_major_version;
    U32 proto_minor_version;
    U32 vendor;
    U32 private3, private4, private5, private6;
    U32 resource_alloc;
    U32 byte_order;
    U32 bitmap_unit;
    U32 bitmap_pad;
    U32 bitmap_bit_order;
    U32 nformats;
    U32 pixmap_format;
    U32 private8;
    U32 release;
    U32 private9, private10;
    U32 qlen;
    U32 last_request_read;
    U32 request;
    U32 private11, private12, private13, private14;
    U32 max_request_size;
    U32 db;
    U32 private15;
    U32 display_name;
    U32 default_screen;
    U32 nscreens;
    U32 screens;
    U32 motion_buffer;
    U32 private16;
    U32 min_keycode;
    U32 max_keycode;
    U32 private17, private18, private19;
    U32 xdefaults;
    U32 displayId;

    static constexpr U32 SIZE = 180;
    static constexpr U32 LIBRARY_SIZE = 176;
    // The most screen, depth and visual records a walk over a guest display visits.
    static constexpr U32 MOST_VISITED_RECORDS = 65536;

    // Walks a guest display's screens, depths and visuals: fn(screen index, visual address,
    // depth record, visual record), stopping when fn answers false. The counts are the guest's:
    // the walk stops where a record would leave the 32-bit space, and after
    // MOST_VISITED_RECORDS records.
    static void iterateVisuals(KMemory* memory, U32 displayAddress,
                               const std::function<bool(U32 screen, U32 visualAddress, const Depth& depth,
                                                        const Visual& visual)>& fn);
};
static_assert(sizeof(Display) == Display::SIZE);

#pragma pack(pop)

#endif

