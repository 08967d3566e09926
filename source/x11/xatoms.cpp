// The server's atom table: the predefined atoms of the X protocol, the server's own fixed atoms
// and the atoms its clients intern.

#include "x11/xserver.h"

namespace {

// Ids 0 to 68, in protocol order.
const char* const predefinedAtoms[] = {
    "NO_ATOM",          "PRIMARY",          "SECONDARY",          "ARC",
    "ATOM",             "BITMAP",           "CARDINAL",           "COLORMAP",
    "CURSOR",           "CUT_BUFFER0",      "CUT_BUFFER1",        "CUT_BUFFER2",
    "CUT_BUFFER3",      "CUT_BUFFER4",      "CUT_BUFFER5",        "CUT_BUFFER6",
    "CUT_BUFFER7",      "DRAWABLE",         "FONT",               "INTEGER",
    "PIXMAP",           "POINT",            "RECTANGLE",          "RESOURCE_MANAGER",
    "RGB_COLOR_MAP",    "RGB_BEST_MAP",     "RGB_BLUE_MAP",       "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP",     "RGB_GREEN_MAP",    "RGB_RED_MAP",        "STRING",
    "VISUALID",         "WINDOW",           "WM_COMMAND",         "WM_HINTS",
    "WM_CLIENT_MACHINE", "WM_ICON_NAME",    "WM_ICON_SIZE",       "WM_NAME",
    "WM_NORMAL_HINTS",  "WM_SIZE_HINTS",    "WM_ZOOM_HINTS",      "MIN_SPACE",
    "NORM_SPACE",       "MAX_SPACE",        "END_SPACE",          "SUPERSCRIPT_X",
    "SUPERSCRIPT_Y",    "SUBSCRIPT_X",      "SUBSCRIPT_Y",        "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT", "ITALIC_ANGLE",
    "X_HEIGHT",         "QUAD_WIDTH",       "WEIGHT",             "POINT_SIZE",
    "RESOLUTION",       "COPYRIGHT",        "NOTICE",             "FONT_NAME",
    "FAMILY_NAME",      "FULL_NAME",        "CAP_HEIGHT",         "WM_CLASS",
    "WM_TRANSIENT_FOR",
};
// The position in this array is the atom's id, so a dropped or doubled entry would shift the ids
// after it; the check catches a changed count.
static_assert(sizeof(predefinedAtoms) / sizeof(predefinedAtoms[0]) == 69);

// Ids 100 to 112: the window-manager and clipboard atoms the server itself uses by number.
const char* const serverAtoms[] = {
    "_NET_WM_STATE",       "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG", "WM_STATE",          "_NET_WM_NAME",        "_MOTIF_WM_HINTS",
    "_NET_WM_ICON",        "CLIPBOARD",                "UTF8_STRING",         "TARGETS",
    "EXPORT_CLIPBOARD",
};
// An id is this base plus the position in serverAtoms: CLIPBOARD stands at position 9 and gets
// 109, the number xclipboard.cpp uses, so new names belong at the end.
constexpr U32 FIRST_SERVER_ATOM = 100;
// Interned atoms start above this.
constexpr U32 LAST_FIXED_ATOM = 200;

}  // namespace

// Fills both directions, id to name and name to id, under one lock. It has to run before the first
// internAtom, and only once: a second run would set lastAtom back and hand out ids that interned
// names already have.
void XServer::initAtoms() {
    std::scoped_lock lock(atomsMutex);
    auto add = [this](U32 id, const char* name) {
        BString text = BString::copy(name);
        atomNames.set(id, text);
        atomIds.set(text, id);
    };
    for (U32 id = 0; id < sizeof(predefinedAtoms) / sizeof(predefinedAtoms[0]); id++) {
        add(id, predefinedAtoms[id]);
    }
    for (U32 i = 0; i < sizeof(serverAtoms) / sizeof(serverAtoms[0]); i++) {
        add(FIRST_SERVER_ATOM + i, serverAtoms[i]);
    }
    // The first interned atom gets 201; ids 113 to 200 stay unassigned.
    lastAtom = LAST_FIXED_ATOM;
}

// Lookup and insertion share one lock, so two threads interning the same new name get one id. With
// onlyIfExists an unknown name gives 0 and adds nothing.
U32 XServer::internAtom(const BString& name, bool onlyIfExists) {
    std::scoped_lock lock(atomsMutex);
    if (auto* slot = atomIds.get_slot(name)) {
        return slot->value;
    }
    if (onlyIfExists) {
        return 0;
    }
    U32 id = ++lastAtom;
    atomNames.set(id, name);
    atomIds.set(name, id);
    return id;
}

// Leaves name untouched when the id is unknown. The text is assigned while the lock is held, so an
// internAtom on another thread can't change the table under the slot pointer.
bool XServer::getAtom(U32 id, BString& name) {
    std::scoped_lock lock(atomsMutex);
    auto* slot = atomNames.get_slot(id);
    if (!slot) {
        return false;
    }
    name = slot->value;
    return true;
}
