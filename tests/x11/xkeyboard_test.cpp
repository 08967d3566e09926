// The keyboard tables: lookups and text, the mended US entries, the keysym names against the X
// library's own, and the keymap against a real X server's.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostcommand/hostcommand.h"
#include "support/xvfb/xvfb.h"
#include "x11/xkeyboard.h"

// Last: the X headers define short macros.
#include <X11/Xlib.h>

namespace {

class Keyboard : public testing::Test {
protected:
    static void SetUpTestSuite() { XKeyboard::init(); }
};

TEST_F(Keyboard, LooksKeysUpByScancodeKeycodeAndKeysym) {
    struct Case {
        U32 keycode;
        U32 index;
        U32 keysym;
    };
    const Case cases[] = {
        {38, 0, 0x61},  {38, 1, 0x41},  {38, 2, 0x41},   {38, 3, 0},         {38, 5, 0},
        {79, 5, 0xFFB7}, {79, 0, 0xFF95}, {200, 0, 0},
        // Mended: F10 keeps keycode 76 and Print has its own; Shift+2 is at; the Super keys
        // carry their keysym shifted too.
        {76, 0, 0xFFC7}, {107, 0, 0xFF61}, {11, 1, 0x40}, {133, 0, 0xFFEB}, {133, 1, 0xFFEB}, {134, 1, 0xFFEC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XKeyboard::keycodeToKeysym(c.keycode, c.index), c.keysym) << c.keycode << " level " << c.index;
    }
    EXPECT_EQ(XKeyboard::sdl2x11(4), 38u);
    EXPECT_EQ(XKeyboard::sdl2x11(67), 76u);
    EXPECT_EQ(XKeyboard::sdl2x11(70), 107u);
    EXPECT_EQ(XKeyboard::sdl2x11(1000), 0u);
    // A keysym on two keys belongs to the later row; keysym 0 is no key at all.
    EXPECT_EQ(XKeyboard::keysymToKeycode(0x26), 16u);
    EXPECT_EQ(XKeyboard::keysymToKeycode(0x40), 11u);
    EXPECT_EQ(XKeyboard::keysymToKeycode(0xFFB5), 84u);
    EXPECT_EQ(XKeyboard::keysymToKeycode(0), 0u);
    U32 min, max;
    XKeyboard::getMinMaxKeycodes(min, max);
    EXPECT_EQ(min, 9u);
    EXPECT_EQ(max, 134u);
    EXPECT_EQ(std::vector<U8>(XKeyboard::getModifiers(), XKeyboard::getModifiers() + 8),
              (std::vector<U8>{50, 66, 37, 64, 77, 78, 0, 0}));
}

TEST_F(Keyboard, TranslatesKeysymsToTheirTextUnderTheModifierState) {
    struct Case {
        U32 keysym;
        U32 state;
        U32 length;
        const char* text;  // what lands in the buffer
        U32 result;
        U32 keysymAfter;
    };
    const Case cases[] = {
        {0xFFB7, 0x10, 16, "7", 1, 0xFFB7},   // KP_7 with NumLock
        {0xFF95, 0x10, 16, "7", 1, 0xFFB7},   // KP_Home with NumLock types 7
        {0xFF95, 0, 16, "", 0, 0xFF95},       // KP_Home types nothing
        {0x61, 0x2, 16, "A", 1, 0x41},        // Lock gives the shifted column
        {0x61, 0x2, 0, "", 1, 0x41},          // no room: nothing copied, the length reported
        {0x61, 0x1, 16, "a", 1, 0x61},        // Shift alone is not consulted
        {0x41, 0, 16, "A", 1, 0x41},          // the shifted keysym picks the shifted column
        {0x40, 0, 16, "@", 1, 0x40},          // Shift+2
        {0xFF0D, 0, 16, "\r", 1, 0xFF0D},
        {0xFE20, 0, 16, "", 0, 0xFE20},       // ISO_Left_Tab has no text
        {0x12345, 0, 16, "", 0, 0x12345},     // no key: keysym kept
        {0, 0, 16, "", 0, 0},
    };
    for (const Case& c : cases) {
        U8 buffer[16] = {};
        U32 keysym = c.keysym;
        EXPECT_EQ(XKeyboard::translate(keysym, c.state, buffer, c.length), c.result) << std::hex << c.keysym;
        EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text) << std::hex << c.keysym;
        EXPECT_EQ(keysym, c.keysymAfter) << std::hex << c.keysym;
    }
}

// Keysyms whose name in the table is its character rather than the X library's name.
const std::set<U32> tableOwnNames = {0x2C, 0x3C, 0x2E, 0x3E, 0x2F, 0x3F};

TEST_F(Keyboard, KeysymNamesAreTheXLibrarysExceptThePunctuationKeys) {
    U32 checked = 0;
    for (U32 keysym = 0; keysym <= 0xFFFF; keysym++) {
        const char* mine = XKeyboard::getKeysymName(keysym);
        if (!mine) {
            continue;
        }
        checked++;
        const char* real = XKeysymToString(keysym);
        ASSERT_NE(real, nullptr) << std::hex << keysym;
        if (tableOwnNames.count(keysym)) {
            EXPECT_EQ(std::strlen(mine), 1u) << real;
            EXPECT_EQ(static_cast<U32>(mine[0]), keysym);
        } else {
            EXPECT_STREQ(mine, real) << std::hex << keysym;
        }
    }
    EXPECT_EQ(checked, 161u) << "161 name rows, each keysym named once";
    EXPECT_STREQ(XKeyboard::getKeysymName(0xFFE3), "Control_L");
    EXPECT_STREQ(XKeyboard::getKeysymName(0xFFE4), "Control_R");
    EXPECT_STREQ(XKeyboard::getKeysymName(0x26), "ampersand");
    EXPECT_STREQ(XKeyboard::getKeysymName(0x40), "at");
    EXPECT_EQ(XKeyboard::getKeysymName(0xFFFE), nullptr);
}

// The keysym of a name as the X library knows it; 0 for NoSymbol.
U32 keysymOf(const std::string& name) {
    return name == "NoSymbol" ? 0 : static_cast<U32>(XStringToKeysym(name.c_str()));
}

TEST_F(Keyboard, TheKeymapIsARealServersUSMapExceptForListedDifferences) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    HostCommandRun run = runHostCommand("DISPLAY=" + xvfb.display + " xmodmap -pke");
    ASSERT_EQ(run.status, 0);
    std::map<U32, std::vector<U32>> real;  // keycode -> its keysyms
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keycodeWord, equals, name;
        U32 keycode;
        if (!(words >> keycodeWord >> keycode >> equals)) {
            continue;
        }
        while (words >> name) {
            real[keycode].push_back(keysymOf(name));
        }
    }
    // The real map's second column where it differs on purpose: the keypad's shifted level is
    // our NumLock keysym; keys the real map gives a second keysym (Meta, Sys_Req, Break) keep
    // theirs in ours; the middle keypad key has no plain keysym here.
    const std::set<U32> keypad = {79, 80, 81, 83, 84, 85, 87, 88, 89, 90, 91};
    const std::set<U32> ownShifted = {64, 108, 107, 127};
    for (U32 i = 0; i < XKeyboard::usKeyBoardSize; i++) {
        const KeyInfo& key = XKeyboard::usKeyBoard[i];
        SCOPED_TRACE("keycode " + std::to_string(key.keycode));
        ASSERT_TRUE(real.count(key.keycode));
        const std::vector<U32>& theirs = real[key.keycode];
        ASSERT_FALSE(theirs.empty());
        U32 plain = XKeyboard::keycodeToKeysym(key.keycode, 0);
        U32 shifted = XKeyboard::keycodeToKeysym(key.keycode, 1);
        if (key.keycode == 84) {
            EXPECT_EQ(plain, 0u);
        } else {
            EXPECT_EQ(plain, theirs[0]);
        }
        U32 theirShifted = theirs.size() > 1 && theirs[1] ? theirs[1] : theirs[0];
        if (keypad.count(key.keycode)) {
            EXPECT_EQ(XKeyboard::keycodeToKeysym(key.keycode, 5), theirShifted);
        } else if (ownShifted.count(key.keycode)) {
            EXPECT_EQ(shifted, plain);
        } else {
            EXPECT_EQ(shifted, theirShifted);
        }
    }
}

}  // namespace
