/*
 * Draws the emulated screen into one SDL window and handles its cursors and the host clipboard.
 * The constructor makes the input object first, then a hidden window whose layout is written back
 * into that object, so drawing and pointer mapping share one scale and offset. putBitsOnWnd sends
 * window images through textures cached by id to the renderer, and present shows the frame,
 * opening the window if it is still waiting for its first one. Resizing, showing, pointer and
 * clipboard work goes through sdlDispatch, which makes other threads wait until the main thread
 * has run it.
 */
#include "platform/sdl/knativescreensdl.h"

#include "kernel/kmemory/kmemory.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "platform/sdl/sdldispatch.h"
#include "platform/sdl/sdlstring.h"
#include "util/bfile.h"
#include "util/log.h"

WndCache::~WndCache() {
    if (texture) {
        SDL_DestroyTexture(texture);
    }
}

// Scales are whole percentages, rounded down. Mode 1 stretches both axes to the display; mode 2
// keeps the aspect ratio by using the smaller scale and centring the picture. For 800x600 on
// 1920x1080 the scales are 240 and 180, so mode 2 takes 180 for both, draws 1440 pixels wide and
// sets offsetX to (1920 - 1440) / 2 = 240. Width and height are divisors and must not be zero.
ScreenLayout computeScreenLayout(U32 width, U32 height, S32 scaleX, S32 scaleY, U32 fullscreen, U32 dw, U32 dh) {
    ScreenLayout l;
    l.scaleX = scaleX;
    l.scaleY = scaleY;
    l.fullscreen = fullscreen;
    l.windowWidth = (U32)scaleX * width / 100;
    l.windowHeight = (U32)scaleY * height / 100;
    // Without a display size the scaled window stands, and clearing fullscreen tells the caller to
    // stay windowed.
    if (dw < 1 || dh == 0) {
        l.fullscreen = 0;
        return l;
    }
    if (fullscreen == 1 || fullscreen == 2) {
        l.flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        l.scaleX = (S32)(dw * 100 / width);
        l.scaleY = (S32)(dh * 100 / height);
        l.windowWidth = dw;
        l.windowHeight = dh;
        if (fullscreen == 2) {
            if (l.scaleY > l.scaleX) {
                l.offsetY = (S32)((dh - height * (U32)l.scaleX / 100) / 2);
                l.scaleY = l.scaleX;
            } else if (l.scaleX > l.scaleY) {
                l.offsetX = (S32)((dw - width * (U32)l.scaleY / 100) / 2);
                l.scaleX = l.scaleY;
            }
        }
    } else {
        if (width == dw && height == dh) {
            l.flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        }
        // A window larger than the display is fitted to it, each axis on its own: 1600x1200 at
        // scale 100 on 1280x1024 gets scales of 80 and 85.
        if (l.windowWidth > dw || l.windowHeight > dh) {
            l.scaleX = (S32)(dw * 100 / width);
            l.scaleY = (S32)(dh * 100 / height);
            l.flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
            l.windowWidth = dw;
            l.windowHeight = dh;
        }
    }
    return l;
}

// Multiplying by 255 before dividing reaches full brightness: 31 gives 255, where a shift by three
// would stop at 248. 0xF800 becomes 0x00FF0000.
U32 convert565To32(U16 p) {
    U32 red = (U32)(p >> 11) * 255 / 31;
    U32 green = (U32)((p >> 5) & 0x3F) * 255 / 63;
    U32 blue = (U32)(p & 0x1F) * 255 / 31;
    return (red << 16) | (green << 8) | blue;
}

// out needs width * height * 4 bytes. Source rows start srcPitch bytes apart, so padding is
// skipped, while output rows are packed. The palette must cover each index the image uses.
bool convertPixelsTo32(const U8* bits, U32 bitsPerPixel, U32 srcPitch, U32 width, U32 height, const U32* palette,
                       U8* out) {
    if (bitsPerPixel != 8 && bitsPerPixel != 16) {
        return false;
    }
    for (U32 row = 0; row < height; row++) {
        const U8* src = bits + (size_t)row * srcPitch;
        U32* dst = reinterpret_cast<U32*>(out + (size_t)row * width * 4);
        for (U32 col = 0; col < width; col++) {
            if (bitsPerPixel == 8) {
                // Without a palette (a window whose colormap is unknown) every cell is unset: black.
                dst[col] = palette ? palette[src[col]] : 0;
            } else {
                U16 p = (U16)(src[col * 2] | (src[col * 2 + 1] << 8));
                dst[col] = convert565To32(p);
            }
        }
    }
    return true;
}

// Shape 0 is decided by colour: with all six components zero it is hidden (-1), unless
// disableHideCursor asks for the arrow. A shape outside the table also gives the arrow, but clears
// known so that the caller can log it.
S32 systemCursorForShape(const XCursorInfo& cursor, bool disableHideCursor, bool* known) {
    struct ShapeCursor {
        U32 shape;
        S32 cursor;
    };
    static const ShapeCursor table[] = {
        {22, SDL_SYSTEM_CURSOR_ARROW},     {52, SDL_SYSTEM_CURSOR_SIZEALL},  {60, SDL_SYSTEM_CURSOR_HAND},
        {64, SDL_SYSTEM_CURSOR_WAIT},      {68, SDL_SYSTEM_CURSOR_ARROW},    {88, SDL_SYSTEM_CURSOR_NO},
        {92, SDL_SYSTEM_CURSOR_ARROW},     {108, SDL_SYSTEM_CURSOR_SIZEWE},  {116, SDL_SYSTEM_CURSOR_SIZENS},
        {130, SDL_SYSTEM_CURSOR_CROSSHAIR}, {132, SDL_SYSTEM_CURSOR_ARROW},  {134, SDL_SYSTEM_CURSOR_SIZEALL},
        {136, SDL_SYSTEM_CURSOR_SIZEALL},  {150, SDL_SYSTEM_CURSOR_WAITARROW}, {152, SDL_SYSTEM_CURSOR_IBEAM},
        {1000, SDL_SYSTEM_CURSOR_WAITARROW},
    };
    *known = true;
    if (cursor.shape == 0) {
        bool black = !cursor.foreRed && !cursor.foreGreen && !cursor.foreBlue && !cursor.backRed &&
                     !cursor.backGreen && !cursor.backBlue;
        return black && !disableHideCursor ? -1 : SDL_SYSTEM_CURSOR_ARROW;
    }
    for (const ShapeCursor& entry : table) {
        if (entry.shape == cursor.shape) {
            return entry.cursor;
        }
    }
    *known = false;
    return SDL_SYSTEM_CURSOR_ARROW;
}

KNativeScreenSDL::KNativeScreenSDL(U32 width, U32 height, U32 bpp, S32 scaleX, S32 scaleY,
                                   const BString& scaleQuality, U32 fullscreen, U32 vsync)
    : input(std::make_shared<KNativeInputSDL>(width, height, scaleX, scaleY)), bpp(bpp),
      scaleQuality(scaleQuality), fullscreen(fullscreen), vsync(vsync) {
    recreateMainWindow();
}

KNativeScreenSDL::~KNativeScreenSDL() {
    destroyMainWindow();
}

bool KNativeScreenSDL::videoOn() const {
    return KSystem::videoOption == VIDEO_NORMAL;
}

void KNativeScreenSDL::destroyMainWindow() {
    {
        // Textures belong to the renderer and SDL frees them with it, so the cache is emptied
        // first; the window goes last.
        std::scoped_lock lock(textureCacheMutex);
        textureCache.clear();
    }
    if (renderer) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (window) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
}

void KNativeScreenSDL::recreateMainWindow() {
    if (!videoOn()) {
        return;
    }
    destroyMainWindow();
    // SDL2 reads this hint when a texture is created, so it has to be set before putBitsOnWnd
    // makes the first one.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, scaleQuality.c_str());
    visible = false;
    U32 width = input->screenWidth();
    U32 height = input->screenHeight();
    SDL_DisplayMode mode;
    U32 dw = 0, dh = 0;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        SDL_Log("SDL_GetDesktopDisplayMode failed: %s", SDL_GetError());
    } else if (mode.w < 1 || mode.h <= 0) {
        SDL_Log("SDL_GetDesktopDisplayMode returned an invalid size: %dx%d", mode.w, mode.h);
    } else {
        dw = (U32)mode.w;
        dh = (U32)mode.h;
    }
    ScreenLayout layout = computeScreenLayout(width, height, input->scaleX, input->scaleY, fullscreen, dw, dh);
    fullscreen = layout.fullscreen;
    // The layout may differ from the requested scale. Storing it here keeps screenX and hostX in
    // step with where putBitsOnWnd draws.
    input->scaleX = layout.scaleX;
    input->scaleY = layout.scaleY;
    input->offsetX = layout.offsetX;
    input->offsetY = layout.offsetY;
    U32 flags = extraWindowFlags | SDL_WINDOW_HIDDEN | layout.flags;
    window = SDL_CreateWindow("Zembrel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, (int)layout.windowWidth,
                              (int)layout.windowHeight, flags);
    if (!window) {
        klog_fmt("SDL_CreateWindow failed: %s", SDL_GetError());
        return;
    }
    U32 vsyncFlag = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | vsyncFlag);
    // If the software renderer fails too, renderer stays null and the drawing methods skip their
    // SDL calls.
    if (!renderer) {
        klog("Failed to create SDL accelerated renderer, will try software");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | vsyncFlag);
    }
}

// The full-screen window keeps its size, so a new emulated size changes only scale and offset. In
// mode 2 on 1920x1080, 1024x768 gets the smaller of 187 and 140, and offsetX is (1920 - 1433) / 2
// = 243.
void KNativeScreenSDL::applyFullscreenScale(U32 width, U32 height) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w < 1 || mode.h <= 0) {
        return;
    }
    ScreenLayout layout = computeScreenLayout(width, height, input->scaleX, input->scaleY, fullscreen,
                                              (U32)mode.w, (U32)mode.h);
    input->scaleX = layout.scaleX;
    input->scaleY = layout.scaleY;
    input->offsetX = layout.offsetX;
    input->offsetY = layout.offsetY;
}

void KNativeScreenSDL::setScreenSize(U32 width, U32 height) {
    input->setScreenSize(width, height);
    if (fullscreen) {
        applyFullscreenScale(width, height);
        return;
    }
    U32 w = width, h = height;
    if (input->scaleX != 100) {
        w = (U32)input->scaleX * width / 100;
        h = (U32)input->scaleY * height / 100;
    }
    if (window) {
        sdlDispatch([this, w, h]() -> U32 {
            SDL_SetWindowSize(window, (int)w, (int)h);
            return 0;
        });
    }
}

U32 KNativeScreenSDL::screenRate() {
    if (!videoOn()) {
        // There is no display to ask, so callers get a fixed rate; 0 means the query failed.
        return 60;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        return 0;
    }
    return (U32)mode.refresh_rate;
}

void KNativeScreenSDL::setTitle(const BString& title) {
    if (window) {
        SDL_SetWindowTitle(window, title.c_str());
    }
}

// From another thread this dispatches itself, and the second pass finds isMainthread true and does
// the work. A request that changes nothing returns early and leaves showOnPresent as it was.
void KNativeScreenSDL::showWindow(bool show) {
    if (visible == show) {
        return;
    }
    if (!isMainthread()) {
        sdlDispatch([this, show]() -> U32 {
            showWindow(show);
            return 0;
        });
        return;
    }
    // From the first real change on, explicit calls decide; otherwise present would bring back a
    // window that was just hidden.
    showOnPresent = false;
    if (show) {
        if (videoOn() && window) {
            SDL_ShowWindow(window);
            SDL_RaiseWindow(window);
        }
        visible = true;
        if (!KSystem::showWindowTimestamp.isEmpty()) {
            BWriteFile marker;
            if (marker.createNew(KSystem::showWindowTimestamp)) {
                marker.write("Showing Window");
            }
        }
        klog("Showing Window");
    } else {
        if (window) {
            SDL_HideWindow(window);
        }
        visible = false;
    }
}

void KNativeScreenSDL::getPos(S32& x, S32& y) {
    if (window) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window, &wx, &wy);
        x = wx;
        y = wy;
    } else {
        x = input->posX;
        y = input->posY;
    }
}

void KNativeScreenSDL::clear() {
    if (videoOn() && renderer) {
        SDL_SetRenderDrawColor(renderer, 58, 110, 165, 255);
        SDL_RenderClear(renderer);
    }
}

void KNativeScreenSDL::putBitsOnWnd(U32 id, const U8* bits, U32 bitsPerPixel, U32 srcPitch, S32 x, S32 y,
                                    U32 width, U32 height, const U32* palette, bool isDirty) {
    if (!bitsPerPixel || !srcPitch) {
        return;
    }
    std::shared_ptr<WndCache> entry;
    {
        // The lock covers the table only. The shared_ptr keeps the entry alive if
        // clearTextureCache empties the table while this call still uses it.
        std::scoped_lock lock(textureCacheMutex);
        if (auto* slot = textureCache.get_slot(id)) {
            entry = slot->value;
        } else {
            entry = std::make_shared<WndCache>();
            textureCache.set(id, entry);
        }
    }
    bool upload = isDirty;
    // An SDL texture has a fixed size, so a resized window needs a new one, which must be filled
    // even if isDirty is false.
    if (entry->texture && (entry->width != width || entry->height != height)) {
        SDL_DestroyTexture(entry->texture);
        entry->texture = nullptr;
        upload = true;
    }
    if (upload) {
        lastUpdateTime = KSystem::getMilliesSinceStart();
    }
    if (!entry->texture && videoOn() && renderer) {
        entry->texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                           (int)width, (int)height);
    }
    entry->width = width;
    entry->height = height;
    const U8* pixels = bits;
    if (upload && (bitsPerPixel == 8 || bitsPerPixel == 16)) {
        size_t needed = (size_t)width * 4 * height;
        if (entry->buffer.size() < needed) {
            entry->buffer.resize(needed);
        }
        convertPixelsTo32(bits, bitsPerPixel, srcPitch, width, height, palette, entry->buffer.data());
        pixels = entry->buffer.data();
    }
    if (videoOn() && renderer && entry->texture) {
        if (upload) {
            SDL_UpdateTexture(entry->texture, nullptr, pixels, (int)(width * 4));
        }
        SDL_Rect dst;
        // Same mapping as hostX and hostY, rounded down: with scale 180 and offset 240, x = 100
        // lands at 420 and a width of 200 becomes 360.
        dst.x = x * input->scaleX / 100 + input->offsetX;
        dst.y = y * input->scaleY / 100 + input->offsetY;
        dst.w = (int)(width * (U32)input->scaleX / 100);
        dst.h = (int)(height * (U32)input->scaleY / 100);
        SDL_RenderCopy(renderer, entry->texture, nullptr, &dst);
    }
}

void KNativeScreenSDL::present() {
    if (videoOn()) {
        if (showOnPresent) {
            showWindow(true);
        }
        if (renderer) {
            SDL_RenderPresent(renderer);
        }
    }
    // Set without video too, so presentedSinceLastCheck still reports frames.
    presented = true;
}

// Empties the cache for all windows, whichever id is passed; a texture is destroyed when the last
// reference to its entry goes.
void KNativeScreenSDL::clearTextureCache(U32 id) {
    (void)id;
    std::scoped_lock lock(textureCacheMutex);
    textureCache.clear();
}

bool KNativeScreenSDL::saveBmp(const BString& path, const U8* bits, U32 bitsPerPixel, U32 width, U32 height) {
    U32 r, g, b, bytes;
    if (bitsPerPixel == 32) {
        r = 0xFF0000;
        g = 0xFF00;
        b = 0xFF;
        bytes = 4;
    } else if (bitsPerPixel == 16) {
        r = 0xF800;
        g = 0x7E0;
        b = 0x1F;
        bytes = 2;
    } else {
        kpanic_fmt("Unhandled bpp for screen shot: %d", bitsPerPixel);
    }
    // The surface borrows bits without copying, so rows must be packed, and freeing the surface
    // leaves the caller's memory alone.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(const_cast<U8*>(bits), (int)width, (int)height, (int)bitsPerPixel,
                                                    (int)(width * bytes), r, g, b, 0);
    if (!surface) {
        return false;
    }
    if (!path.isEmpty()) {
        SDL_SaveBMP_RW(surface, SDL_RWFromFile(path.c_str(), "wb"), 1);
    }
    SDL_FreeSurface(surface);
    return true;
}

void KNativeScreenSDL::setCursor(const XCursorInfo& cursor) {
    if (!videoOn()) {
        return;
    }
    SDL_Cursor* hostCursor = nullptr;
    {
        std::scoped_lock lock(cursorCacheMutex);
        // The slot is tested rather than its value, because null is a valid entry that means
        // hidden. For a cursor stored by buildCursor the shape is not looked at.
        if (auto* slot = cursorCache.get_slot(cursor.id)) {
            hostCursor = slot->value;
        } else {
            bool known = true;
            S32 system = systemCursorForShape(cursor, KSystem::disableHideCursor, &known);
            if (!known) {
                klog_fmt("KNativeScreenSDL::setCursor cursor shape not defined for %d", cursor.shape);
            }
            hostCursor = system < 0 ? nullptr : SDL_CreateSystemCursor((SDL_SystemCursor)system);
            cursorCache.set(cursor.id, hostCursor);
        }
    }
    // The cache lock is released by now: holding it while waiting would deadlock if the main
    // thread wanted the same lock.
    sdlDispatch([hostCursor]() -> U32 {
        if (hostCursor) {
            SDL_ShowCursor(1);
            SDL_SetCursor(hostCursor);
        } else {
            SDL_ShowCursor(0);
        }
        return 0;
    });
}

void KNativeScreenSDL::buildCursor(KThread* thread, const XCursorInfo& cursor, U32 address, U32 width, U32 height,
                                   S32 xHot, S32 yHot) {
    if (!videoOn()) {
        return;
    }
    // The surface points straight into the locked memory, so it is unlocked only after
    // SDL_CreateColorCursor has copied the pixels.
    U8* pixels = thread->memory->lockReadOnlyMemory(address, width * 4 * height);
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(pixels, (int)width, (int)height, 32, (int)(width * 4),
                                                    0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    SDL_Cursor* built = surface ? SDL_CreateColorCursor(surface, xHot, yHot) : nullptr;
    thread->memory->unlockMemory(pixels);
    if (surface) {
        SDL_FreeSurface(surface);
    }
    std::scoped_lock lock(cursorCacheMutex);
    if (auto* slot = cursorCache.get_slot(cursor.id)) {
        if (slot->value) {
            SDL_FreeCursor(slot->value);
        }
    }
    cursorCache.set(cursor.id, built);
}

void KNativeScreenSDL::warpMouse(S32 x, S32 y) {
    sdlDispatch([this, x, y]() -> U32 {
        // x and y go to SDL as host window pixels, with no scale or offset applied here.
        if (window) {
            SDL_WarpMouseInWindow(window, x, y);
        }
        return 0;
    });
}

// The host clipboard belongs to the main thread like the rest of the host window: there SDL's
// requests are sent when the loop goes back to waiting, and its selection traffic does not run
// on two threads at once. Calls from guest threads wait for it.
bool KNativeScreenSDL::clipboardIsTextAvailable() {
    return sdlDispatch([]() -> U32 { return SDL_HasClipboardText() == SDL_TRUE; }) != 0;
}

BString KNativeScreenSDL::clipboardGetText() {
    BString text;
    // Capturing text by reference works because sdlDispatch returns only once the lambda has run
    // or could not be queued; then text stays empty.
    sdlDispatch([&text]() -> U32 {
        text = takeSdlString(SDL_GetClipboardText());
        return 0;
    });
    return text;
}

void KNativeScreenSDL::clipboardSetText(const BString& text) {
    sdlDispatch([&text]() -> U32 {
        SDL_SetClipboardText(text.c_str());
        // Pumping sends the ownership to the window system now, so a paste that follows the
        // caller's return gets this text.
        SDL_PumpEvents();
        return 0;
    });
}
