// The guest records of the server against the real X headers: an i386 probe built with gcc -m32
// prints the offset and size of every field the server reads or writes, and every record's size.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "support/hostcommand/hostcommand.h"
#include "x11/xevent.h"
#include "x11/xrecords.h"

namespace {

// One entry of the comparison, made from the server's own structs and looked up by name in what
// the probe printed. The name has to match the probe's letter for letter and hold no blank,
// because the probe's lines are split at white space.
struct Layout {
    const char* name;  // "Record" or "Record.field", as the probe prints it
    size_t offset;
    size_t size;  // of the field; for a record line its size, offset unused
};

// The caller gives the size. Records such as XColor pass their SIZE constant, so their record line
// checks that constant and the field lines check the struct's members; records such as XKeyEvent
// pass sizeof the struct itself.
#define RECORD(label, size) {label, 0, size}
// For a member whose name differs from the X header's: class is a C++ keyword, so Visual.class is
// held as c_class, and XButtonEvent.button is held in the member keycode. XMotionEvent.is_hint is
// written out without this macro, because Xlib declares it as a single char: it takes the offset
// of keycode but a size of 1.
#define FIELD_AS(label, type, field) {label, offsetof(type, field), sizeof(type::field)}
// Builds the label from the two names as written: FIELD(Display, fd) gives "Display.fd". Renaming
// a member changes the label too, so its entry then has to use FIELD_AS to keep the name the probe
// prints.
#define FIELD(type, field) FIELD_AS(#type "." #field, type, field)
// The fields at the start of an event are members of XAnyEventHead but carry the X header's name,
// XAnyEvent. The window after them is not taken from that struct: its entry uses XEvent::WINDOW as
// offset and 4 as size, and the record ends right behind it, hence the size WINDOW + 4.
#define HEAD(label, field) FIELD_AS(label, XAnyEventHead, field)

// This table and the probe have to list the same names: an entry added on one side alone fails the
// test below. A name may stand here only once, as a matched name is struck off the probe's list
// and would not be found again. A guest pointer takes four bytes on i386, so a member declared as
// an eight-byte host pointer would fail on its own size and could push the members behind it to
// other offsets.
const Layout server[] = {
    RECORD("Display", Display::LIBRARY_SIZE),
    FIELD(Display, ext_data), FIELD(Display, fd), FIELD(Display, proto_major_version),
    FIELD(Display, proto_minor_version), FIELD(Display, vendor), FIELD(Display, byte_order),
    FIELD(Display, bitmap_unit), FIELD(Display, bitmap_pad), FIELD(Display, bitmap_bit_order),
    FIELD(Display, nformats), FIELD(Display, pixmap_format), FIELD(Display, release), FIELD(Display, qlen),
    FIELD(Display, last_request_read), FIELD(Display, request), FIELD(Display, max_request_size),
    FIELD(Display, db), FIELD(Display, display_name), FIELD(Display, default_screen), FIELD(Display, nscreens),
    FIELD(Display, screens), FIELD(Display, motion_buffer), FIELD(Display, min_keycode),
    FIELD(Display, max_keycode), FIELD(Display, xdefaults),

    RECORD("Screen", Screen::SIZE),
    FIELD(Screen, ext_data), FIELD(Screen, display), FIELD(Screen, root), FIELD(Screen, width),
    FIELD(Screen, height), FIELD(Screen, mwidth), FIELD(Screen, mheight), FIELD(Screen, ndepths),
    FIELD(Screen, depths), FIELD(Screen, root_depth), FIELD(Screen, root_visual), FIELD(Screen, default_gc),
    FIELD(Screen, cmap), FIELD(Screen, white_pixel), FIELD(Screen, black_pixel), FIELD(Screen, max_maps),
    FIELD(Screen, min_maps), FIELD(Screen, backing_store), FIELD(Screen, save_unders),
    FIELD(Screen, root_input_mask),

    RECORD("Depth", Depth::SIZE), FIELD(Depth, depth), FIELD(Depth, nvisuals), FIELD(Depth, visuals),

    RECORD("Visual", Visual::SIZE),
    FIELD(Visual, ext_data), FIELD(Visual, visualid), FIELD_AS("Visual.class", Visual, c_class),
    FIELD(Visual, red_mask), FIELD(Visual, green_mask), FIELD(Visual, blue_mask), FIELD(Visual, bits_per_rgb),
    FIELD(Visual, map_entries),

    RECORD("XVisualInfo", XVisualInfo::SIZE),
    FIELD(XVisualInfo, visual), FIELD(XVisualInfo, visualid), FIELD(XVisualInfo, screen), FIELD(XVisualInfo, depth),
    FIELD_AS("XVisualInfo.class", XVisualInfo, c_class), FIELD(XVisualInfo, red_mask),
    FIELD(XVisualInfo, green_mask), FIELD(XVisualInfo, blue_mask), FIELD(XVisualInfo, colormap_size),
    FIELD(XVisualInfo, bits_per_rgb),

    RECORD("XColor", XColor::SIZE),
    FIELD(XColor, pixel), FIELD(XColor, red), FIELD(XColor, green), FIELD(XColor, blue), FIELD(XColor, flags),
    FIELD(XColor, pad),

    RECORD("XImage", XImage::SIZE),
    FIELD(XImage, width), FIELD(XImage, height), FIELD(XImage, xoffset), FIELD(XImage, format), FIELD(XImage, data),
    FIELD(XImage, byte_order), FIELD(XImage, bitmap_unit), FIELD(XImage, bitmap_bit_order),
    FIELD(XImage, bitmap_pad), FIELD(XImage, depth), FIELD(XImage, bytes_per_line), FIELD(XImage, bits_per_pixel),
    FIELD(XImage, red_mask), FIELD(XImage, green_mask), FIELD(XImage, blue_mask), FIELD(XImage, obdata),
    FIELD_AS("XImage.f", XImage, functions),

    RECORD("XGCValues", XGCValues::SIZE),
    FIELD(XGCValues, function), FIELD(XGCValues, plane_mask), FIELD(XGCValues, foreground),
    FIELD(XGCValues, background), FIELD(XGCValues, line_width), FIELD(XGCValues, line_style),
    FIELD(XGCValues, cap_style), FIELD(XGCValues, join_style), FIELD(XGCValues, fill_style),
    FIELD(XGCValues, fill_rule), FIELD(XGCValues, arc_mode), FIELD(XGCValues, tile), FIELD(XGCValues, stipple),
    FIELD(XGCValues, ts_x_origin), FIELD(XGCValues, ts_y_origin), FIELD(XGCValues, font),
    FIELD(XGCValues, subwindow_mode), FIELD(XGCValues, graphics_exposures), FIELD(XGCValues, clip_x_origin),
    FIELD(XGCValues, clip_y_origin), FIELD(XGCValues, clip_mask), FIELD(XGCValues, dash_offset),
    FIELD(XGCValues, dashes),

    RECORD("XRectangle", XRectangle::SIZE),
    FIELD(XRectangle, x), FIELD(XRectangle, y), FIELD(XRectangle, width), FIELD(XRectangle, height),

    RECORD("XPixmapFormatValues", XPixmapFormatValues::SIZE),
    FIELD(XPixmapFormatValues, depth), FIELD(XPixmapFormatValues, bits_per_pixel),
    FIELD(XPixmapFormatValues, scanline_pad),

    RECORD("XSetWindowAttributes", XSetWindowAttributes::SIZE),
    FIELD(XSetWindowAttributes, background_pixmap), FIELD(XSetWindowAttributes, background_pixel),
    FIELD(XSetWindowAttributes, border_pixmap), FIELD(XSetWindowAttributes, border_pixel),
    FIELD(XSetWindowAttributes, bit_gravity), FIELD(XSetWindowAttributes, win_gravity),
    FIELD(XSetWindowAttributes, backing_store), FIELD(XSetWindowAttributes, backing_planes),
    FIELD(XSetWindowAttributes, backing_pixel), FIELD(XSetWindowAttributes, save_under),
    FIELD(XSetWindowAttributes, event_mask), FIELD(XSetWindowAttributes, do_not_propagate_mask),
    FIELD(XSetWindowAttributes, override_redirect), FIELD(XSetWindowAttributes, colormap),
    FIELD(XSetWindowAttributes, cursor),

    RECORD("XWindowChanges", XWindowChanges::SIZE),
    FIELD(XWindowChanges, x), FIELD(XWindowChanges, y), FIELD(XWindowChanges, width),
    FIELD(XWindowChanges, height), FIELD(XWindowChanges, border_width), FIELD(XWindowChanges, sibling),
    FIELD(XWindowChanges, stack_mode),

    RECORD("XTextProperty", XTextProperty::SIZE),
    FIELD(XTextProperty, value), FIELD(XTextProperty, encoding), FIELD(XTextProperty, format),
    FIELD(XTextProperty, nitems),

    RECORD("XModifierKeymap", XModifierKeymap::SIZE),
    FIELD(XModifierKeymap, max_keypermod), FIELD(XModifierKeymap, modifiermap),

    RECORD("XcursorImage", XcursorImage::SIZE),
    FIELD(XcursorImage, version), FIELD(XcursorImage, size), FIELD(XcursorImage, width),
    FIELD(XcursorImage, height), FIELD(XcursorImage, xhot), FIELD(XcursorImage, yhot), FIELD(XcursorImage, delay),
    FIELD(XcursorImage, pixels),

    RECORD("XcursorImages", XcursorImages::SIZE),
    FIELD(XcursorImages, nimage), FIELD(XcursorImages, images), FIELD(XcursorImages, name),

    RECORD("XIEventMask", XIEventMask::SIZE),
    FIELD(XIEventMask, deviceid), FIELD(XIEventMask, mask_len), FIELD(XIEventMask, mask),

    RECORD("XIDeviceInfo", XIDeviceInfo::SIZE),
    FIELD(XIDeviceInfo, deviceid), FIELD(XIDeviceInfo, name), FIELD(XIDeviceInfo, use),
    FIELD(XIDeviceInfo, attachment), FIELD(XIDeviceInfo, enabled), FIELD(XIDeviceInfo, num_classes),
    FIELD(XIDeviceInfo, classes),

    RECORD("XIValuatorClassInfo", XIValuatorClassInfo::SIZE),
    FIELD(XIValuatorClassInfo, type), FIELD(XIValuatorClassInfo, sourceid), FIELD(XIValuatorClassInfo, number),
    FIELD(XIValuatorClassInfo, label), FIELD(XIValuatorClassInfo, min), FIELD(XIValuatorClassInfo, max),
    FIELD(XIValuatorClassInfo, value), FIELD(XIValuatorClassInfo, resolution), FIELD(XIValuatorClassInfo, mode),

    RECORD("XIRawEvent", XIRawEvent::SIZE),
    FIELD(XIRawEvent, type), FIELD(XIRawEvent, serial), FIELD(XIRawEvent, send_event), FIELD(XIRawEvent, display),
    FIELD(XIRawEvent, extension), FIELD(XIRawEvent, evtype), FIELD(XIRawEvent, time), FIELD(XIRawEvent, deviceid),
    FIELD(XIRawEvent, sourceid), FIELD(XIRawEvent, detail), FIELD(XIRawEvent, flags),
    FIELD_AS("XIRawEvent.valuators.mask_len", XIRawEvent, valuators_mask_len),
    FIELD_AS("XIRawEvent.valuators.mask", XIRawEvent, valuators_mask),
    FIELD_AS("XIRawEvent.valuators.values", XIRawEvent, valuators_values), FIELD(XIRawEvent, raw_values),

    RECORD("XRRScreenSize", XRRScreenSize::SIZE),
    FIELD(XRRScreenSize, width), FIELD(XRRScreenSize, height), FIELD(XRRScreenSize, mwidth),
    FIELD(XRRScreenSize, mheight),

    RECORD("XineramaScreenInfo", XineramaScreenInfo::SIZE),
    FIELD(XineramaScreenInfo, screen_number), FIELD(XineramaScreenInfo, x_org), FIELD(XineramaScreenInfo, y_org),
    FIELD(XineramaScreenInfo, width), FIELD(XineramaScreenInfo, height),

    RECORD("XEvent", XEvent::SIZE),
    RECORD("XAnyEvent", XEvent::WINDOW + 4),
    HEAD("XAnyEvent.type", type), HEAD("XAnyEvent.serial", serial), HEAD("XAnyEvent.send_event", send_event),
    HEAD("XAnyEvent.display", display), {"XAnyEvent.window", XEvent::WINDOW, 4},

    RECORD("XKeyEvent", sizeof(XKeyEvent)),
    FIELD(XKeyEvent, window), FIELD(XKeyEvent, root), FIELD(XKeyEvent, subwindow), FIELD(XKeyEvent, time),
    FIELD(XKeyEvent, x), FIELD(XKeyEvent, y), FIELD(XKeyEvent, x_root), FIELD(XKeyEvent, y_root),
    FIELD(XKeyEvent, state), FIELD(XKeyEvent, keycode), FIELD(XKeyEvent, same_screen),
    RECORD("XButtonEvent", sizeof(XButtonEvent)),
    FIELD(XButtonEvent, state), FIELD_AS("XButtonEvent.button", XButtonEvent, keycode),
    FIELD(XButtonEvent, same_screen),
    RECORD("XMotionEvent", sizeof(XMotionEvent)),
    FIELD(XMotionEvent, state), {"XMotionEvent.is_hint", offsetof(XMotionEvent, keycode), 1},
    FIELD(XMotionEvent, same_screen),

    RECORD("XCrossingEvent", sizeof(XCrossingEvent)),
    FIELD(XCrossingEvent, window), FIELD(XCrossingEvent, root), FIELD(XCrossingEvent, subwindow),
    FIELD(XCrossingEvent, time), FIELD(XCrossingEvent, x), FIELD(XCrossingEvent, y), FIELD(XCrossingEvent, x_root),
    FIELD(XCrossingEvent, y_root), FIELD(XCrossingEvent, mode), FIELD(XCrossingEvent, detail),
    FIELD(XCrossingEvent, same_screen), FIELD(XCrossingEvent, focus), FIELD(XCrossingEvent, state),

    RECORD("XFocusChangeEvent", sizeof(XFocusChangeEvent)),
    FIELD(XFocusChangeEvent, window), FIELD(XFocusChangeEvent, mode), FIELD(XFocusChangeEvent, detail),

    RECORD("XExposeEvent", sizeof(XExposeEvent)),
    FIELD(XExposeEvent, window), FIELD(XExposeEvent, x), FIELD(XExposeEvent, y), FIELD(XExposeEvent, width),
    FIELD(XExposeEvent, height), FIELD(XExposeEvent, count),

    RECORD("XCreateWindowEvent", sizeof(XCreateWindowEvent)),
    FIELD(XCreateWindowEvent, parent), FIELD(XCreateWindowEvent, window), FIELD(XCreateWindowEvent, x),
    FIELD(XCreateWindowEvent, y), FIELD(XCreateWindowEvent, width), FIELD(XCreateWindowEvent, height),
    FIELD(XCreateWindowEvent, border_width), FIELD(XCreateWindowEvent, override_redirect),

    RECORD("XDestroyWindowEvent", sizeof(XDestroyWindowEvent)),
    FIELD(XDestroyWindowEvent, event), FIELD(XDestroyWindowEvent, window),

    RECORD("XUnmapEvent", sizeof(XUnmapEvent)),
    FIELD(XUnmapEvent, event), FIELD(XUnmapEvent, window), FIELD(XUnmapEvent, from_configure),

    RECORD("XMapEvent", sizeof(XMapEvent)),
    FIELD(XMapEvent, event), FIELD(XMapEvent, window), FIELD(XMapEvent, override_redirect),

    RECORD("XReparentEvent", sizeof(XReparentEvent)),
    FIELD(XReparentEvent, event), FIELD(XReparentEvent, window), FIELD(XReparentEvent, parent),
    FIELD(XReparentEvent, x), FIELD(XReparentEvent, y), FIELD(XReparentEvent, override_redirect),

    RECORD("XConfigureEvent", sizeof(XConfigureEvent)),
    FIELD(XConfigureEvent, event), FIELD(XConfigureEvent, window), FIELD(XConfigureEvent, x),
    FIELD(XConfigureEvent, y), FIELD(XConfigureEvent, width), FIELD(XConfigureEvent, height),
    FIELD(XConfigureEvent, border_width), FIELD(XConfigureEvent, above), FIELD(XConfigureEvent, override_redirect),

    RECORD("XPropertyEvent", sizeof(XPropertyEvent)),
    FIELD(XPropertyEvent, window), FIELD(XPropertyEvent, atom), FIELD(XPropertyEvent, time),
    FIELD(XPropertyEvent, state),

    RECORD("XSelectionClearEvent", sizeof(XSelectionClearEvent)),
    FIELD(XSelectionClearEvent, window), FIELD(XSelectionClearEvent, selection), FIELD(XSelectionClearEvent, time),

    RECORD("XSelectionRequestEvent", sizeof(XSelectionRequestEvent)),
    FIELD(XSelectionRequestEvent, owner), FIELD(XSelectionRequestEvent, requestor),
    FIELD(XSelectionRequestEvent, selection), FIELD(XSelectionRequestEvent, target),
    FIELD(XSelectionRequestEvent, property), FIELD(XSelectionRequestEvent, time),

    RECORD("XSelectionEvent", sizeof(XSelectionEvent)),
    FIELD(XSelectionEvent, requestor), FIELD(XSelectionEvent, selection), FIELD(XSelectionEvent, target),
    FIELD(XSelectionEvent, property), FIELD(XSelectionEvent, time),

    RECORD("XClientMessageEvent", sizeof(XClientMessageEvent)),
    FIELD(XClientMessageEvent, window), FIELD(XClientMessageEvent, message_type),
    FIELD(XClientMessageEvent, format), FIELD(XClientMessageEvent, data),

    RECORD("XGenericEventCookie", sizeof(XGenericEventCookie)),
    FIELD(XGenericEventCookie, extension), FIELD(XGenericEventCookie, evtype), FIELD(XGenericEventCookie, cookie),
    FIELD(XGenericEventCookie, data),
};

// The probe's lines: a record with its size, or a field with offset and size.
std::map<std::string, std::pair<size_t, size_t>> probe() {
    // The probe runs as a program of its own because its numbers come from a 32-bit compilation;
    // the same headers compiled for 64 bits would give other offsets for records with long or
    // pointer fields.
    HostCommandRun run = runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/guest/x11_layout_probe");
    // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a map. Parsing goes on after a failure here, and the caller stops if
    // nothing was read.
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::pair<size_t, size_t>> lines;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        size_t first = 0, second = 0;
        // A line without a number is not dropped: it is stored with zeros under the name that was
        // read, and so comes out later as a mismatch or as a name without a counterpart.
        words >> name >> first;
        // The second number tells the two kinds of line apart. XRectangle is four 16-bit fields,
        // so "XRectangle.width 4 2" is stored as {4, 2}, while "XRectangle 8" has nothing left to
        // read and becomes {0, 8}, the same pair RECORD makes.
        if (words >> second) {
            lines[name] = {first, second};
        } else {
            lines[name] = {0, first};
        }
    }
    return lines;
}

// Works by elimination: each server entry is looked up, compared and struck off the probe's map,
// so what remains at the end was printed by the probe but is absent from the table.
TEST(GuestRecordLayout, EveryFieldTheServerUsesSitsWhereTheI386HeadersPutIt) {
    std::map<std::string, std::pair<size_t, size_t>> real = probe();
    // Without this, an empty map would be reported as the first entry missing, which hides that
    // the probe gave no output at all.
    ASSERT_FALSE(real.empty());
    for (const Layout& mine : server) {
        auto it = real.find(mine.name);
        // Has to end the test, since the next line reads through the iterator and end() may not be
        // dereferenced. The entries after a missing name and the leftovers are then not checked in
        // that run.
        ASSERT_NE(it, real.end()) << mine.name << " is not printed by the probe";
        // Does not end the loop, so one run shows the mismatches together. A member that grew by 4
        // bytes shows as a wrong size on its own line and, as a rule, as wrong offsets for the
        // members behind it.
        EXPECT_EQ(it->second, std::make_pair(mine.offset, mine.size)) << mine.name << " (offset, size)";
        real.erase(it);
    }
    for (const auto& [name, layout] : real) {
        ADD_FAILURE() << name << " is probed but has no server counterpart";
    }
}

// displayId is not in the table because the X headers have no such field for the probe to print.
// For the same reason the table's Display line passes LIBRARY_SIZE, the library's part alone, and
// not sizeof, which counts the server's word too.
TEST(GuestRecordLayout, TheServerWordOfTheDisplayRecordFollowsTheLibrarysRecord) {
    // LIBRARY_SIZE is itself compared with the probe's number in the test above, so this ties the
    // server's word to the real end of the library's record, with neither overlap nor gap.
    EXPECT_EQ(offsetof(Display, displayId), Display::LIBRARY_SIZE);
    // The library's public record takes 176 bytes on i386, 44 words of 4 bytes, and the server's
    // word brings it to 180. Another member behind displayId would change this sum while the
    // offset above still held.
    EXPECT_EQ(sizeof(Display), 180u);
}

}  // namespace
