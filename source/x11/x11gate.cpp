// The INT 0x9B gate: the table of 208 calls with every slot's class, its initialisation and the
// dispatch.

#include "x11/x11gate.h"

#include <utility>

#include "emulation/cpu/common/cpukernel.h"
#include "kernel/ksystem.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/xkeyboard.h"
#include "x11/xserver.h"

// Turns a call number from the guest into a handler call. The constant slot table is the source:
// x11_init walks it once, picks a function for each slot from its class, and stores the results in
// this array. After that callX11 only checks the number, fetches the pointer and calls it;
// handlers take their arguments from the CPU and leave their result there. The same initialisation
// hooks the gate and the server's exit and shutdown steps into the kernel, so it has to run before
// any guest code makes a call. The array is filled with null until then.
X11Handler int9BCallback[X11_CALL_COUNT] = {};
// Stays 0 until x11_init, so before that callX11 turns away every number, 0 included. Afterwards
// it is X11_CALL_COUNT and the valid numbers are 0 to 207.
U32 int9BCallbackSize = 0;

namespace {

// Every slot in call-number order: the handler's name, its class and, for the implemented
// class, the handler. Slots 28 and 154 share one handler.
constexpr X11Slot slots[X11_CALL_COUNT] = {
    /*   0 */ {"x11_OpenDisplay", X11SlotClass::Implemented, x11_OpenDisplay},
    /*   1 */ {"x11_CloseDisplay", X11SlotClass::Implemented, x11_CloseDisplay},
    /*   2 */ {"x11_GrabServer", X11SlotClass::Implemented, x11_GrabServer},
    /*   3 */ {"x11_UnGrabServer", X11SlotClass::Implemented, x11_UnGrabServer},
    /*   4 */ {"x11_InitThread", X11SlotClass::ReturnsOne, nullptr},
    /*   5 */ {"x11_ClearArea", X11SlotClass::Fatal, nullptr},
    /*   6 */ {"x11_Sync", X11SlotClass::ReturnsZero, nullptr},
    /*   7 */ {"x11_CreateWindow", X11SlotClass::Implemented, x11_CreateWindow},
    /*   8 */ {"x11_TranslateCoordinates", X11SlotClass::Implemented, x11_TranslateCoordinates},
    /*   9 */ {"x11_DestroyWindow", X11SlotClass::Implemented, x11_DestroyWindow},
    /*  10 */ {"x11_ReparentWindow", X11SlotClass::Implemented, x11_ReparentWindow},
    /*  11 */ {"x11_QueryTree", X11SlotClass::Fatal, nullptr},
    /*  12 */ {"x11_ChangeWindowAttributes", X11SlotClass::Implemented, x11_ChangeWindowAttributes},
    /*  13 */ {"x11_ConfigureWindow", X11SlotClass::Implemented, x11_ConfigureWindow},
    /*  14 */ {"x11_SetInputFocus", X11SlotClass::Implemented, x11_SetInputFocus},
    /*  15 */ {"x11_SelectInput", X11SlotClass::Implemented, x11_SelectInput},
    /*  16 */ {"x11_FindContext", X11SlotClass::Implemented, x11_FindContext},
    /*  17 */ {"x11_SaveContext", X11SlotClass::Implemented, x11_SaveContext},
    /*  18 */ {"x11_DeleteContext", X11SlotClass::Implemented, x11_DeleteContext},
    /*  19 */ {"x11_GetInputFocus", X11SlotClass::Implemented, x11_GetInputFocus},
    /*  20 */ {"x11_FreeFont", X11SlotClass::Fatal, nullptr},
    /*  21 */ {"x11_MoveResizeWindow", X11SlotClass::Implemented, x11_MoveResizeWindow},
    /*  22 */ {"x11_MapWindow", X11SlotClass::Implemented, x11_MapWindow},
    /*  23 */ {"x11_UnmapWindow", X11SlotClass::Implemented, x11_UnmapWindow},
    /*  24 */ {"x11_GrabPointer", X11SlotClass::Implemented, x11_GrabPointer},
    /*  25 */ {"x11_UngrabPointer", X11SlotClass::Implemented, x11_UngrabPointer},
    /*  26 */ {"x11_WarpPointer", X11SlotClass::Implemented, x11_WarpPointer},
    /*  27 */ {"x11_QueryPointer", X11SlotClass::Implemented, x11_QueryPointer},
    /*  28 */ {"x11_MbTextListToTextProperty", X11SlotClass::Implemented, x11_MbTextListToTextProperty},
    /*  29 */ {"x11_SetTextProperty", X11SlotClass::Implemented, x11_SetTextProperty},
    /*  30 */ {"x11_SetSelectionOwner", X11SlotClass::Implemented, x11_SetSelectionOwner},
    /*  31 */ {"x11_GetSelectionOwner", X11SlotClass::Implemented, x11_GetSelectionOwner},
    /*  32 */ {"x11_GetEvent", X11SlotClass::Implemented, x11_GetEvent},
    /*  33 */ {"x11_SendEvent", X11SlotClass::Implemented, x11_SendEvent},
    /*  34 */ {"x11_FilterEvent", X11SlotClass::ReturnsZero, nullptr},
    /*  35 */ {"x11_LookupString", X11SlotClass::Implemented, x11_LookupString},
    /*  36 */ {"x11_MbLookupString", X11SlotClass::Fatal, nullptr},
    /*  37 */ {"x11_KeysymToString", X11SlotClass::Implemented, x11_KeysymToString},
    /*  38 */ {"x11_KbTranslateKeysym", X11SlotClass::Implemented, x11_KbTranslateKeysym},
    /*  39 */ {"x11_LookupKeysym", X11SlotClass::Implemented, x11_LookupKeysym},
    /*  40 */ {"x11_GetKeyboardMapping", X11SlotClass::Implemented, x11_GetKeyboardMapping},
    /*  41 */ {"x11_FreeModifierMap", X11SlotClass::Implemented, x11_FreeModifierMap},
    /*  42 */ {"x11_KbKeycodeToKeysym", X11SlotClass::Implemented, x11_KbKeycodeToKeysym},
    /*  43 */ {"x11_DisplayKeycodes", X11SlotClass::Implemented, x11_DisplayKeycodes},
    /*  44 */ {"x11_GetModifierMapping", X11SlotClass::Implemented, x11_GetModifierMapping},
    /*  45 */ {"x11_RefreshKeyboardMapping", X11SlotClass::Fatal, nullptr},
    /*  46 */ {"x11_Bell", X11SlotClass::ReturnsZero, nullptr},
    /*  47 */ {"x11_GetWindowProperty", X11SlotClass::Implemented, x11_GetWindowProperty},
    /*  48 */ {"x11_DeleteProperty", X11SlotClass::Implemented, x11_DeleteProperty},
    /*  49 */ {"x11_ConvertSelection", X11SlotClass::Implemented, x11_ConvertSelection},
    /*  50 */ {"x11_CheckTypedWindowEvent", X11SlotClass::Implemented, x11_CheckTypedWindowEvent},
    /*  51 */ {"x11_GetGeometry", X11SlotClass::Fatal, nullptr},
    /*  52 */ {"x11_InternAtoms", X11SlotClass::Implemented, x11_InternAtoms},
    /*  53 */ {"x11_GetAtomNames", X11SlotClass::Implemented, x11_GetAtomNames},
    /*  54 */ {"x11_CreateColorMap", X11SlotClass::Implemented, x11_CreateColorMap},
    /*  55 */ {"x11_FreeColorMap", X11SlotClass::NoOperation, nullptr},
    /*  56 */ {"x11_FreeColors", X11SlotClass::Implemented, x11_FreeColors},
    /*  57 */ {"x11_QueryColors", X11SlotClass::Implemented, x11_QueryColors},
    /*  58 */ {"x11_AllocColor", X11SlotClass::Implemented, x11_AllocColor},
    /*  59 */ {"x11_AllocColorCells", X11SlotClass::Implemented, x11_AllocColorCells},
    /*  60 */ {"x11_GetVisualInfo", X11SlotClass::Implemented, x11_GetVisualInfo},
    /*  61 */ {"x11_ListPixelFormats", X11SlotClass::Implemented, x11_ListPixelFormats},
    /*  62 */ {"x11_LockDisplay", X11SlotClass::Implemented, x11_LockDisplay},
    /*  63 */ {"x11_UnlockDisplay", X11SlotClass::Implemented, x11_UnlockDisplay},
    /*  64 */ {"x11_CopyArea", X11SlotClass::Implemented, x11_CopyArea},
    /*  65 */ {nullptr, X11SlotClass::Empty, nullptr},
    /*  66 */ {"x11_GetImage", X11SlotClass::Implemented, x11_GetImage},
    /*  67 */ {"x11_PutImage", X11SlotClass::Implemented, x11_PutImage},
    /*  68 */ {"x11_DestroyImage", X11SlotClass::Implemented, x11_DestroyImage},
    /*  69 */ {"x11_GetPixel", X11SlotClass::Fatal, nullptr},
    /*  70 */ {"x11_PutPixel", X11SlotClass::NoOperation, nullptr},
    /*  71 */ {"x11_CreatePixmap", X11SlotClass::Implemented, x11_CreatePixmap},
    /*  72 */ {"x11_CreateBitmapFromData", X11SlotClass::Implemented, x11_CreateBitmapFromData},
    /*  73 */ {"x11_FreePixmap", X11SlotClass::Implemented, x11_FreePixmap},
    /*  74 */ {"x11_CreatePixmapCursor", X11SlotClass::Implemented, x11_CreatePixmapCursor},
    /*  75 */ {"x11_CreateFontCursor", X11SlotClass::Implemented, x11_CreateFontCursor},
    /*  76 */ {"x11_DefineCursor", X11SlotClass::Implemented, x11_DefineCursor},
    /*  77 */ {"x11_FreeCursor", X11SlotClass::WarningOnly, nullptr},
    /*  78 */ {"x11_SetFunction", X11SlotClass::Implemented, x11_SetFunction},
    /*  79 */ {"x11_SetBackground", X11SlotClass::Implemented, x11_SetBackground},
    /*  80 */ {"x11_SetForeground", X11SlotClass::Implemented, x11_SetForeground},
    /*  81 */ {"x11_CopyPlane", X11SlotClass::Fatal, nullptr},
    /*  82 */ {"x11_CreateGC", X11SlotClass::Implemented, x11_CreateGC},
    /*  83 */ {"x11_SetDashes", X11SlotClass::Fatal, nullptr},
    /*  84 */ {"x11_DrawLine", X11SlotClass::Implemented, x11_DrawLine},
    /*  85 */ {"x11_DrawLines", X11SlotClass::NoOperation, nullptr},
    /*  86 */ {"x11_SetArcMode", X11SlotClass::Fatal, nullptr},
    /*  87 */ {"x11_FillArc", X11SlotClass::Fatal, nullptr},
    /*  88 */ {"x11_DrawArc", X11SlotClass::Fatal, nullptr},
    /*  89 */ {"x11_DrawRectangle", X11SlotClass::Implemented, x11_DrawRectangle},
    /*  90 */ {"x11_FillRectangle", X11SlotClass::Implemented, x11_FillRectangle},
    /*  91 */ {"x11_FillRectangles", X11SlotClass::Fatal, nullptr},
    /*  92 */ {"x11_DrawPoint", X11SlotClass::Fatal, nullptr},
    /*  93 */ {"x11_FillPolygon", X11SlotClass::Fatal, nullptr},
    /*  94 */ {"x11_ChangeGC", X11SlotClass::Implemented, x11_ChangeGC},
    /*  95 */ {"x11_FreeGC", X11SlotClass::Implemented, x11_FreeGC},
    /*  96 */ {"x11_SetSubwindowMode", X11SlotClass::Implemented, x11_SetSubwindowMode},
    /*  97 */ {"x11_SetGraphicsExposures", X11SlotClass::Implemented, x11_SetGraphicsExposures},
    /*  98 */ {"x11_SetFillStyle", X11SlotClass::Fatal, nullptr},
    /*  99 */ {"x11_Free", X11SlotClass::Implemented, x11_Free},
    /* 100 */ {"x11_SetClipMask", X11SlotClass::Implemented, x11_SetClipMask},
    /* 101 */ {"x11_SetClipRectangles", X11SlotClass::Implemented, x11_SetClipRectangles},
    /* 102 */ {"x11_SetTransientForHint", X11SlotClass::Implemented, x11_SetTransientForHint},
    /* 103 */ {"x11_AllocWMHints", X11SlotClass::Implemented, x11_AllocWMHints},
    /* 104 */ {"x11_AllocClassHint", X11SlotClass::Implemented, x11_AllocClassHint},
    /* 105 */ {"x11_SetClassHint", X11SlotClass::Implemented, x11_SetClassHint},
    /* 106 */ {"x11_SetWMName", X11SlotClass::Implemented, x11_SetWMName},
    /* 107 */ {"x11_SetWMIconName", X11SlotClass::Implemented, x11_SetWMIconName},
    /* 108 */ {"x11_SetWMNormalHints", X11SlotClass::Implemented, x11_SetWMNormalHints},
    /* 109 */ {"x11_SetWMProperties", X11SlotClass::Implemented, x11_SetWMProperties},
    /* 110 */ {"x11_ReconfigureWMWindow", X11SlotClass::Implemented, x11_ReconfigureWMWindow},
    /* 111 */ {"x11_VaCreateNestedList", X11SlotClass::Fatal, nullptr},
    /* 112 */ {"x11_UnsetICFocus", X11SlotClass::Fatal, nullptr},
    /* 113 */ {"x11_SetICFocus", X11SlotClass::Fatal, nullptr},
    /* 114 */ {"x11_DestroyIC", X11SlotClass::Fatal, nullptr},
    /* 115 */ {"x11_SetICValues", X11SlotClass::Fatal, nullptr},
    /* 116 */ {"x11_MbResetIC", X11SlotClass::Fatal, nullptr},
    /* 117 */ {"x11_SetLocaleModifiers", X11SlotClass::ReturnsOne, nullptr},
    /* 118 */ {"x11_OpenIM", X11SlotClass::ReturnsZero, nullptr},
    /* 119 */ {"x11_CloseIM", X11SlotClass::Fatal, nullptr},
    /* 120 */ {"x11_SetIMValues", X11SlotClass::Fatal, nullptr},
    /* 121 */ {"x11_GetIMValues", X11SlotClass::Fatal, nullptr},
    /* 122 */ {"x11_DisplayOfIM", X11SlotClass::Fatal, nullptr},
    /* 123 */ {"x11_UnregisterIMInstantiateCallback", X11SlotClass::Fatal, nullptr},
    /* 124 */ {"x11_RegisterIMInstantiateCallback", X11SlotClass::ReturnsZero, nullptr},
    /* 125 */ {"x11_FreeStringList", X11SlotClass::Fatal, nullptr},
    /* 126 */ {"x11_AllocSizeHints", X11SlotClass::Implemented, x11_AllocSizeHints},
    /* 127 */ {"x11_ChangeProperty", X11SlotClass::Implemented, x11_ChangeProperty},
    /* 128 */ {"x11_CreateFontSet", X11SlotClass::Implemented, x11_CreateFontSet},
    /* 129 */ {"x11_FreeFontSet", X11SlotClass::NoOperation, nullptr},
    /* 130 */ {"x11_CreateIC", X11SlotClass::Fatal, nullptr},
    /* 131 */ {"x11_CreateImage", X11SlotClass::Implemented, x11_CreateImage},
    /* 132 */ {"x11_DisplayName", X11SlotClass::Fatal, nullptr},
    /* 133 */ {"x11_GetAtomName", X11SlotClass::Implemented, x11_GetAtomName},
    /* 134 */ {"x11_GetDefault", X11SlotClass::Fatal, nullptr},
    /* 135 */ {"x11_GetWindowAttributes", X11SlotClass::Fatal, nullptr},
    /* 136 */ {"x11_IconifyWindow", X11SlotClass::NoOperation, nullptr},
    /* 137 */ {"x11_InternAtom", X11SlotClass::Fatal, nullptr},
    /* 138 */ {"x11_KeysymToKeycode", X11SlotClass::Implemented, x11_KeysymToKeycode},
    /* 139 */ {"x11_LocaleOfIM", X11SlotClass::Fatal, nullptr},
    /* 140 */ {"x11_MatchVisualInfo", X11SlotClass::Fatal, nullptr},
    /* 141 */ {"x11_QueryColor", X11SlotClass::Implemented, x11_QueryColor},
    /* 142 */ {"x11_QueryExtension", X11SlotClass::Implemented, x11_QueryExtension},
    /* 143 */ {"x11_SetWMHints", X11SlotClass::Implemented, x11_SetWMHints},
    /* 144 */ {"x11_ShapeCombineMask", X11SlotClass::Fatal, nullptr},
    /* 145 */ {"x11_ShapeCombineRectangles", X11SlotClass::Fatal, nullptr},
    /* 146 */ {"x11_ShapeOffsetShape", X11SlotClass::Fatal, nullptr},
    /* 147 */ {"x11_ShmAttach", X11SlotClass::Fatal, nullptr},
    /* 148 */ {"x11_ShmCreateImage", X11SlotClass::Fatal, nullptr},
    /* 149 */ {"x11_ShmDetach", X11SlotClass::Fatal, nullptr},
    /* 150 */ {"x11_ShmPutImage", X11SlotClass::Fatal, nullptr},
    /* 151 */ {"x11_StoreColor", X11SlotClass::Implemented, x11_StoreColor},
    /* 152 */ {"x11_WindowEvent", X11SlotClass::Fatal, nullptr},
    /* 153 */ {"x11_WithDrawWindow", X11SlotClass::Implemented, x11_WithDrawWindow},
    /* 154 */ {"x11_MbTextListToTextProperty", X11SlotClass::Implemented, x11_MbTextListToTextProperty},
    /* 155 */ {"x11_RmUniqueQuark", X11SlotClass::Implemented, x11_RmUniqueQuark},
    /* 156 */ {"x11_LockEvents", X11SlotClass::Implemented, x11_LockEvents},
    /* 157 */ {"x11_UnlockEvents", X11SlotClass::Implemented, x11_UnlockEvents},
    /* 158 */ {"x11_RemoveEvent", X11SlotClass::Implemented, x11_RemoveEvent},
    /* 159 */ {"x11_XineramaQueryScreens", X11SlotClass::Implemented, x11_XineramaQueryScreens},
    /* 160 */ {"x11_XRRConfigCurrentConfiguration", X11SlotClass::Implemented, x11_XRRConfigCurrentConfiguration},
    /* 161 */ {"x11_XRRConfigCurrentRate", X11SlotClass::Implemented, x11_XRRConfigCurrentRate},
    /* 162 */ {"x11_XRRFreeScreenConfigInfo", X11SlotClass::NoOperation, nullptr},
    /* 163 */ {"x11_XRRGetScreenInfo", X11SlotClass::Implemented, x11_XRRGetScreenInfo},
    /* 164 */ {"x11_XRRQueryExtension", X11SlotClass::Implemented, x11_XRRQueryExtension},
    /* 165 */ {"x11_XRRQueryVersion", X11SlotClass::Implemented, x11_XRRQueryVersion},
    /* 166 */ {"x11_XRRRates", X11SlotClass::Implemented, x11_XRRRates},
    /* 167 */ {"x11_XRRSetScreenConfig", X11SlotClass::ReturnsZero, nullptr},
    /* 168 */ {"x11_XRRSetScreenConfigAndRate", X11SlotClass::Implemented, x11_XRRSetScreenConfigAndRate},
    /* 169 */ {"x11_XRRSizes", X11SlotClass::Implemented, x11_XRRSizes},
    /* 170 */ {"x11_XRRFreeCrtcInfo", X11SlotClass::Fatal, nullptr},
    /* 171 */ {"x11_XRRFreeOutputInfo", X11SlotClass::Fatal, nullptr},
    /* 172 */ {"x11_XRRFreeScreenResources", X11SlotClass::Fatal, nullptr},
    /* 173 */ {"x11_XRRGetCrtcInfo", X11SlotClass::Fatal, nullptr},
    /* 174 */ {"x11_XRRGetOutputInfo", X11SlotClass::Fatal, nullptr},
    /* 175 */ {"x11_XRRGetOutputProperty", X11SlotClass::Fatal, nullptr},
    /* 176 */ {"x11_XRRGetScreenResources", X11SlotClass::Fatal, nullptr},
    /* 177 */ {"x11_XRRGetScreenResourcesCurrent", X11SlotClass::Fatal, nullptr},
    /* 178 */ {"x11_XRRGetScreenSizeRange", X11SlotClass::Fatal, nullptr},
    /* 179 */ {"x11_XRRSetCrtcConfig", X11SlotClass::Fatal, nullptr},
    /* 180 */ {"x11_XRRSetScreenSize", X11SlotClass::Fatal, nullptr},
    /* 181 */ {"x11_XRRSelectInput", X11SlotClass::Fatal, nullptr},
    /* 182 */ {"x11_XRRGetOutputPrimary", X11SlotClass::Fatal, nullptr},
    /* 183 */ {"x11_XRRGetProviderResources", X11SlotClass::Fatal, nullptr},
    /* 184 */ {"x11_XRRFreeProviderResources", X11SlotClass::Fatal, nullptr},
    /* 185 */ {"x11_XRRGetProviderInfo", X11SlotClass::Fatal, nullptr},
    /* 186 */ {"x11_XRRFreeProviderInfo", X11SlotClass::Fatal, nullptr},
    /* 187 */ {"x11_Flush", X11SlotClass::Implemented, x11_Flush},
    /* 188 */ {"x11_SubImage", X11SlotClass::Fatal, nullptr},
    /* 189 */ {"x11_AddPixel", X11SlotClass::Fatal, nullptr},
    /* 190 */ {"x11_XIGetClientPointer", X11SlotClass::Implemented, x11_XIGetClientPointer},
    /* 191 */ {"x11_XIFreeDeviceInfo", X11SlotClass::Implemented, x11_XIFreeDeviceInfo},
    /* 192 */ {"x11_XIQueryDevice", X11SlotClass::Implemented, x11_XIQueryDevice},
    /* 193 */ {"x11_XIQueryVersion", X11SlotClass::Implemented, x11_XIQueryVersion},
    /* 194 */ {"x11_XISelectEvents", X11SlotClass::Implemented, x11_XISelectEvents},
    /* 195 */ {"x11_GetEventData", X11SlotClass::Implemented, x11_GetEventData},
    /* 196 */ {"x11_FreeEventData", X11SlotClass::Implemented, x11_FreeEventData},
    /* 197 */ {"x11_CursorImageCreate", X11SlotClass::Implemented, x11_CursorImageCreate},
    /* 198 */ {"x11_CursorImageDestroy", X11SlotClass::Implemented, x11_CursorImageDestroy},
    /* 199 */ {"x11_CursorImageLoadCursor", X11SlotClass::Fatal, nullptr},
    /* 200 */ {"x11_CursorImagesCreate", X11SlotClass::Implemented, x11_CursorImagesCreate},
    /* 201 */ {"x11_CursorImagesDestroy", X11SlotClass::Implemented, x11_CursorImagesDestroy},
    /* 202 */ {"x11_CursorImagesLoadCursor", X11SlotClass::Implemented, x11_CursorImagesLoadCursor},
    /* 203 */ {"x11_CursorLibraryLoadCursor", X11SlotClass::Implemented, x11_CursorLibraryLoadCursor},
    /* 204 */ {"x11_InstallColorMap", X11SlotClass::ReturnsZero, nullptr},
    /* 205 */ {"x11_PutBackEvent", X11SlotClass::Implemented, x11_PutBackEvent},
    /* 206 */ {"x11_GetWMNormalHints", X11SlotClass::Implemented, x11_GetWMNormalHints},
    /* 207 */ {"x11_GetWMHints", X11SlotClass::Implemented, x11_GetWMHints},
};

// The handlers of the classes without work of their own, one per slot so that each knows its
// slot's name.
template <U32 N>
void fatalSlot(CPU*) {
    // A handler receives only the CPU, not the call number, so the slot is fixed at compile time
    // through N. fatalSlot<5>, for example, panics with "x11_ClearArea", which shows in the log
    // which call the guest needed.
    kpanic(slots[N].name);
}

// The milder form of fatalSlot: it logs the slot's name and returns to the guest, leaving EAX as
// it was. Slot 77, x11_FreeCursor, is the one row of this class.
template <U32 N>
void warningSlot(CPU*) {
    kwarn(slots[N].name);
}

void returnsZero(CPU* cpu) {
    // What 0 means depends on the call. For x11_FilterEvent in slot 34 it says the event was not
    // filtered, so the guest handles it itself; for x11_OpenIM in slot 118 it is a null handle, so
    // the guest gets no input method. Check the call's own convention before giving a slot this
    // class.
    x11Result(cpu, 0);
}

void returnsOne(CPU* cpu) {
    // Used where a guest takes a non-zero answer as success, as with x11_InitThread in slot 4. No
    // slot name is needed, so one function serves all slots of the class.
    x11Result(cpu, 1);
}

// Leaves EAX with whatever the guest had in it, unlike returnsZero. It therefore suits calls whose
// result nobody reads, such as x11_FreeColorMap or x11_FreeFontSet; a call whose result is tested
// needs one of the returning classes.
void noOperation(CPU*) {
}

// Chooses the function for slot N from its class at compile time. Slot 6 is ReturnsZero and gives
// returnsZero, slot 7 is Implemented and gives x11_CreateWindow, and slot 11 is Fatal and gives
// its own fatalSlot<11>.
template <U32 N>
constexpr X11Handler handlerOf() {
    // An ordinary switch, so fatalSlot<N> and warningSlot<N> are instantiated for every N, slot 65
    // with its null name included. That does no harm, because only the function of the matching
    // class is stored. There is no default label, so a compiler that checks switches over enums
    // can point out a class added without a case.
    switch (slots[N].slotClass) {
    case X11SlotClass::Implemented:
        // The only class for which the handler column is read; in the other rows it is nullptr and
        // plays no part. An Implemented row with a null handler would compile and then behave like
        // an Empty one.
        return slots[N].handler;
    case X11SlotClass::Fatal:
        return fatalSlot<N>;
    case X11SlotClass::ReturnsZero:
        return returnsZero;
    case X11SlotClass::ReturnsOne:
        return returnsOne;
    case X11SlotClass::NoOperation:
        return noOperation;
    case X11SlotClass::WarningOnly:
        return warningSlot<N>;
    case X11SlotClass::Empty:
        // Slot 65 is the one row of this class. Its null entry makes callX11 panic with the
        // number, since there is no name to report.
        return nullptr;
    }
    // Reached only by a value outside the listed classes; such a slot is treated as missing.
    return nullptr;
}

// N is deduced as 0 to 207 and the fold below makes one assignment for each, so every array entry
// is written. A loop could not do this, because handlerOf needs its slot number as a template
// argument.
template <U32... N>
void fillTable(std::integer_sequence<U32, N...>) {
    ((int9BCallback[N] = handlerOf<N>()), ...);
}

// The kernel's end-of-run steps that reach the server.
void serverProcessExit(U32 pid) {
    // Passing true asks only for a server that already exists. A process that never used X can
    // then exit without one being created just to be told about it; the handlers' x11Server()
    // passes false and does create it.
    if (XServer* server = XServer::getServer(true)) {
        server->processExit(pid);
    }
}

}  // namespace

const X11Slot& x11Slot(U32 number) {
    // There is no range check here: the caller must pass a number below X11_CALL_COUNT. The
    // reference is to constant static data, so it stays valid for the whole run. The name is null
    // for slot 65, so test it before printing.
    return slots[number];
}

// Must finish before a guest thread can reach the gate, as neither the table nor the size is
// guarded by a lock. Running it again would store the same table and the same hooks.
void x11_init() {
    XKeyboard::init();
    // Set before the table is filled, so for a moment the numbers pass the range check while their
    // entries are still null. This is harmless only because no guest is running yet.
    int9BCallbackSize = X11_CALL_COUNT;
    // The sequence must be of type U32 to match fillTable's parameter, otherwise N cannot be
    // deduced. Its length comes from the same constant that sizes the array and the slot table, so
    // the three stay in step.
    fillTable(std::make_integer_sequence<U32, X11_CALL_COUNT>());
    // The kernel reaches the gate through this pointer. It is set after the table is filled, so a
    // call that arrives through it finds its handler.
    cpuKernel().callX11 = callX11;
    // The wrapper is needed here because the exit step takes a process id and has to cope with
    // there being no server; shutdown on the next line is hooked up directly.
    KSystem::xserverProcessExit = serverProcessExit;
    KSystem::xserverShutdown = XServer::shutdown;
    installHostInputRouting();
}

// Runs the handler on the calling thread and returns once it is done. Nothing is returned in C++
// terms: what the guest sees is whatever the handler left in the CPU's registers.
void callX11(CPU* cpu, U32 number) {
    // The number is unsigned, so one comparison covers both ends: a guest's -1 arrives as
    // 0xFFFFFFFF and fails it. The cast in the message prints it as -1 again. The size is still 0
    // when x11_init has not run, so the same message then appears for any number.
    if (number >= int9BCallbackSize) {
        kpanic_fmt("x11 not compiled into Zembrel: %d", static_cast<S32>(number));
    }
    X11Handler handler = int9BCallback[number];
    // Once x11_init has run, slot 65 is the only one that ends here. Fatal slots do not: they have
    // a function, which panics with the call's name instead of its number.
    if (!handler) {
        kpanic_fmt("x11 tried to call missing function: %d", static_cast<S32>(number));
    }
    // The number is not passed on, so slots that share a handler, such as 28 and 154, cannot be
    // told apart inside it.
    handler(cpu);
}

// Asks the server, if there is one, to draw now. The result tells the caller whether a server
// exists, not whether anything on the screen changed.
bool x11DrawIfExists() {
    // True again means look without creating: a mere request to draw must not start a server for
    // guests that do not use X.
    XServer* server = XServer::getServer(true);
    if (!server) {
        return false;
    }
    // The redraw mark has to be set before draw is called, so that this very call sees it and not
    // a later one.
    server->setRedraw();
    server->draw(false);
    return true;
}
