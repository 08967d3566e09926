// The server's fixed US keyboard and the maps derived from it.

#include "x11/xkeyboard.h"

#include <cstring>

#include "util/bhashtable.h"

// keycode, SDL scancode, keysym, shifted keysym, NumLock keysym, text, shifted text, NumLock
// text. A later row for the same keycode, keysym or scancode replaces an earlier one in the maps.
const KeyInfo XKeyboard::usKeyBoard[] = {
    {9, 41, 0xFF1B, 0xFF1B, 0, "\x1B", "\x1B", nullptr},
    {67, 58, 0xFFBE, 0xFFBE, 0, nullptr, nullptr, nullptr},
    {68, 59, 0xFFBF, 0xFFBF, 0, nullptr, nullptr, nullptr},
    {69, 60, 0xFFC0, 0xFFC0, 0, nullptr, nullptr, nullptr},
    {70, 61, 0xFFC1, 0xFFC1, 0, nullptr, nullptr, nullptr},
    {71, 62, 0xFFC2, 0xFFC2, 0, nullptr, nullptr, nullptr},
    {72, 63, 0xFFC3, 0xFFC3, 0, nullptr, nullptr, nullptr},
    {73, 64, 0xFFC4, 0xFFC4, 0, nullptr, nullptr, nullptr},
    {74, 65, 0xFFC5, 0xFFC5, 0, nullptr, nullptr, nullptr},
    {75, 66, 0xFFC6, 0xFFC6, 0, nullptr, nullptr, nullptr},
    {76, 67, 0xFFC7, 0xFFC7, 0, nullptr, nullptr, nullptr},
    {95, 68, 0xFFC8, 0xFFC8, 0, nullptr, nullptr, nullptr},
    {96, 69, 0xFFC9, 0xFFC9, 0, nullptr, nullptr, nullptr},
    {49, 53, 0x60, 0x7E, 0, "`", "~", nullptr},
    {10, 30, 0x31, 0x21, 0, "1", "!", nullptr},
    {11, 31, 0x32, 0x40, 0, "2", "@", nullptr},  // Shift+2 is at, as it types
    {12, 32, 0x33, 0x23, 0, "3", "#", nullptr},
    {13, 33, 0x34, 0x24, 0, "4", "$", nullptr},
    {14, 34, 0x35, 0x25, 0, "5", "%", nullptr},
    {15, 35, 0x36, 0x5E, 0, "6", "^", nullptr},
    {16, 36, 0x37, 0x26, 0, "7", "&", nullptr},
    {17, 37, 0x38, 0x2A, 0, "8", "*", nullptr},
    {18, 38, 0x39, 0x28, 0, "9", "(", nullptr},
    {19, 39, 0x30, 0x29, 0, "0", ")", nullptr},
    {20, 45, 0x2D, 0x5F, 0, "-", "_", nullptr},
    {21, 46, 0x3D, 0x2B, 0, "=", "+", nullptr},
    {22, 42, 0xFF08, 0xFF08, 0, "\b", "\b", nullptr},
    {23, 43, 0xFF09, 0xFE20, 0, "\t", nullptr, nullptr},
    {24, 20, 0x71, 0x51, 0, "q", "Q", nullptr},
    {25, 26, 0x77, 0x57, 0, "w", "W", nullptr},
    {26, 8, 0x65, 0x45, 0, "e", "E", nullptr},
    {27, 21, 0x72, 0x52, 0, "r", "R", nullptr},
    {28, 23, 0x74, 0x54, 0, "t", "T", nullptr},
    {29, 28, 0x79, 0x59, 0, "y", "Y", nullptr},
    {30, 24, 0x75, 0x55, 0, "u", "U", nullptr},
    {31, 12, 0x69, 0x49, 0, "i", "I", nullptr},
    {32, 18, 0x6F, 0x4F, 0, "o", "O", nullptr},
    {33, 19, 0x70, 0x50, 0, "p", "P", nullptr},
    {34, 47, 0x5B, 0x7B, 0, "[", "{", nullptr},
    {35, 48, 0x5D, 0x7D, 0, "]", "}", nullptr},
    {51, 49, 0x5C, 0x7C, 0, "\\", "|", nullptr},
    {66, 57, 0xFFE5, 0xFFE5, 0, nullptr, nullptr, nullptr},
    {38, 4, 0x61, 0x41, 0, "a", "A", nullptr},
    {39, 22, 0x73, 0x53, 0, "s", "S", nullptr},
    {40, 7, 0x64, 0x44, 0, "d", "D", nullptr},
    {41, 9, 0x66, 0x46, 0, "f", "F", nullptr},
    {42, 10, 0x67, 0x47, 0, "g", "G", nullptr},
    {43, 11, 0x68, 0x48, 0, "h", "H", nullptr},
    {44, 13, 0x6A, 0x4A, 0, "j", "J", nullptr},
    {45, 14, 0x6B, 0x4B, 0, "k", "K", nullptr},
    {46, 15, 0x6C, 0x4C, 0, "l", "L", nullptr},
    {47, 51, 0x3B, 0x3A, 0, ";", ":", nullptr},
    {48, 52, 0x27, 0x22, 0, "'", "'", nullptr},
    {36, 40, 0xFF0D, 0xFF0D, 0, "\r", "\r", nullptr},
    {50, 225, 0xFFE1, 0xFFE1, 0, nullptr, nullptr, nullptr},
    {52, 29, 0x7A, 0x5A, 0, "z", "Z", nullptr},
    {53, 27, 0x78, 0x58, 0, "x", "X", nullptr},
    {54, 6, 0x63, 0x43, 0, "c", "C", nullptr},
    {55, 25, 0x76, 0x56, 0, "v", "V", nullptr},
    {56, 5, 0x62, 0x42, 0, "b", "B", nullptr},
    {57, 17, 0x6E, 0x4E, 0, "n", "N", nullptr},
    {58, 16, 0x6D, 0x4D, 0, "m", "M", nullptr},
    {59, 54, 0x2C, 0x3C, 0, ",", "<", nullptr},
    {60, 55, 0x2E, 0x3E, 0, ".", ">", nullptr},
    {61, 56, 0x2F, 0x3F, 0, "/", "?", nullptr},
    {62, 229, 0xFFE2, 0xFFE2, 0, nullptr, nullptr, nullptr},
    {37, 224, 0xFFE3, 0xFFE3, 0, nullptr, nullptr, nullptr},
    {133, 227, 0xFFEB, 0xFFEB, 0, nullptr, nullptr, nullptr},  // Super_L on both levels
    {64, 226, 0xFFE9, 0xFFE9, 0, nullptr, nullptr, nullptr},
    {65, 44, 0x20, 0x20, 0, " ", " ", nullptr},
    {108, 230, 0xFFEA, 0xFFEA, 0, nullptr, nullptr, nullptr},
    {134, 231, 0xFFEC, 0xFFEC, 0, nullptr, nullptr, nullptr},  // Super_R on both levels
    {105, 228, 0xFFE4, 0xFFE4, 0, nullptr, nullptr, nullptr},
    {107, 70, 0xFF61, 0xFF61, 0, nullptr, nullptr, nullptr},  // Print has its own keycode, F10 keeps 76
    {78, 71, 0xFF14, 0xFF14, 0, nullptr, nullptr, nullptr},
    {127, 72, 0xFF13, 0xFF13, 0, nullptr, nullptr, nullptr},
    {118, 73, 0xFF63, 0xFF63, 0, nullptr, nullptr, nullptr},
    {110, 74, 0xFF50, 0xFF50, 0, nullptr, nullptr, nullptr},
    {112, 75, 0xFF55, 0xFF55, 0, nullptr, nullptr, nullptr},
    {119, 76, 0xFFFF, 0xFFFF, 0, nullptr, nullptr, nullptr},
    {115, 77, 0xFF57, 0xFF57, 0, nullptr, nullptr, nullptr},
    {117, 78, 0xFF56, 0xFF56, 0, nullptr, nullptr, nullptr},
    {111, 82, 0xFF52, 0xFF52, 0, nullptr, nullptr, nullptr},
    {113, 80, 0xFF51, 0xFF51, 0, nullptr, nullptr, nullptr},
    {114, 79, 0xFF53, 0xFF53, 0, nullptr, nullptr, nullptr},
    {116, 81, 0xFF54, 0xFF54, 0, nullptr, nullptr, nullptr},
    {77, 83, 0xFF7F, 0xFF7F, 0, nullptr, nullptr, nullptr},
    {106, 84, 0xFFAF, 0xFFAF, 0, "/", "/", nullptr},
    {63, 85, 0xFFAA, 0xFFAA, 0, "*", "*", nullptr},
    {82, 86, 0xFFAD, 0xFFAD, 0, "-", "-", nullptr},
    {86, 87, 0xFFAB, 0xFFAB, 0, "+", "+", nullptr},
    {104, 88, 0xFF8D, 0xFF8D, 0, "\r", "\r", nullptr},
    {79, 95, 0xFF95, 0xFF95, 0xFFB7, nullptr, nullptr, "7"},
    {80, 96, 0xFF97, 0xFF97, 0xFFB8, nullptr, nullptr, "8"},
    {81, 97, 0xFF9A, 0xFF9A, 0xFFB9, nullptr, nullptr, "9"},
    {83, 92, 0xFF96, 0xFF96, 0xFFB4, nullptr, nullptr, "4"},
    {84, 93, 0, 0, 0xFFB5, nullptr, nullptr, "5"},
    {85, 94, 0xFF98, 0xFF98, 0xFFB6, nullptr, nullptr, "6"},
    {87, 89, 0xFF9C, 0xFF9C, 0xFFB1, nullptr, nullptr, "1"},
    {88, 90, 0xFF99, 0xFF99, 0xFFB2, nullptr, nullptr, "2"},
    {89, 91, 0xFF9B, 0xFF9B, 0xFFB3, nullptr, nullptr, "3"},
    {90, 98, 0xFF9E, 0xFF9E, 0xFFB0, nullptr, nullptr, "0"},
    {91, 99, 0xFF9F, 0xFF9F, 0xFFAE, nullptr, nullptr, "."},
};
// The element count, taken from the array itself so it follows when rows are added.
const U32 XKeyboard::usKeyBoardSize = sizeof(usKeyBoard) / sizeof(usKeyBoard[0]);

namespace {

// One row of the name table. Keysyms fit 16 bits here and are widened to the 32-bit key when init
// loads nameMap.
struct KeyName {
    U16 keysym;
    const char* name;
};

// A later row for the same keysym replaces an earlier one. The punctuation keys keep the
// table's own short names.
const KeyName keyNames[] = {
    {0xFF1B, "Escape"}, {0xFFBE, "F1"}, {0xFFBF, "F2"}, {0xFFC0, "F3"}, {0xFFC1, "F4"}, {0xFFC2, "F5"},
    {0xFFC3, "F6"}, {0xFFC4, "F7"}, {0xFFC5, "F8"}, {0xFFC6, "F9"}, {0xFFC7, "F10"}, {0xFFC8, "F11"},
    {0xFFC9, "F12"}, {0x60, "grave"}, {0x7E, "asciitilde"}, {0x31, "1"}, {0x21, "exclam"}, {0x32, "2"},
    {0x40, "at"}, {0x33, "3"}, {0x23, "numbersign"}, {0x34, "4"}, {0x24, "dollar"}, {0x35, "5"},
    {0x25, "percent"}, {0x36, "6"}, {0x5E, "asciicircum"}, {0x37, "7"}, {0x26, "ampersand"}, {0x38, "8"},
    {0x2A, "asterisk"}, {0x39, "9"}, {0x28, "parenleft"}, {0x30, "0"}, {0x29, "parenright"}, {0x2D, "minus"},
    {0x5F, "underscore"}, {0x3D, "equal"}, {0x2B, "plus"}, {0xFF08, "BackSpace"}, {0xFF09, "Tab"},
    {0xFE20, "ISO_Left_Tab"}, {0x71, "q"}, {0x51, "Q"}, {0x77, "w"}, {0x57, "W"}, {0x65, "e"}, {0x45, "E"},
    {0x72, "r"}, {0x52, "R"}, {0x74, "t"}, {0x54, "T"}, {0x79, "y"}, {0x59, "Y"}, {0x75, "u"}, {0x55, "U"},
    {0x69, "i"}, {0x49, "I"}, {0x6F, "o"}, {0x4F, "O"}, {0x70, "p"}, {0x50, "P"}, {0x5B, "bracketleft"},
    {0x7B, "braceleft"}, {0x5D, "bracketright"}, {0x7D, "braceright"}, {0x5C, "backslash"}, {0x7C, "bar"},
    {0xFFE5, "Caps_Lock"}, {0x61, "a"}, {0x41, "A"}, {0x73, "s"}, {0x53, "S"}, {0x64, "d"}, {0x44, "D"},
    {0x66, "f"}, {0x46, "F"}, {0x67, "g"}, {0x47, "G"}, {0x68, "h"}, {0x48, "H"}, {0x6A, "j"}, {0x4A, "J"},
    {0x6B, "k"}, {0x4B, "K"}, {0x6C, "l"}, {0x4C, "L"}, {0x3B, "semicolon"}, {0x3A, "colon"},
    {0x27, "apostrophe"}, {0x22, "quotedbl"}, {0xFF0D, "Return"}, {0xFFE1, "Shift_L"}, {0x7A, "z"},
    {0x5A, "Z"}, {0x78, "x"}, {0x58, "X"}, {0x63, "c"}, {0x43, "C"}, {0x76, "v"}, {0x56, "V"}, {0x62, "b"},
    {0x42, "B"}, {0x6E, "n"}, {0x4E, "N"}, {0x6D, "m"}, {0x4D, "M"}, {0x2C, ","}, {0x3C, "<"}, {0x2E, "."},
    {0x3E, ">"}, {0x2F, "/"}, {0x3F, "?"}, {0xFFE2, "Shift_R"}, {0xFFE3, "Control_L"}, {0xFFEB, "Super_L"},
    {0xFFE9, "Alt_L"}, {0x20, "space"}, {0xFFEA, "Alt_R"}, {0xFFEC, "Super_R"}, {0xFFE4, "Control_R"},
    {0xFF61, "Print"}, {0xFF14, "Scroll_Lock"}, {0xFF13, "Pause"}, {0xFF63, "Insert"}, {0xFF50, "Home"},
    {0xFF55, "Prior"}, {0xFFFF, "Delete"}, {0xFF57, "End"}, {0xFF56, "Next"}, {0xFF52, "Up"},
    {0xFF51, "Left"}, {0xFF53, "Right"}, {0xFF54, "Down"}, {0xFF7F, "Num_Lock"}, {0xFFAF, "KP_Divide"},
    {0xFFAA, "KP_Multiply"}, {0xFFAD, "KP_Subtract"}, {0xFFAB, "KP_Add"}, {0xFF8D, "KP_Enter"},
    {0xFF95, "KP_Home"}, {0xFFB7, "KP_7"}, {0xFF97, "KP_Up"}, {0xFFB8, "KP_8"}, {0xFF9A, "KP_Prior"},
    {0xFFB9, "KP_9"}, {0xFF96, "KP_Left"}, {0xFFB4, "KP_4"}, {0xFFB5, "KP_5"}, {0xFF98, "KP_Right"},
    {0xFFB6, "KP_6"}, {0xFF9C, "KP_End"}, {0xFFB1, "KP_1"}, {0xFF99, "KP_Down"}, {0xFFB2, "KP_2"},
    {0xFF9B, "KP_Next"}, {0xFFB3, "KP_3"}, {0xFF9E, "KP_Insert"}, {0xFFB0, "KP_0"}, {0xFF9F, "KP_Delete"},
    {0xFFAE, "KP_Decimal"},
};

// The lookup maps, empty until init runs; before that every lookup answers 0 or null. They have no
// lock, so init must be finished before other threads look anything up. The three KeyInfo maps
// point into usKeyBoard, which lives as long as the program, so nothing is owned or freed.
BHashTable<U32, const KeyInfo*> keycodeMap;
BHashTable<U32, const KeyInfo*> keysymMap;
BHashTable<U32, const KeyInfo*> scancodeMap;
BHashTable<U32, const char*> nameMap;
// The lowest and highest keycode in the table, worked out by init. Both are 0 before it has run.
U16 minKeyCode = 0;
U16 maxKeyCode = 0;
// Shift_L, Caps_Lock, Control_L, Alt_L, Num_Lock, Scroll_Lock, none, none.
const U8 modifiers[8] = {50, 66, 37, 64, 77, 78, 0, 0};

// Gives the table row for a key, or null when the map has none. The callers turn null into 0,
// their answer for an unknown key.
const KeyInfo* find(BHashTable<U32, const KeyInfo*>& map, U32 key) {
    auto* slot = map.get_slot(key);
    return slot ? slot->value : nullptr;
}

}  // namespace

// Builds every map from the two tables and must run before the lookups. It clears them first, so
// running it again gives the same result.
void XKeyboard::init() {
    keycodeMap.clear();
    keysymMap.clear();
    scancodeMap.clear();
    nameMap.clear();
    // Starts at the top of the range so that the first real keycode lowers it. With this table the
    // bounds end as 9 and 134.
    minKeyCode = 0xFFFF;
    maxKeyCode = 0;
    for (const KeyInfo& key : usKeyBoard) {
        // Keycode 0 means no key to the lookups, so it must not pull the minimum down to 0.
        if (key.keycode) {
            minKeyCode = key.keycode < minKeyCode ? key.keycode : minKeyCode;
            maxKeyCode = key.keycode > maxKeyCode ? key.keycode : maxKeyCode;
        }
        // The address of the table row itself is stored, so the loop variable has to stay a
        // reference; the address of a copy would dangle after its pass.
        keycodeMap.set(key.keycode, &key);
        scancodeMap.set(key.scancode, &key);
        // Keysym 0 is no key: the keypad's middle key has none on its plain level.
        for (U32 keysym : {U32{key.keysym}, U32{key.shiftedKeysym}, U32{key.numLockKeysym}}) {
            if (keysym) {
                keysymMap.set(keysym, &key);
            }
        }
    }
    for (const KeyName& entry : keyNames) {
        // The stored names are string literals, so the pointers getKeysymName hands out stay valid
        // and must not be freed.
        nameMap.set(entry.keysym, entry.name);
    }
}

// Host input arrives here through the routing's keycodeOfScancode. Scancode 20 finds the q row and
// gives keycode 24; a scancode outside the table gives 0.
U32 XKeyboard::sdl2x11(U32 scancode) {
    const KeyInfo* key = find(scancodeMap, scancode);
    return key ? key->keycode : 0;
}

// Picks one level of a key's row. Keycode 24 gives 0x71 at index 0 and 0x51 at index 1. An unknown
// keycode, or an index not listed below, gives 0, which is no keysym.
U32 XKeyboard::keycodeToKeysym(U32 keycode, U32 index) {
    const KeyInfo* key = find(keycodeMap, keycode);
    if (!key) {
        return 0;
    }
    switch (index) {
    case 0:
        return key->keysym;
    // Index 2 answers the same as index 1.
    case 1:
    case 2:
        return key->shiftedKeysym;
    // Only keypad rows have a keysym here: keycode 79 gives 0xFFB7 at this index but 0xFF95 at
    // index 0. For other rows the result is 0.
    case 5:
        return key->numLockKeysym;
    default:
        return 0;
    }
}

// The reverse of keycodeToKeysym, without the level: 0x51 gives keycode 24 just as 0x71 does, so a
// caller that needs the level must find it separately.
U32 XKeyboard::keysymToKeycode(U32 keysym) {
    // Keysym 0 is turned away before the lookup, matching init, which never enters it in the map.
    const KeyInfo* key = keysym ? find(keysymMap, keysym) : nullptr;
    return key ? key->keycode : 0;
}

// Null for a keysym without a row in the name table, so the result must be tested before use as a
// string.
const char* XKeyboard::getKeysymName(U32 keysym) {
    auto* slot = nameMap.get_slot(keysym);
    return slot ? slot->value : nullptr;
}

// The range is not dense: keycodes inside it, such as 92, may have no row, and keycodeToKeysym
// then gives 0 for them.
void XKeyboard::getMinMaxKeycodes(U32& min, U32& max) {
    min = minKeyCode;
    max = maxKeyCode;
}

// Eight bytes, one keycode for each modifier in order, with 0 where a modifier has no key. The
// array is static and shared, so callers only read it.
const U8* XKeyboard::getModifiers() {
    return modifiers;
}

// Turns a keysym and modifier state into text. The keysym is replaced by that of the chosen level,
// and the result is the number of bytes. For example, 0x71 with state 0x2 becomes 0x51 with the
// text Q and returns 1.
U32 XKeyboard::translate(U32& keysym, U32 state, U8* buffer, U32 length) {
    const KeyInfo* key = keysym ? find(keysymMap, keysym) : nullptr;
    // An unknown keysym gives no text and is left unchanged.
    if (!key) {
        return 0;
    }
    const char* text;
    U32 chosen;
    // Tested first, so on a keypad row this bit wins over 0x2. 0xFF95 with state 0x10 becomes
    // 0xFFB7 with the text 7. Rows without NumLock text, such as letters, fall through to the
    // other levels.
    if ((state & 0x10) && key->numLockText) {
        text = key->numLockText;
        chosen = key->numLockKeysym;
    } else if ((state & 0x2) || keysym == key->shiftedKeysym) {
        // A keysym that is already the shifted one stays so without any state bit: 0x51 with state
        // 0 still gives Q. Keys with the same keysym on both levels, such as Return, also come
        // through here.
        text = key->shiftedText;
        chosen = key->shiftedKeysym;
    } else {
        text = key->text;
        chosen = key->keysym;
    }
    // Written before the test for text, so a key that types nothing still reports its level:
    // 0xFF09 with state 0x2 becomes 0xFE20 and returns 0.
    keysym = chosen;
    if (!text) {
        return 0;
    }
    U32 n = static_cast<U32>(std::strlen(text));
    // With length 0 the buffer is not touched and may be null; the return is then the size the
    // text needs.
    if (length) {
        // Cut to the space given. No terminating zero is written, so the caller must go by the
        // returned count.
        n = n < length ? n : length;
        std::memcpy(buffer, text, n);
    }
    return n;
}
