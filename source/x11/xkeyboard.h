#ifndef ZEMBREL_X11_XKEYBOARD_H
#define ZEMBREL_X11_XKEYBOARD_H

#include "util/types.h"

// One row of the keyboard table.
struct KeyInfo {
    U16 keycode;        // X keycode
    U16 scancode;       // SDL scancode
    U16 keysym;
    U16 shiftedKeysym;
    U16 numLockKeysym;  // 0 when the key has none
    const char* text;   // what the key types; null for none
    const char* shiftedText;
    const char* numLockText;
};

// The server's one keyboard: a fixed US layout and the maps derived from it. Tables are
// process-wide statics built once by init, before any guest thread runs, and read-only after.
class XKeyboard {
public:
    XKeyboard() = delete;

    static void init();
    // The X keycode of an SDL scancode, 0 when none.
    static U32 sdl2x11(U32 scancode);
    // Index 0 the keysym, 1 and 2 the shifted keysym, 5 the NumLock keysym, others 0.
    static U32 keycodeToKeysym(U32 keycode, U32 index);
    // 0 when no key carries the keysym.
    static U32 keysymToKeycode(U32 keysym);
    // The keysym's name, null when it has none.
    static const char* getKeysymName(U32 keysym);
    static void getMinMaxKeycodes(U32& min, U32& max);
    // One keycode per modifier: Shift, Lock, Control, Mod1 .. Mod5.
    static const U8* getModifiers();
    // The text a keysym types under the modifier state (0x2 Lock, 0x10 NumLock): copies at most
    // length bytes (all when length is 0: then nothing is copied) without a NUL, replaces
    // keysym by the chosen column's and returns the text's length.
    static U32 translate(U32& keysym, U32 state, U8* buffer, U32 length);

    static const KeyInfo usKeyBoard[];
    static const U32 usKeyBoardSize;
};

#endif
