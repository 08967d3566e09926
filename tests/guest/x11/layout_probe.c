/* Prints the i386 offset and size of every field of the X library records the server reads and
   writes, and each record's size, as "Record.field offset size" and "Record size" lines. Built
   with gcc -m32 against the X headers; the layout test holds them against the server's. */
#define XLIB_ILLEGAL_ACCESS
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <stddef.h>
#include <stdio.h>

/* The # operator turns the arguments into text, and offsetof accepts a dotted path, so a nested
   member prints under its full path. sizeof never evaluates the null pointer expression, so
   nothing is dereferenced. The casts make both values match %u. F(XRectangle, width) prints
   "XRectangle.width 4 2": two 2-byte coordinates come before it. */
#define F(type, field) printf("%s.%s %u %u\n", #type, #field, (unsigned)offsetof(type, field), \
                              (unsigned)sizeof(((type*)0)->field))
/* The size includes tail padding, so it is also the stride of an array of these records. With no
   dot in the name, the line can't be mistaken for a field line. */
#define S(type) printf("%s %u\n", #type, (unsigned)sizeof(type))

/* Needs no display: the printed numbers are compile-time constants, and the lines come out in
   source order, a record's size before its fields. */
int main(void) {
    /* Xlib.h completes this type only when XLIB_ILLEGAL_ACCESS is defined before its first
       inclusion; otherwise sizeof and offsetof fail to compile. The header's private members are
       not listed but still take up room: fd is at 8, not 4, because a private pointer follows
       ext_data. */
    S(Display);
    F(Display, ext_data); F(Display, fd); F(Display, proto_major_version); F(Display, proto_minor_version);
    F(Display, vendor); F(Display, byte_order); F(Display, bitmap_unit); F(Display, bitmap_pad);
    F(Display, bitmap_bit_order); F(Display, nformats); F(Display, pixmap_format); F(Display, release);
    F(Display, qlen); F(Display, last_request_read); F(Display, request); F(Display, max_request_size);
    F(Display, db); F(Display, display_name); F(Display, default_screen); F(Display, nscreens);
    F(Display, screens); F(Display, motion_buffer); F(Display, min_keycode); F(Display, max_keycode);
    F(Display, xdefaults);

    /* DefaultRootWindow and similar macros compile into direct reads of Display.screens and
       Screen.root, so client code has these offsets built in. The size matters too, since screens
       is an array indexed by screen number. */
    S(Screen);
    F(Screen, ext_data); F(Screen, display); F(Screen, root); F(Screen, width); F(Screen, height);
    F(Screen, mwidth); F(Screen, mheight); F(Screen, ndepths); F(Screen, depths); F(Screen, root_depth);
    F(Screen, root_visual); F(Screen, default_gc); F(Screen, cmap); F(Screen, white_pixel);
    F(Screen, black_pixel); F(Screen, max_maps); F(Screen, min_maps); F(Screen, backing_store);
    F(Screen, save_unders); F(Screen, root_input_mask);

    S(Depth);
    F(Depth, depth); F(Depth, nvisuals); F(Depth, visuals);

    /* The member is called class only in C; the X headers rename it c_class for C++, so this
       source has to be compiled as C. */
    S(Visual);
    F(Visual, ext_data); F(Visual, visualid); F(Visual, class); F(Visual, red_mask); F(Visual, green_mask);
    F(Visual, blue_mask); F(Visual, bits_per_rgb); F(Visual, map_entries);

    S(XVisualInfo);
    F(XVisualInfo, visual); F(XVisualInfo, visualid); F(XVisualInfo, screen); F(XVisualInfo, depth);
    F(XVisualInfo, class); F(XVisualInfo, red_mask); F(XVisualInfo, green_mask); F(XVisualInfo, blue_mask);
    F(XVisualInfo, colormap_size); F(XVisualInfo, bits_per_rgb);

    /* XQueryColors takes an array of these, so the 12-byte size is as binding as the offsets:
       pixel at 0, the 2-byte components at 4, 6 and 8, then flags and pad at 10 and 11. */
    S(XColor);
    F(XColor, pixel); F(XColor, red); F(XColor, green); F(XColor, blue); F(XColor, flags); F(XColor, pad);

    /* The member f is a table of six function pointers, printed as one 24-byte field. XGetPixel
       and XDestroyImage are macros that call through it. */
    S(XImage);
    F(XImage, width); F(XImage, height); F(XImage, xoffset); F(XImage, format); F(XImage, data);
    F(XImage, byte_order); F(XImage, bitmap_unit); F(XImage, bitmap_bit_order); F(XImage, bitmap_pad);
    F(XImage, depth); F(XImage, bytes_per_line); F(XImage, bits_per_pixel); F(XImage, red_mask);
    F(XImage, green_mask); F(XImage, blue_mask); F(XImage, obdata); F(XImage, f);

    /* dashes is a single char at 88, yet the record is 92 bytes long because it is padded to
       4-byte alignment. */
    S(XGCValues);
    F(XGCValues, function); F(XGCValues, plane_mask); F(XGCValues, foreground); F(XGCValues, background);
    F(XGCValues, line_width); F(XGCValues, line_style); F(XGCValues, cap_style); F(XGCValues, join_style);
    F(XGCValues, fill_style); F(XGCValues, fill_rule); F(XGCValues, arc_mode); F(XGCValues, tile);
    F(XGCValues, stipple); F(XGCValues, ts_x_origin); F(XGCValues, ts_y_origin); F(XGCValues, font);
    F(XGCValues, subwindow_mode); F(XGCValues, graphics_exposures); F(XGCValues, clip_x_origin);
    F(XGCValues, clip_y_origin); F(XGCValues, clip_mask); F(XGCValues, dash_offset); F(XGCValues, dashes);

    S(XRectangle);
    F(XRectangle, x); F(XRectangle, y); F(XRectangle, width); F(XRectangle, height);

    S(XPixmapFormatValues);
    F(XPixmapFormatValues, depth); F(XPixmapFormatValues, bits_per_pixel); F(XPixmapFormatValues, scanline_pad);

    S(XSetWindowAttributes);
    F(XSetWindowAttributes, background_pixmap); F(XSetWindowAttributes, background_pixel);
    F(XSetWindowAttributes, border_pixmap); F(XSetWindowAttributes, border_pixel);
    F(XSetWindowAttributes, bit_gravity); F(XSetWindowAttributes, win_gravity);
    F(XSetWindowAttributes, backing_store); F(XSetWindowAttributes, backing_planes);
    F(XSetWindowAttributes, backing_pixel); F(XSetWindowAttributes, save_under);
    F(XSetWindowAttributes, event_mask); F(XSetWindowAttributes, do_not_propagate_mask);
    F(XSetWindowAttributes, override_redirect); F(XSetWindowAttributes, colormap); F(XSetWindowAttributes, cursor);

    S(XWindowChanges);
    F(XWindowChanges, x); F(XWindowChanges, y); F(XWindowChanges, width); F(XWindowChanges, height);
    F(XWindowChanges, border_width); F(XWindowChanges, sibling); F(XWindowChanges, stack_mode);

    S(XTextProperty);
    F(XTextProperty, value); F(XTextProperty, encoding); F(XTextProperty, format); F(XTextProperty, nitems);

    /* modifiermap is a pointer, so its line gives 4 bytes, not the length of the key table, which
       holds 8 * max_keypermod codes. */
    S(XModifierKeymap);
    F(XModifierKeymap, max_keypermod); F(XModifierKeymap, modifiermap);

    S(XcursorImage);
    F(XcursorImage, version); F(XcursorImage, size); F(XcursorImage, width); F(XcursorImage, height);
    F(XcursorImage, xhot); F(XcursorImage, yhot); F(XcursorImage, delay); F(XcursorImage, pixels);

    S(XcursorImages);
    F(XcursorImages, nimage); F(XcursorImages, images); F(XcursorImages, name);

    S(XIEventMask);
    F(XIEventMask, deviceid); F(XIEventMask, mask_len); F(XIEventMask, mask);

    /* classes points to an array of pointers to records of differing kinds; their common leading
       type field tells which record to read. */
    S(XIDeviceInfo);
    F(XIDeviceInfo, deviceid); F(XIDeviceInfo, name); F(XIDeviceInfo, use); F(XIDeviceInfo, attachment);
    F(XIDeviceInfo, enabled); F(XIDeviceInfo, num_classes); F(XIDeviceInfo, classes);

    /* With 4-byte Atoms, label ends at 16 and the doubles start right there; a 64-bit build would
       put min at 24. */
    S(XIValuatorClassInfo);
    F(XIValuatorClassInfo, type); F(XIValuatorClassInfo, sourceid); F(XIValuatorClassInfo, number);
    F(XIValuatorClassInfo, label); F(XIValuatorClassInfo, min); F(XIValuatorClassInfo, max);
    F(XIValuatorClassInfo, value); F(XIValuatorClassInfo, resolution); F(XIValuatorClassInfo, mode);

    /* valuators is an embedded struct starting at 44, so its members are named by path: mask_len
       at 44, mask at 48, values at 52, and raw_values follows at 56. */
    S(XIRawEvent);
    F(XIRawEvent, type); F(XIRawEvent, serial); F(XIRawEvent, send_event); F(XIRawEvent, display);
    F(XIRawEvent, extension); F(XIRawEvent, evtype); F(XIRawEvent, time); F(XIRawEvent, deviceid);
    F(XIRawEvent, sourceid); F(XIRawEvent, detail); F(XIRawEvent, flags); F(XIRawEvent, valuators.mask_len);
    F(XIRawEvent, valuators.mask); F(XIRawEvent, valuators.values); F(XIRawEvent, raw_values);

    S(XRRScreenSize);
    F(XRRScreenSize, width); F(XRRScreenSize, height); F(XRRScreenSize, mwidth); F(XRRScreenSize, mheight);

    /* Here the origin and extent are shorts after an int: x_org at 4, height at 10, 12 bytes in
       all. */
    S(XineramaScreenInfo);
    F(XineramaScreenInfo, screen_number); F(XineramaScreenInfo, x_org); F(XineramaScreenInfo, y_org);
    F(XineramaScreenInfo, width); F(XineramaScreenInfo, height);

    /* XEvent is a union padded to 96 bytes, the room a caller provides for one event. The four
       fields before window in XAnyEvent also open the event records below, which therefore don't
       list them again. */
    S(XEvent);
    S(XAnyEvent);
    F(XAnyEvent, type); F(XAnyEvent, serial); F(XAnyEvent, send_event); F(XAnyEvent, display);
    F(XAnyEvent, window);

    S(XKeyEvent);
    F(XKeyEvent, window); F(XKeyEvent, root); F(XKeyEvent, subwindow); F(XKeyEvent, time); F(XKeyEvent, x);
    F(XKeyEvent, y); F(XKeyEvent, x_root); F(XKeyEvent, y_root); F(XKeyEvent, state); F(XKeyEvent, keycode);
    F(XKeyEvent, same_screen);
    /* Same layout as XKeyEvent up to state at 48; button then takes the place of keycode at 52. */
    S(XButtonEvent);
    F(XButtonEvent, state); F(XButtonEvent, button); F(XButtonEvent, same_screen);
    /* is_hint is one char at 52, and padding brings same_screen back to 56, as in the key and
       button records. */
    S(XMotionEvent);
    F(XMotionEvent, state); F(XMotionEvent, is_hint); F(XMotionEvent, same_screen);

    /* state comes last here, at 64; offset 48, where the key, button and motion records keep it,
       holds mode. */
    S(XCrossingEvent);
    F(XCrossingEvent, window); F(XCrossingEvent, root); F(XCrossingEvent, subwindow); F(XCrossingEvent, time);
    F(XCrossingEvent, x); F(XCrossingEvent, y); F(XCrossingEvent, x_root); F(XCrossingEvent, y_root);
    F(XCrossingEvent, mode); F(XCrossingEvent, detail); F(XCrossingEvent, same_screen); F(XCrossingEvent, focus);
    F(XCrossingEvent, state);

    S(XFocusChangeEvent);
    F(XFocusChangeEvent, window); F(XFocusChangeEvent, mode); F(XFocusChangeEvent, detail);

    S(XExposeEvent);
    F(XExposeEvent, window); F(XExposeEvent, x); F(XExposeEvent, y); F(XExposeEvent, width);
    F(XExposeEvent, height); F(XExposeEvent, count);

    S(XCreateWindowEvent);
    F(XCreateWindowEvent, parent); F(XCreateWindowEvent, window); F(XCreateWindowEvent, x);
    F(XCreateWindowEvent, y); F(XCreateWindowEvent, width); F(XCreateWindowEvent, height);
    F(XCreateWindowEvent, border_width); F(XCreateWindowEvent, override_redirect);

    /* event, at 16, is the window the notification was selected on; window, at 20, is the one
       destroyed. The two differ when a parent listens for its children. */
    S(XDestroyWindowEvent);
    F(XDestroyWindowEvent, event); F(XDestroyWindowEvent, window);

    S(XUnmapEvent);
    F(XUnmapEvent, event); F(XUnmapEvent, window); F(XUnmapEvent, from_configure);

    S(XMapEvent);
    F(XMapEvent, event); F(XMapEvent, window); F(XMapEvent, override_redirect);

    S(XReparentEvent);
    F(XReparentEvent, event); F(XReparentEvent, window); F(XReparentEvent, parent); F(XReparentEvent, x);
    F(XReparentEvent, y); F(XReparentEvent, override_redirect);

    S(XConfigureEvent);
    F(XConfigureEvent, event); F(XConfigureEvent, window); F(XConfigureEvent, x); F(XConfigureEvent, y);
    F(XConfigureEvent, width); F(XConfigureEvent, height); F(XConfigureEvent, border_width);
    F(XConfigureEvent, above); F(XConfigureEvent, override_redirect);

    S(XPropertyEvent);
    F(XPropertyEvent, window); F(XPropertyEvent, atom); F(XPropertyEvent, time); F(XPropertyEvent, state);

    S(XSelectionClearEvent);
    F(XSelectionClearEvent, window); F(XSelectionClearEvent, selection); F(XSelectionClearEvent, time);

    S(XSelectionRequestEvent);
    F(XSelectionRequestEvent, owner); F(XSelectionRequestEvent, requestor); F(XSelectionRequestEvent, selection);
    F(XSelectionRequestEvent, target); F(XSelectionRequestEvent, property); F(XSelectionRequestEvent, time);

    /* requestor is at 16 here but at 20 in XSelectionRequestEvent, where owner comes first. */
    S(XSelectionEvent);
    F(XSelectionEvent, requestor); F(XSelectionEvent, selection); F(XSelectionEvent, target);
    F(XSelectionEvent, property); F(XSelectionEvent, time);

    /* data is a union stored inside the event, 20 bytes on i386 because its largest view is five
       4-byte longs. */
    S(XClientMessageEvent);
    F(XClientMessageEvent, window); F(XClientMessageEvent, message_type); F(XClientMessageEvent, format);
    F(XClientMessageEvent, data);

    /* Unlike the client message's data, this one is a 4-byte pointer to a separate record, which
       Xlib clients obtain through XGetEventData. */
    S(XGenericEventCookie);
    F(XGenericEventCookie, extension); F(XGenericEventCookie, evtype); F(XGenericEventCookie, cookie);
    F(XGenericEventCookie, data);
    return 0;
}
