// The atom table: the protocol's predefined atoms against Xatom.h, the server's fixed atoms, and
// interning.

#include "x11fixture.h"

// After the server's headers: the X headers define short macros.
#include <X11/X.h>
#include <X11/Xatom.h>

namespace {

using Atoms = X11Test;

// Builds both halves of an entry from one word, so number and name cannot drift apart:
// PREDEFINED(ATOM) becomes {XA_ATOM, "ATOM"}. The pasting and quoting operators use the word as
// written, even if a header defines a macro of that name.
#define PREDEFINED(name) {XA_##name, #name}

// The id has the type behind X's Atom, unsigned long, and is narrowed to U32 where the server is
// asked. Entries may stand in any order, since each one carries its own number.
const struct {
    unsigned long id;
    const char* name;
} predefined[] = {
    PREDEFINED(PRIMARY), PREDEFINED(SECONDARY), PREDEFINED(ARC), PREDEFINED(ATOM), PREDEFINED(BITMAP),
    PREDEFINED(CARDINAL), PREDEFINED(COLORMAP), PREDEFINED(CURSOR), PREDEFINED(CUT_BUFFER0),
    PREDEFINED(CUT_BUFFER1), PREDEFINED(CUT_BUFFER2), PREDEFINED(CUT_BUFFER3), PREDEFINED(CUT_BUFFER4),
    PREDEFINED(CUT_BUFFER5), PREDEFINED(CUT_BUFFER6), PREDEFINED(CUT_BUFFER7), PREDEFINED(DRAWABLE),
    PREDEFINED(FONT), PREDEFINED(INTEGER), PREDEFINED(PIXMAP), PREDEFINED(POINT), PREDEFINED(RECTANGLE),
    PREDEFINED(RESOURCE_MANAGER), PREDEFINED(RGB_COLOR_MAP), PREDEFINED(RGB_BEST_MAP), PREDEFINED(RGB_BLUE_MAP),
    PREDEFINED(RGB_DEFAULT_MAP), PREDEFINED(RGB_GRAY_MAP), PREDEFINED(RGB_GREEN_MAP), PREDEFINED(RGB_RED_MAP),
    PREDEFINED(STRING), PREDEFINED(VISUALID), PREDEFINED(WINDOW), PREDEFINED(WM_COMMAND), PREDEFINED(WM_HINTS),
    PREDEFINED(WM_CLIENT_MACHINE), PREDEFINED(WM_ICON_NAME), PREDEFINED(WM_ICON_SIZE), PREDEFINED(WM_NAME),
    PREDEFINED(WM_NORMAL_HINTS), PREDEFINED(WM_SIZE_HINTS), PREDEFINED(WM_ZOOM_HINTS), PREDEFINED(MIN_SPACE),
    PREDEFINED(NORM_SPACE), PREDEFINED(MAX_SPACE), PREDEFINED(END_SPACE), PREDEFINED(SUPERSCRIPT_X),
    PREDEFINED(SUPERSCRIPT_Y), PREDEFINED(SUBSCRIPT_X), PREDEFINED(SUBSCRIPT_Y), PREDEFINED(UNDERLINE_POSITION),
    PREDEFINED(UNDERLINE_THICKNESS), PREDEFINED(STRIKEOUT_ASCENT), PREDEFINED(STRIKEOUT_DESCENT),
    PREDEFINED(ITALIC_ANGLE), PREDEFINED(X_HEIGHT), PREDEFINED(QUAD_WIDTH), PREDEFINED(WEIGHT),
    PREDEFINED(POINT_SIZE), PREDEFINED(RESOLUTION), PREDEFINED(COPYRIGHT), PREDEFINED(NOTICE),
    PREDEFINED(FONT_NAME), PREDEFINED(FAMILY_NAME), PREDEFINED(FULL_NAME), PREDEFINED(CAP_HEIGHT),
    PREDEFINED(WM_CLASS), PREDEFINED(WM_TRANSIENT_FOR),
};

TEST_F(Atoms, ThePredefinedAtomsHaveTheProtocolsNumbersAndNames) {
    // The predefined atoms run from 1 to XA_LAST_PREDEFINED without gaps, so an equal count shows
    // that no entry was left out of the list.
    EXPECT_EQ(sizeof(predefined) / sizeof(predefined[0]), static_cast<size_t>(XA_LAST_PREDEFINED));
    for (const auto& atom : predefined) {
        BString name;
        ASSERT_TRUE(server()->getAtom(static_cast<U32>(atom.id), name)) << atom.name;
        EXPECT_STREQ(name.c_str(), atom.name);
        // Passing true asks for existing names only, so this checks the way back from name to
        // number and cannot pass by creating a new atom.
        EXPECT_EQ(server()->internAtom(BString::copy(atom.name), true), atom.id);
    }
    BString name;
    // Number 0 is no real atom, yet the look-up succeeds and gives a placeholder name. The three
    // numbers after it are the edges of the gaps: 69 follows the last predefined atom, 99 comes
    // just before the server's own atoms and 113 just after them.
    ASSERT_TRUE(server()->getAtom(0, name));
    EXPECT_STREQ(name.c_str(), "NO_ATOM");
    EXPECT_FALSE(server()->getAtom(69, name));
    EXPECT_FALSE(server()->getAtom(99, name));
    EXPECT_FALSE(server()->getAtom(113, name));
}

TEST_F(Atoms, TheServersOwnAtomsAreNumberedFrom100) {
    // The position in this list is the atom's number less 100: "WM_STATE" at index 5 is atom 105,
    // which the interning test relies on, and "EXPORT_CLIPBOARD" at index 12 is 112. A new fixed
    // atom therefore belongs at the end.
    const char* const own[] = {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "WM_STATE",
                               "_NET_WM_NAME", "_MOTIF_WM_HINTS", "_NET_WM_ICON", "CLIPBOARD", "UTF8_STRING",
                               "TARGETS", "EXPORT_CLIPBOARD"};
    for (U32 i = 0; i < 13; i++) {
        BString name;
        ASSERT_TRUE(server()->getAtom(100 + i, name));
        EXPECT_STREQ(name.c_str(), own[i]);
    }
}

// The order of the calls matters, because each new name takes the next number. The server itself
// accounts for 201 and 202, so the first name made here gets 203. The numbers hold only on a new
// server, which the fixture provides for every test.
TEST_F(Atoms, InterningNumbersNewNamesFrom201AfterTheServersTwo) {
    EXPECT_EQ(server()->xinputOpcode(), 201u);
    EXPECT_EQ(server()->glxOpcode(), 202u);
    EXPECT_EQ(server()->internAtom(BString::copy("WM_STATE"), true), 105u);
    // With true, an unknown name gives 0 and takes no number, which the next line confirms by
    // still getting 203.
    EXPECT_EQ(server()->internAtom(BString::copy("NOT_THERE"), true), 0u);
    EXPECT_EQ(server()->internAtom(BString::copy("NOT_THERE"), false), 203u) << "the failed look-up made none";
    // Interning a known name again returns its number and uses up none, so the next new name gets
    // 204.
    EXPECT_EQ(server()->internAtom(BString::copy("NOT_THERE"), false), 203u);
    EXPECT_EQ(server()->internAtom(BString::copy("not_there"), false), 204u) << "names are case-sensitive";
    BString name;
    ASSERT_TRUE(server()->getAtom(203, name));
    EXPECT_STREQ(name.c_str(), "NOT_THERE");
}

}  // namespace
