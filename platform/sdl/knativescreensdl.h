#ifndef ZEMBREL_PLATFORM_SDL_KNATIVESCREENSDL_H
#define ZEMBREL_PLATFORM_SDL_KNATIVESCREENSDL_H

#include <SDL.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/sdl/knativeinputsdl.h"
#include "platform/sdl/knativescreen.h"
#include "util/bhashtable.h"

// One cached streaming texture per X window.
class WndCache {
public:
    WndCache() = default;
    ~WndCache();
    WndCache(const WndCache&) = delete;
    WndCache& operator=(const WndCache&) = delete;

    SDL_Texture* texture = nullptr;
    U32 height = 0;
    U32 width = 0;
    std::vector<U8> buffer;  // converted pixels; grown, never shrunk
};

// Window size, flags, scale and letterbox for an emulated screen on a display.
struct ScreenLayout {
    U32 windowWidth = 0;
    U32 windowHeight = 0;
    U32 flags = 0;
    U32 fullscreen = 0;  // what is left of the requested mode
    S32 scaleX = 100, scaleY = 100;
    S32 offsetX = 0, offsetY = 0;
};
// With no display size (displayWidth 0) the window is the scaled screen and full screen is off.
ScreenLayout computeScreenLayout(U32 width, U32 height, S32 scaleX, S32 scaleY, U32 fullscreen, U32 displayWidth,
                                 U32 displayHeight);

// 16-bit RGB 5-6-5 to 32-bit 0x00RRGGBB.
U32 convert565To32(U16 pixel);
// Converts an 8- or 16-bit image to 32-bit rows of width * 4 bytes; false for other depths.
bool convertPixelsTo32(const U8* bits, U32 bitsPerPixel, U32 srcPitch, U32 width, U32 height, const U32* palette,
                       U8* out);
// The host system cursor for an X cursor-font shape; -1 for the hidden cursor.
S32 systemCursorForShape(const XCursorInfo& cursor, bool disableHideCursor, bool* known);

class KNativeScreenSDL : public KNativeScreen {
public:
    KNativeScreenSDL(U32 width, U32 height, U32 bpp, S32 scaleX, S32 scaleY, const BString& scaleQuality,
                     U32 fullscreen, U32 vsync);
    ~KNativeScreenSDL() override;

    std::shared_ptr<KNativeInput> getInput() override { return input; }
    void setScreenSize(U32 width, U32 height) override;
    U32 screenBpp() override { return bpp; }
    U32 screenRate() override;
    U32 screenWidth() override { return input->screenWidth(); }
    U32 screenHeight() override { return input->screenHeight(); }
    void setTitle(const BString& title) override;
    void showWindow(bool show) override;
    void getPos(S32& x, S32& y) override;
    U32 getLastUpdateTime() override { return lastUpdateTime; }
    void clear() override;
    void putBitsOnWnd(U32 id, const U8* bits, U32 bitsPerPixel, U32 srcPitch, S32 x, S32 y, U32 width,
                      U32 height, const U32* palette, bool isDirty) override;
    void present() override;
    bool presentedSinceLastCheck() override { return presented.exchange(false); }
    void clearTextureCache(U32 id) override;
    bool canBltToScreen() override { return extraWindowFlags == 0; }
    bool partialScreenShot(const BString&, U32, U32, U32, U32, U32*) override { return false; }
    bool screenShot(const BString&, U32*) override { return false; }
    bool saveBmp(const BString& path, const U8* bits, U32 bitsPerPixel, U32 width, U32 height) override;
    void setCursor(const XCursorInfo& cursor) override;
    void buildCursor(KThread* thread, const XCursorInfo& cursor, U32 address, U32 width, U32 height, S32 xHot,
                     S32 yHot) override;
    void warpMouse(S32 x, S32 y) override;
    bool isVisible() override { return visible; }
    bool clipboardIsTextAvailable() override;
    BString clipboardGetText() override;
    void clipboardSetText(const BString& text) override;

    SDL_Window* getWindow() const { return window; }

private:
    bool videoOn() const;
    void recreateMainWindow();
    void destroyMainWindow();
    void applyFullscreenScale(U32 width, U32 height);

    std::shared_ptr<KNativeInputSDL> input;
    std::atomic<bool> visible{false};
    std::atomic<bool> showOnPresent{true};
    std::atomic<bool> presented{false};
    U32 bpp;
    BString scaleQuality;
    U32 fullscreen;
    U32 vsync;
    std::atomic<U32> lastUpdateTime{0};
    // Created and destroyed on the main thread only.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    U32 extraWindowFlags = 0;

    std::recursive_mutex textureCacheMutex;
    BHashTable<U32, std::shared_ptr<WndCache>> textureCache;  // guarded by textureCacheMutex
    std::recursive_mutex cursorCacheMutex;
    BHashTable<U32, SDL_Cursor*> cursorCache;  // guarded by cursorCacheMutex; null = hidden
};

#endif
