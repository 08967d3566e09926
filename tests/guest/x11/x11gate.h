#ifndef ZEMBREL_TESTS_GUEST_X11GATE_H
#define ZEMBREL_TESTS_GUEST_X11GATE_H

/* The X server's call gate as a guest program reaches it: x11call(number, arguments...) leaves
   the call's result in its return value. Only the emulator answers INT 0x9B. */
unsigned x11call(unsigned number, ...);

enum {
    X11_OpenDisplay = 0,
    X11_CloseDisplay = 1,
    X11_GrabServer = 2,
    X11_UnGrabServer = 3,
    X11_Sync = 6,
    X11_CreateWindow = 7,
    X11_TranslateCoordinates = 8,
    X11_DestroyWindow = 9,
    X11_ReparentWindow = 10,
    X11_ChangeWindowAttributes = 12,
    X11_ConfigureWindow = 13,
    X11_SelectInput = 15,
    X11_FindContext = 16,
    X11_SaveContext = 17,
    X11_DeleteContext = 18,
    X11_MoveResizeWindow = 21,
    X11_MapWindow = 22,
    X11_UnmapWindow = 23,
    X11_GetEvent = 32,
    X11_SendEvent = 33,
    X11_GetWindowProperty = 47,
    X11_DeleteProperty = 48,
    X11_CheckTypedWindowEvent = 50,
    X11_InternAtoms = 52,
    X11_GetAtomNames = 53,
    X11_GetVisualInfo = 60,
    X11_ListPixelFormats = 61,
    X11_LockDisplay = 62,
    X11_UnlockDisplay = 63,
    X11_Free = 99,
    X11_SetTransientForHint = 102,
    X11_ReconfigureWMWindow = 110,
    X11_ChangeProperty = 127,
    X11_GetAtomName = 133,
    X11_QueryExtension = 142,
    X11_WithDrawWindow = 153,
    X11_RmUniqueQuark = 155,
    X11_LockEvents = 156,
    X11_UnlockEvents = 157,
    X11_RemoveEvent = 158,
    X11_Flush = 187,
    X11_PutBackEvent = 205,
};

#endif
