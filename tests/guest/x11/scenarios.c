/* The scenarios and their trace. main takes the scenario's name. */
#include <stdio.h>
#include <string.h>

#include "scenario.h"

/* Traces print the names registered here instead of window ids, because each server hands out its
   own ids and the traces are compared as text. Entries are never removed, so a destroyed window
   can still be named. */
static struct {
    xs_id id;
    char name[16];
} names[64];
static int nameCount;

/* Register a window before the drain that prints its events, or they come out as "unnamed". Names
   are cut to 15 characters, and an id registered twice keeps its first name because the lookup
   runs from the front. */
void name_window(xs_id window, const char* name) {
    names[nameCount].id = window;
    snprintf(names[nameCount].name, sizeof(names[nameCount].name), "%s", name);
    nameCount++;
}

const char* window_name(xs_id window) {
    static char unknown[32];
    if (window == 0) {
        return "None";
    }
    for (int i = 0; i < nameCount; i++) {
        if (names[i].id == window) {
            return names[i].name;
        }
    }
    snprintf(unknown, sizeof(unknown), "unnamed");
    return unknown;
}

/* "window" is the one the event was reported to and "subject" the one it is about, except in
   PropertyNotify, where subject holds the property's atom. The cases are the X protocol's event
   codes. */
void print_event(const struct xs_event* e) {
    const char* sent = e->send_event ? " sent" : "";
    switch (e->type) {
    case 12:
        printf("Expose %s %d,%d %dx%d count=%d%s\n", window_name(e->window), e->x, e->y, e->width, e->height,
               e->count, sent);
        break;
    case 16:
        printf("CreateNotify parent=%s window=%s %d,%d %dx%d border=%d override=%d%s\n", window_name(e->window),
               window_name(e->subject), e->x, e->y, e->width, e->height, e->border, e->override, sent);
        break;
    case 17:
        printf("DestroyNotify event=%s window=%s%s\n", window_name(e->window), window_name(e->subject), sent);
        break;
    case 18:
        printf("UnmapNotify event=%s window=%s%s\n", window_name(e->window), window_name(e->subject), sent);
        break;
    case 19:
        printf("MapNotify event=%s window=%s override=%d%s\n", window_name(e->window), window_name(e->subject),
               e->override, sent);
        break;
    case 21:
        printf("ReparentNotify event=%s window=%s parent=%s %d,%d%s\n", window_name(e->window),
               window_name(e->subject), window_name(e->parent), e->x, e->y, sent);
        break;
    case 22:
        printf("ConfigureNotify event=%s window=%s %d,%d %dx%d border=%d above=%s%s\n", window_name(e->window),
               window_name(e->subject), e->x, e->y, e->width, e->height, e->border, window_name(e->above), sent);
        break;
    case 28:
        printf("PropertyNotify %s %s %s%s\n", window_name(e->window), xs_atom_name(e->subject),
               e->state ? "Delete" : "NewValue", sent);
        break;
    case 33:
        printf("ClientMessage %s %s %lu %lu %lu %lu %lu%s\n", window_name(e->window), xs_atom_name(e->message_type),
               e->data[0], e->data[1], e->data[2], e->data[3], e->data[4], sent);
        break;
    default:
        printf("Event %d %s%s\n", e->type, window_name(e->window), sent);
        break;
    }
}

/* The heading is printed even when no event follows, so an empty section records that a step
   caused none. Reading until the queue is empty keeps one step's events out of the next section. */
void drain(int second, const char* heading) {
    struct xs_event event;
    printf("-- %s\n", heading);
    while (xs_next_event(second, &event)) {
        print_event(&event);
    }
}

static void print_property(xs_id window, xs_id property, long offset, long length, int remove, xs_id requested) {
    xs_id type = 0;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    unsigned char data[64];
    memset(data, 0, sizeof(data));
    int status = xs_get_property(window, property, offset, length, remove, requested, &type, &format, &nitems,
                                 &after, data);
    printf("get %s offset=%ld length=%ld: status=%d type=%s format=%d nitems=%lu after=%lu", xs_atom_name(property),
           offset, length, status, xs_atom_name(type), format, nitems, after);
    /* Items are taken as packed, 4 bytes each for format 32, so three numbers fill 12 bytes. The
       cap stops the printing at the end of data when nitems claims more. */
    unsigned long bytes = nitems * (format == 32 ? 4 : format == 16 ? 2 : 1);
    if (bytes > sizeof(data)) {
        bytes = sizeof(data);
    }
    if (format == 8) {
        printf(" \"%.*s\"", (int)bytes, (const char*)data);
    } else {
        /* A missing property has no items, so the zero step of format 0 is never used. The value
           is cleared for each item because the copy fills only its low 2 or 4 bytes. */
        for (unsigned long i = 0; i < nitems && i * (format / 8) < bytes; i++) {
            unsigned long value = 0;
            memcpy(&value, data + i * (format / 8), format / 8);
            printf(" %lu", value);
        }
    }
    printf("\n");
}

/* Creating, mapping, moving, resizing, raising, reparenting, unmapping and destroying windows
   with structure and substructure listeners. */
static void structure(void) {
    xs_open();
    xs_id root = xs_root();
    name_window(root, "root");
    /* Selected before A and D exist, so that their CreateNotify events are caught. */
    xs_select(0, root, XS_SubstructureNotifyMask);
    xs_id a = xs_create(root, 10, 20, 100, 50, 0, 0);
    name_window(a, "A");
    /* With both masks A hears its own changes and its children's, while root hears A's too:
       mapping A is traced for event=A and for event=root. C selects nothing and is seen only
       through A. */
    xs_select(0, a, XS_StructureNotifyMask | XS_SubstructureNotifyMask);
    xs_id b = xs_create(a, 5, 5, 20, 20, 0, 0);
    name_window(b, "B");
    xs_id c = xs_create(a, 30, 5, 20, 20, 1, 0);
    name_window(c, "C");
    xs_id d = xs_create(root, 300, 300, 10, 10, 0, 1);
    name_window(d, "D");
    xs_select(0, b, XS_StructureNotifyMask);
    drain(0, "create");
    xs_map(b);
    drain(0, "map B under an unmapped A");
    xs_map(a);
    drain(0, "map A");
    xs_map(d);
    drain(0, "map override-redirect D");
    xs_move_resize(a, 15, 25, 100, 50);
    drain(0, "move A");
    xs_move_resize(a, 15, 25, 120, 60);
    drain(0, "resize A");
    /* The geometry equals that of the call before, and X sends ConfigureNotify only when something
       changes. */
    xs_move_resize(a, 15, 25, 120, 60);
    drain(0, "move A where it is");
    /* The mask limits the request to stacking, so the zeros for position and size are not applied.
       B was created before C and starts below it, which makes this raise a real change. */
    xs_configure(b, 0x40, 0, 0, 0, 0, 0, 0);
    drain(0, "raise B above C");
    xs_configure(b, 0x10, 0, 0, 0, 0, 3, 0);
    drain(0, "border of B");
    /* B is mapped, so X unmaps it, reparents it and maps it again. From here on root's
       substructure selection covers B and A's no longer does. */
    xs_reparent(b, root, 1, 2);
    drain(0, "reparent B to the root");
    xs_unmap(a);
    drain(0, "unmap A");
    xs_destroy(c);
    drain(0, "destroy unmapped C");
    xs_unmap(b);
    xs_destroy(b);
    drain(0, "unmap and destroy B");
    xs_close();
}

/* Changing, reading and deleting properties, interning atoms and the transient hint. */
static void properties(void) {
    xs_open();
    xs_id root = xs_root();
    name_window(root, "root");
    xs_id w = xs_create(root, 0, 0, 10, 10, 0, 0);
    name_window(w, "W");
    xs_id owner = xs_create(root, 0, 0, 10, 10, 0, 0);
    name_window(owner, "Owner");
    xs_select(0, w, XS_PropertyChangeMask);
    xs_id text = xs_intern("ZEMBREL_TEXT", 0);
    xs_id numbers = xs_intern("ZEMBREL_NUMBERS", 0);
    xs_id shorts = xs_intern("ZEMBREL_SHORTS", 0);
    xs_id string = xs_intern("STRING", 1);
    xs_id cardinal = xs_intern("CARDINAL", 1);
    xs_id atom = xs_intern("ATOM", 1);
    printf("atoms %s %s %s %s\n", xs_atom_name(text), xs_atom_name(string), xs_atom_name(cardinal),
           xs_atom_name(xs_intern("ZEMBREL_NEVER_INTERNED", 1)));
    xs_change_property(w, text, string, 8, "hello world", 11);
    long values[3] = {1, 2, 3};
    xs_change_property(w, numbers, cardinal, 32, values, 3);
    short halves[3] = {10, 20, 30};
    xs_change_property(w, shorts, cardinal, 16, halves, 3);
    drain(0, "three properties");
    print_property(w, text, 0, 100, 0, 0);
    /* Offsets and lengths count 4-byte units, while "after" counts bytes. Of the 11 bytes of
       "hello world" this read gives "hell" with 7 left; offset 1 with length 2 gives "o world",
       and offset 2 with length 1 gives "rld". */
    print_property(w, text, 0, 1, 0, string);
    print_property(w, text, 1, 2, 0, 0);
    print_property(w, text, 2, 1, 0, 0);
    print_property(w, text, 0, 0, 0, 0);
    print_property(w, text, 0, 100, 0, atom);
    print_property(w, numbers, 0, 100, 0, cardinal);
    print_property(w, numbers, 1, 1, 0, 0);
    print_property(w, shorts, 0, 100, 0, 0);
    print_property(w, xs_intern("ZEMBREL_MISSING", 0), 0, 100, 0, 0);
    drain(0, "reading sends nothing");
    /* X deletes only when the read leaves nothing behind it. One of the three numbers leaves 8
       bytes, so the property stays; the next read reaches the end and removes it. */
    print_property(w, numbers, 0, 1, 1, 0);
    drain(0, "a partial read keeps the property");
    print_property(w, numbers, 0, 100, 1, 0);
    drain(0, "a whole read with delete");
    /* The deleting read above already removed this property, so only the text yields a Delete
       event. */
    xs_delete_property(w, numbers);
    xs_delete_property(w, text);
    drain(0, "deleting one missing and one present property");
    xs_change_property(w, text, string, 8, "again", 5);
    xs_change_property(w, text, string, 8, "again", 5);
    drain(0, "the same value twice");
    xs_set_transient(w, owner);
    drain(0, "transient for Owner");
    xs_id transientFor = xs_intern("WM_TRANSIENT_FOR", 1);
    xs_id type = 0;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    unsigned char data[64];
    xs_get_property(w, transientFor, 0, 1, 0, 0, &type, &format, &nitems, &after, data);
    unsigned long ownerValue = 0;
    memcpy(&ownerValue, data, 4);
    printf("WM_TRANSIENT_FOR type=%s format=%d nitems=%lu value=%s\n", xs_atom_name(type), format, nitems,
           window_name(ownerValue));
    xs_close();
}

/* Coordinates, sent events, put-back events and the exclusive redirect selection. */
static void messages(void) {
    xs_open();
    xs_open_second();
    xs_id root = xs_root();
    name_window(root, "root");
    xs_id outer = xs_create(root, 100, 50, 200, 200, 0, 0);
    name_window(outer, "Outer");
    xs_id inner = xs_create(outer, 10, 20, 50, 50, 0, 0);
    name_window(inner, "Inner");
    int dx = 0, dy = 0;
    /* Inner's origin on root is 100+10, 50+20, so 3,4 becomes 113,74. The reverse call gives
       -110,-70, and Outer's 10,20 is Inner's own origin, 0,0. */
    xs_translate(inner, root, 3, 4, &dx, &dy);
    printf("Inner 3,4 on root: %d,%d\n", dx, dy);
    xs_translate(root, inner, 0, 0, &dx, &dy);
    printf("root 0,0 in Inner: %d,%d\n", dx, dy);
    xs_translate(outer, inner, 10, 20, &dx, &dy);
    printf("Outer 10,20 in Inner: %d,%d\n", dx, dy);

    xs_id kind = xs_intern("ZEMBREL_MESSAGE", 0);
    long data[5] = {1, 2, 3, 4, 5};
    /* With an empty mask X sends the event to the client that created the window, whatever that
       client has selected. */
    xs_send_client_message(inner, 0, kind, data);
    drain(0, "a message with no mask reaches the creator");
    drain(1, "and not the second connection");
    xs_select(1, inner, XS_StructureNotifyMask);
    data[0] = 9;
    xs_send_client_message(inner, XS_StructureNotifyMask, kind, data);
    drain(0, "a masked message reaches the selecting connection only");
    drain(1, "which is the second connection");

    struct xs_event first;
    data[0] = 7;
    xs_send_client_message(inner, 0, kind, data);
    data[0] = 8;
    xs_send_client_message(inner, 0, kind, data);
    /* The message with 7 is taken, printed and put back at the head, so the trace shows 7 before
       the heading, then 7 and 8 beneath it. */
    xs_next_event(0, &first);
    print_event(&first);
    xs_put_back(&first);
    drain(0, "the first message put back comes first again");

    /* X lets one client at a time hold this selection on a window, so the order matters: the
       second connection takes it, the first is refused, and the holder may still select again with
       a wider mask. */
    printf("redirect by the second connection: %d\n", xs_select_attribute(1, outer, XS_SubstructureRedirectMask));
    printf("redirect by the first connection: %d\n", xs_select_attribute(0, outer, XS_SubstructureRedirectMask));
    printf("the holder changes its own: %d\n",
           xs_select_attribute(1, outer, XS_SubstructureRedirectMask | XS_StructureNotifyMask));
    xs_close();
}

int run_scenario(const char* name) {
    /* Without buffering, lines already printed survive a crash and keep their order with stderr,
       which the test merges into the same output. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (!strcmp(name, "structure")) {
        structure();
    } else if (!strcmp(name, "properties")) {
        properties();
    } else if (!strcmp(name, "messages")) {
        messages();
    } else {
        printf("no scenario %s\n", name);
        return 2;
    }
    return 0;
}

int main(int argc, char** argv) {
    return run_scenario(argc > 1 ? argv[1] : "");
}
