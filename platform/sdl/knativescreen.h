/*
 * Abstract interface to the emulator's host window: size, visibility, drawing, cursors and
 * clipboard. Callers hold it through a shared_ptr and need no SDL types. A frame is built with
 * clear, then putBitsOnWnd for the windows to draw, then present, which puts the result on the
 * screen.
 */
#ifndef ZEMBREL_PLATFORM_SDL_KNATIVESCREEN_H
#define ZEMBREL_PLATFORM_SDL_KNATIVESCREEN_H

#include <memory>

#include "util/bstring.h"
#include "util/types.h"

class KNativeInput;
class KThread;

// What the host screen needs to know of an X cursor.
struct XCursorInfo {
    // Key of the host cursor cache: setCursor finds what buildCursor stored under the same id.
    U32 id = 0;
    U32 shape = 0;  // the X11 cursor-font glyph number
    U16 foreRed = 0, foreGreen = 0, foreBlue = 0;
    U16 backRed = 0, backGreen = 0, backBlue = 0;
};

// The emulator's one host window.
class KNativeScreen {
public:
    virtual ~KNativeScreen() = default;

    virtual std::shared_ptr<KNativeInput> getInput() = 0;
    virtual void setScreenSize(U32 width, U32 height) = 0;
    virtual U32 screenBpp() = 0;
    virtual U32 screenRate() = 0;
    virtual U32 screenWidth() = 0;
    virtual U32 screenHeight() = 0;
    virtual void setTitle(const BString& title) = 0;
    virtual void showWindow(bool show) = 0;
    virtual void getPos(S32& x, S32& y) = 0;
    virtual U32 getLastUpdateTime() = 0;
    virtual void clear() = 0;
    // palette is read for 8-bit images only and may be null. isDirty asks for a fresh upload of
    // the pixels.
    virtual void putBitsOnWnd(U32 id, const U8* bits, U32 bitsPerPixel, U32 srcPitch, S32 x, S32 y, U32 width,
                              U32 height, const U32* palette, bool isDirty) = 0;
    virtual void present() = 0;
    // Reading the answer also resets it, so two callers would take frames from each other.
    virtual bool presentedSinceLastCheck() = 0;
    virtual void clearTextureCache(U32 id) = 0;
    virtual bool canBltToScreen() = 0;
    virtual bool partialScreenShot(const BString& path, U32 x, U32 y, U32 w, U32 h, U32* crc) = 0;
    virtual bool screenShot(const BString& path, U32* crc) = 0;
    virtual bool saveBmp(const BString& path, const U8* bits, U32 bitsPerPixel, U32 width, U32 height) = 0;
    virtual void setCursor(const XCursorInfo& cursor) = 0;
    virtual void buildCursor(KThread* thread, const XCursorInfo& cursor, U32 address, U32 width, U32 height,
                             S32 xHot, S32 yHot) = 0;
    virtual void warpMouse(S32 x, S32 y) = 0;
    virtual bool isVisible() = 0;
    virtual bool clipboardIsTextAvailable() = 0;
    virtual BString clipboardGetText() = 0;
    virtual void clipboardSetText(const BString& text) = 0;
};

#endif
