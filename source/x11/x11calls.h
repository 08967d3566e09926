/*
 * Gives the guest's X library calls their entry points on the host: each handler takes only the
 * CPU of the calling thread, which also leads to that thread's process and memory. In the display,
 * drawing and colormap groups, a handler turns its arguments into server objects, works on those
 * or on guest memory, and answers with a value or an X error code. What lasts between such calls
 * sits in the server's objects, such as GCs, pixmaps and colormaps, which later calls find again
 * by id. Some calls form pairs over one object, as with the server grab and the display lock.
 */
#ifndef ZEMBREL_X11_X11CALLS_H
#define ZEMBREL_X11_X11CALLS_H

#include "emulation/cpu/common/cpu.h"

// The implemented handlers of the INT 0x9B gate, named x11_ and the X library call they serve.
// Each reads its arguments from the guest stack and leaves its result in EAX.

// Display, server and visual calls (x11calls_display.cpp).
void x11_OpenDisplay(CPU* cpu);
void x11_CloseDisplay(CPU* cpu);
// May block: the call waits until the thread that has the grab gives it back or ends, or until the
// calling thread itself is being ended.
void x11_GrabServer(CPU* cpu);
void x11_UnGrabServer(CPU* cpu);
void x11_GetVisualInfo(CPU* cpu);
// The list is a block from the guest process's own allocator, so the guest can give it back
// through x11_Free.
void x11_ListPixelFormats(CPU* cpu);
void x11_LockDisplay(CPU* cpu);
// Sets no result of its own, as with x11_LockDisplay and x11_Free.
void x11_UnlockDisplay(CPU* cpu);
void x11_Free(CPU* cpu);
void x11_QueryExtension(CPU* cpu);
void x11_RmUniqueQuark(CPU* cpu);
void x11_Flush(CPU* cpu);

// Window calls (x11calls_window.cpp).
void x11_CreateWindow(CPU* cpu);
void x11_TranslateCoordinates(CPU* cpu);
void x11_DestroyWindow(CPU* cpu);
void x11_ReparentWindow(CPU* cpu);
void x11_ChangeWindowAttributes(CPU* cpu);
void x11_ConfigureWindow(CPU* cpu);
void x11_MoveResizeWindow(CPU* cpu);
void x11_MapWindow(CPU* cpu);
void x11_UnmapWindow(CPU* cpu);
void x11_SetTransientForHint(CPU* cpu);
void x11_ReconfigureWMWindow(CPU* cpu);
void x11_WithDrawWindow(CPU* cpu);

// Event and context calls (x11calls_event.cpp).
void x11_SelectInput(CPU* cpu);
void x11_FindContext(CPU* cpu);
void x11_SaveContext(CPU* cpu);
void x11_DeleteContext(CPU* cpu);
void x11_GetEvent(CPU* cpu);
void x11_SendEvent(CPU* cpu);
void x11_CheckTypedWindowEvent(CPU* cpu);
void x11_LockEvents(CPU* cpu);
void x11_UnlockEvents(CPU* cpu);
void x11_RemoveEvent(CPU* cpu);
void x11_PutBackEvent(CPU* cpu);

// Atom and property calls (x11calls_property.cpp).
void x11_GetWindowProperty(CPU* cpu);
void x11_DeleteProperty(CPU* cpu);
void x11_InternAtoms(CPU* cpu);
void x11_GetAtomNames(CPU* cpu);
void x11_ChangeProperty(CPU* cpu);
void x11_GetAtomName(CPU* cpu);

// Selection, text-property and window-manager calls.
void x11_MbTextListToTextProperty(CPU* cpu);
void x11_SetTextProperty(CPU* cpu);
void x11_SetSelectionOwner(CPU* cpu);
void x11_GetSelectionOwner(CPU* cpu);
void x11_ConvertSelection(CPU* cpu);
void x11_AllocWMHints(CPU* cpu);
void x11_AllocClassHint(CPU* cpu);
void x11_SetClassHint(CPU* cpu);
void x11_SetWMName(CPU* cpu);
void x11_SetWMIconName(CPU* cpu);
void x11_SetWMNormalHints(CPU* cpu);
void x11_SetWMProperties(CPU* cpu);
void x11_AllocSizeHints(CPU* cpu);
void x11_CreateFontSet(CPU* cpu);
void x11_SetWMHints(CPU* cpu);
void x11_GetWMNormalHints(CPU* cpu);
void x11_GetWMHints(CPU* cpu);

// Drawing calls.
void x11_CopyArea(CPU* cpu);
void x11_GetImage(CPU* cpu);
void x11_PutImage(CPU* cpu);
// Frees the pixel data together with the record, so the guest must not free the data itself
// afterwards.
void x11_DestroyImage(CPU* cpu);
void x11_CreatePixmap(CPU* cpu);
void x11_CreateBitmapFromData(CPU* cpu);
void x11_FreePixmap(CPU* cpu);
void x11_SetFunction(CPU* cpu);
void x11_SetBackground(CPU* cpu);
void x11_SetForeground(CPU* cpu);
void x11_CreateGC(CPU* cpu);
void x11_DrawLine(CPU* cpu);
void x11_DrawRectangle(CPU* cpu);
void x11_FillRectangle(CPU* cpu);
void x11_ChangeGC(CPU* cpu);
void x11_FreeGC(CPU* cpu);
void x11_SetSubwindowMode(CPU* cpu);
void x11_SetGraphicsExposures(CPU* cpu);
void x11_SetClipMask(CPU* cpu);
void x11_SetClipRectangles(CPU* cpu);
// Allocates only the image record. The pixel data stays the guest's block from argument 6, which
// x11_DestroyImage later frees along with the record.
void x11_CreateImage(CPU* cpu);

// Colormap and cursor calls.
void x11_CreateColorMap(CPU* cpu);
void x11_FreeColors(CPU* cpu);
void x11_QueryColors(CPU* cpu);
void x11_AllocColor(CPU* cpu);
void x11_AllocColorCells(CPU* cpu);
void x11_CreatePixmapCursor(CPU* cpu);
void x11_CreateFontCursor(CPU* cpu);
void x11_DefineCursor(CPU* cpu);
void x11_QueryColor(CPU* cpu);
void x11_StoreColor(CPU* cpu);
void x11_CursorImageCreate(CPU* cpu);
void x11_CursorImageDestroy(CPU* cpu);
void x11_CursorImagesCreate(CPU* cpu);
// A set and its frames are separate blocks: this call frees the frames and the set, while
// x11_CursorImageDestroy frees a single frame.
void x11_CursorImagesDestroy(CPU* cpu);
void x11_CursorImagesLoadCursor(CPU* cpu);
void x11_CursorLibraryLoadCursor(CPU* cpu);

// Keyboard, pointer and focus calls.
void x11_SetInputFocus(CPU* cpu);
void x11_GetInputFocus(CPU* cpu);
void x11_GrabPointer(CPU* cpu);
void x11_UngrabPointer(CPU* cpu);
void x11_WarpPointer(CPU* cpu);
void x11_QueryPointer(CPU* cpu);
void x11_LookupString(CPU* cpu);
void x11_KeysymToString(CPU* cpu);
void x11_KbTranslateKeysym(CPU* cpu);
void x11_LookupKeysym(CPU* cpu);
void x11_GetKeyboardMapping(CPU* cpu);
void x11_FreeModifierMap(CPU* cpu);
void x11_KbKeycodeToKeysym(CPU* cpu);
void x11_DisplayKeycodes(CPU* cpu);
void x11_GetModifierMapping(CPU* cpu);
void x11_KeysymToKeycode(CPU* cpu);
// Drops the keysym-name strings a process was handed (at its end).
void forgetKeysymNamesOf(U32 pid);

// Screen-configuration and input-extension calls.
void x11_XineramaQueryScreens(CPU* cpu);
void x11_XRRConfigCurrentConfiguration(CPU* cpu);
void x11_XRRConfigCurrentRate(CPU* cpu);
void x11_XRRGetScreenInfo(CPU* cpu);
void x11_XRRQueryExtension(CPU* cpu);
void x11_XRRQueryVersion(CPU* cpu);
void x11_XRRRates(CPU* cpu);
void x11_XRRSetScreenConfigAndRate(CPU* cpu);
void x11_XRRSizes(CPU* cpu);
void x11_XIGetClientPointer(CPU* cpu);
void x11_XIFreeDeviceInfo(CPU* cpu);
void x11_XIQueryDevice(CPU* cpu);
void x11_XIQueryVersion(CPU* cpu);
void x11_XISelectEvents(CPU* cpu);
void x11_GetEventData(CPU* cpu);
void x11_FreeEventData(CPU* cpu);

#endif
