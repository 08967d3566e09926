// STAND-INS for the gate handlers not built yet: each ends the emulator naming its call. Their
// owner replaces a definition (and removes it from this file) when the handler lands.

#include "util/log.h"
#include "x11/x11calls.h"

namespace {

// Gives the gate table something to link against for calls whose handlers do no work yet. The
// definitions that follow share one shape: the guest's CPU is left unnamed because no argument is
// read and no result is set, and the call's own name goes to this helper as a literal. The helper
// formats it into a panic, so control does not come back to the gate or the guest. The table
// classes these calls as Implemented, so nothing there tells them from working handlers; the
// difference shows when a guest makes the call.
[[noreturn]] void notBuiltYet(const char* name) {
    // The function is declared noreturn, so this panic must not come back: returning from here
    // would be undefined behaviour. The name goes through %s and must be a terminated string.
    kpanic_fmt("%s is not built yet", name);
}

}  // namespace

// Selection, text-property and window-manager calls.
void x11_MbTextListToTextProperty(CPU*) {
    notBuiltYet("x11_MbTextListToTextProperty");
}

void x11_SetTextProperty(CPU*) {
    notBuiltYet("x11_SetTextProperty");
}

void x11_SetSelectionOwner(CPU*) {
    notBuiltYet("x11_SetSelectionOwner");
}

void x11_GetSelectionOwner(CPU*) {
    notBuiltYet("x11_GetSelectionOwner");
}

void x11_ConvertSelection(CPU*) {
    notBuiltYet("x11_ConvertSelection");
}

void x11_AllocWMHints(CPU*) {
    notBuiltYet("x11_AllocWMHints");
}

void x11_AllocClassHint(CPU*) {
    notBuiltYet("x11_AllocClassHint");
}

void x11_SetClassHint(CPU*) {
    notBuiltYet("x11_SetClassHint");
}

void x11_SetWMName(CPU*) {
    notBuiltYet("x11_SetWMName");
}

void x11_SetWMIconName(CPU*) {
    notBuiltYet("x11_SetWMIconName");
}

void x11_SetWMNormalHints(CPU*) {
    notBuiltYet("x11_SetWMNormalHints");
}

void x11_SetWMProperties(CPU*) {
    notBuiltYet("x11_SetWMProperties");
}

void x11_AllocSizeHints(CPU*) {
    notBuiltYet("x11_AllocSizeHints");
}

void x11_CreateFontSet(CPU*) {
    notBuiltYet("x11_CreateFontSet");
}

void x11_SetWMHints(CPU*) {
    notBuiltYet("x11_SetWMHints");
}

void x11_GetWMNormalHints(CPU*) {
    notBuiltYet("x11_GetWMNormalHints");
}

void x11_GetWMHints(CPU*) {
    notBuiltYet("x11_GetWMHints");
}

// Drawing calls.
// Colormap and cursor calls.
void x11_CreateColorMap(CPU*) {
    // This is slot 54 of the gate. Its counterpart x11_FreeColorMap in slot 55 is classed
    // NoOperation and does not come through here.
    notBuiltYet("x11_CreateColorMap");
}

void x11_FreeColors(CPU*) {
    notBuiltYet("x11_FreeColors");
}

void x11_QueryColors(CPU*) {
    notBuiltYet("x11_QueryColors");
}

void x11_AllocColor(CPU*) {
    notBuiltYet("x11_AllocColor");
}

void x11_AllocColorCells(CPU*) {
    notBuiltYet("x11_AllocColorCells");
}

void x11_CreatePixmapCursor(CPU*) {
    notBuiltYet("x11_CreatePixmapCursor");
}

void x11_CreateFontCursor(CPU*) {
    notBuiltYet("x11_CreateFontCursor");
}

void x11_DefineCursor(CPU*) {
    // Slot 76. The neighbouring x11_FreeCursor in slot 77 only logs a warning, so a guest may
    // release a cursor but ends here when it sets one.
    notBuiltYet("x11_DefineCursor");
}

void x11_QueryColor(CPU*) {
    notBuiltYet("x11_QueryColor");
}

void x11_StoreColor(CPU*) {
    notBuiltYet("x11_StoreColor");
}

void x11_CursorImageCreate(CPU*) {
    notBuiltYet("x11_CursorImageCreate");
}

void x11_CursorImageDestroy(CPU*) {
    notBuiltYet("x11_CursorImageDestroy");
}

void x11_CursorImagesCreate(CPU*) {
    notBuiltYet("x11_CursorImagesCreate");
}

void x11_CursorImagesDestroy(CPU*) {
    notBuiltYet("x11_CursorImagesDestroy");
}

void x11_CursorImagesLoadCursor(CPU*) {
    // Slot 202, the plural form. The singular x11_CursorImageLoadCursor in slot 199 is Fatal in
    // the table itself and has no function to define.
    notBuiltYet("x11_CursorImagesLoadCursor");
}

void x11_CursorLibraryLoadCursor(CPU*) {
    notBuiltYet("x11_CursorLibraryLoadCursor");
}

// Keyboard, pointer and focus calls.
void x11_SetInputFocus(CPU*) {
    notBuiltYet("x11_SetInputFocus");
}

void x11_GetInputFocus(CPU*) {
    notBuiltYet("x11_GetInputFocus");
}

void x11_GrabPointer(CPU*) {
    notBuiltYet("x11_GrabPointer");
}

void x11_UngrabPointer(CPU*) {
    notBuiltYet("x11_UngrabPointer");
}

void x11_WarpPointer(CPU*) {
    notBuiltYet("x11_WarpPointer");
}

void x11_QueryPointer(CPU*) {
    // Xlib's pointer query answers through output pointers. Stopping here keeps the guest from
    // going on with variables that were never filled.
    notBuiltYet("x11_QueryPointer");
}

void x11_LookupString(CPU*) {
    notBuiltYet("x11_LookupString");
}

void x11_KeysymToString(CPU*) {
    notBuiltYet("x11_KeysymToString");
}

void x11_KbTranslateKeysym(CPU*) {
    notBuiltYet("x11_KbTranslateKeysym");
}

void x11_LookupKeysym(CPU*) {
    notBuiltYet("x11_LookupKeysym");
}

void x11_GetKeyboardMapping(CPU*) {
    notBuiltYet("x11_GetKeyboardMapping");
}

void x11_FreeModifierMap(CPU*) {
    // Slot 41. Release calls stop as well, unlike x11_FreeFontSet, which the table lets pass as
    // NoOperation.
    notBuiltYet("x11_FreeModifierMap");
}

void x11_KbKeycodeToKeysym(CPU*) {
    notBuiltYet("x11_KbKeycodeToKeysym");
}

void x11_DisplayKeycodes(CPU*) {
    notBuiltYet("x11_DisplayKeycodes");
}

void x11_GetModifierMapping(CPU*) {
    notBuiltYet("x11_GetModifierMapping");
}

void x11_KeysymToKeycode(CPU*) {
    notBuiltYet("x11_KeysymToKeycode");
}

// Screen-configuration and input-extension calls.
void x11_XineramaQueryScreens(CPU*) {
    notBuiltYet("x11_XineramaQueryScreens");
}

void x11_XRRConfigCurrentConfiguration(CPU*) {
    notBuiltYet("x11_XRRConfigCurrentConfiguration");
}

void x11_XRRConfigCurrentRate(CPU*) {
    notBuiltYet("x11_XRRConfigCurrentRate");
}

void x11_XRRGetScreenInfo(CPU*) {
    notBuiltYet("x11_XRRGetScreenInfo");
}

void x11_XRRQueryExtension(CPU*) {
    notBuiltYet("x11_XRRQueryExtension");
}

void x11_XRRQueryVersion(CPU*) {
    notBuiltYet("x11_XRRQueryVersion");
}

void x11_XRRRates(CPU*) {
    notBuiltYet("x11_XRRRates");
}

void x11_XRRSetScreenConfigAndRate(CPU*) {
    // Slot 168 stops here, while x11_XRRSetScreenConfig in slot 167 is ReturnsZero and lets the
    // guest carry on.
    notBuiltYet("x11_XRRSetScreenConfigAndRate");
}

void x11_XRRSizes(CPU*) {
    notBuiltYet("x11_XRRSizes");
}

void x11_XIGetClientPointer(CPU*) {
    notBuiltYet("x11_XIGetClientPointer");
}

void x11_XIFreeDeviceInfo(CPU*) {
    notBuiltYet("x11_XIFreeDeviceInfo");
}

void x11_XIQueryDevice(CPU*) {
    notBuiltYet("x11_XIQueryDevice");
}

void x11_XIQueryVersion(CPU*) {
    notBuiltYet("x11_XIQueryVersion");
}

void x11_XISelectEvents(CPU*) {
    notBuiltYet("x11_XISelectEvents");
}

void x11_GetEventData(CPU*) {
    notBuiltYet("x11_GetEventData");
}

void x11_FreeEventData(CPU*) {
    // Slot 196, paired with x11_GetEventData in slot 195; both are Implemented rows, so either one
    // ends the run here.
    notBuiltYet("x11_FreeEventData");
}
