#ifndef ZEMBREL_TESTS_GUEST_X11_SCENARIO_H
#define ZEMBREL_TESTS_GUEST_X11_SCENARIO_H

/* The X client scenarios, written once against this small interface. Two backends implement it:
   one through the emulator's INT 0x9B gate (an i386 program run under zembrel), one through the
   host's X library (run on a private Xvfb). Both print the same trace, which the scenario test
   compares line by line. Windows are printed by the names the scenario gives them, atoms by
   their names, so that the two servers' numbers do not matter. */

typedef unsigned long xs_id;

/* A received event in the fields the traces print. */
struct xs_event {
    int type;
    int send_event;
    xs_id window;  /* the event's first window field (event, window, owner, requestor) */
    xs_id subject; /* the window concerned in structure events; the atom of PropertyNotify */
    xs_id parent;  /* CreateNotify, ReparentNotify */
    xs_id above;
    int x, y, width, height, border, override, count, state;
    unsigned long data[5];  /* a ClientMessage's longs */
    xs_id message_type;
};

/* Event masks and types as the X protocol numbers them. */
enum {
    XS_StructureNotifyMask = 0x20000,
    XS_SubstructureNotifyMask = 0x80000,
    XS_SubstructureRedirectMask = 0x100000,
    XS_ExposureMask = 0x8000,
    XS_PropertyChangeMask = 0x400000,
};

/* Backend. */
void xs_open(void);
void xs_open_second(void); /* a second connection of the same process */
void xs_close(void);
xs_id xs_root(void);
xs_id xs_create(xs_id parent, int x, int y, unsigned width, unsigned height, int inputOnly, int overrideRedirect);
void xs_select(int second, xs_id window, long mask);
/* ChangeWindowAttributes of the event mask: 0 or the X error code. */
int xs_select_attribute(int second, xs_id window, long mask);
void xs_map(xs_id window);
void xs_unmap(xs_id window);
void xs_destroy(xs_id window);
void xs_configure(xs_id window, unsigned mask, int x, int y, int width, int height, int border, int stackMode);
void xs_move_resize(xs_id window, int x, int y, unsigned width, unsigned height);
void xs_reparent(xs_id window, xs_id parent, int x, int y);
void xs_set_transient(xs_id window, xs_id owner);
xs_id xs_intern(const char* name, int onlyIfExists);
/* The atom's name in a static buffer; "None" for 0. */
const char* xs_atom_name(xs_id atom);
void xs_change_property(xs_id window, xs_id property, xs_id type, int format, const void* data, int elements);
/* GetWindowProperty: the status, and the outputs; data is copied (at most 64 bytes). */
int xs_get_property(xs_id window, xs_id property, long offset, long length, int remove, xs_id requestedType,
                    xs_id* type, int* format, unsigned long* nitems, unsigned long* bytesAfter,
                    unsigned char* data);
void xs_delete_property(xs_id window, xs_id property);
/* Coordinates of (x, y) in src translated to dst. */
void xs_translate(xs_id src, xs_id dst, int x, int y, int* dx, int* dy);
/* SendEvent of a ClientMessage with five longs. */
void xs_send_client_message(xs_id window, long mask, xs_id type, const long* data);
/* The next queued event of the connection; 0 when none is left after the server caught up. */
int xs_next_event(int second, struct xs_event* event);
/* Puts an event back at the head of the first connection's queue. */
void xs_put_back(const struct xs_event* event);

/* Common: names of windows and the trace. */
void name_window(xs_id window, const char* name);
const char* window_name(xs_id window);
void print_event(const struct xs_event* event);
/* Prints every pending event of a connection under a heading. */
void drain(int second, const char* heading);

int run_scenario(const char* name);

#endif
