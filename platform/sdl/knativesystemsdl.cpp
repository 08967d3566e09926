// KNativeSystem over SDL2, and the host services the lower layers reach through NativeHost.

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/knativesystem.h"
#include "platform/nativehost.h"
#include "platform/sdl/knativeinput.h"
#include "platform/sdl/knativescreensdl.h"
#include "platform/sdl/sdldispatch.h"
#include "platform/sdl/sdlstring.h"
#include "util/log.h"

namespace {

// Written on the main thread at start-up and teardown; read by other threads while running.
std::mutex screenMutex;
std::shared_ptr<KNativeScreen> screen;  // guarded by screenMutex

class SdlNativeHost final : public NativeHost {
public:
    void exit(const char* message, U32 status) override {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", message, nullptr);
        _exit((int)status);
    }
    void postQuit() override {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
    void wakeMainLoop() override {
        // A callback record without a function: the main loop wakes, runs nothing and waits
        // again with a fresh deadline.
        sdlWake();
    }
    void sleep(U32 milliseconds) override {
        SDL_Delay(milliseconds);
    }
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        std::thread thread(std::move(body));
        std::thread::native_handle_type handle = thread.native_handle();
        thread.detach();
        return handle;
    }

private:
    static void sdlWake() {
        U32 type = sdlCustomEvent.load();
        if (!type) {
            return;
        }
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        e.user.type = type;
        e.user.data1 = nullptr;
        SDL_PushEvent(&e);
    }
};

SdlNativeHost sdlHost;

} // namespace

bool KNativeSystem::init(VideoOption videoOption, bool audio) {
    // Host writes to closed pipes and sockets must come back as EPIPE rather than end us, and
    // the host library must leave SIGINT and SIGTERM to the process.
    signal(SIGPIPE, SIG_IGN);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that focuses the window reaches the guest, as a real X server delivers it: SDL's
    // X11 backend otherwise drops a click that comes within 10 ms of the focus, so input sent
    // right after focusing lost its first click when the emulator was slow to read its events.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    U32 flags = SDL_INIT_EVENTS;
    if (videoOption != VIDEO_NO_WINDOW) {
        flags |= SDL_INIT_VIDEO;
    }
    if (audio) {
        flags |= SDL_INIT_AUDIO;
    }
    if (SDL_Init(flags) != 0) {
        klog_fmt("SDL_Init Error: %s", SDL_GetError());
        return false;
    }
    registerSdlCustomEvent();
    NativeHost::install(&sdlHost);
    return true;
}

void KNativeSystem::initWindow(U32 width, U32 height, U32 bpp, U32 scaleX, U32 scaleY, const BString& scaleQuality,
                               U32 fullscreen, U32 vsync) {
    auto created = std::make_shared<KNativeScreenSDL>(width, height, bpp, (S32)scaleX, (S32)scaleY, scaleQuality,
                                                      fullscreen, vsync);
    std::scoped_lock lock(screenMutex);
    screen = created;
}

std::shared_ptr<KNativeScreen> KNativeSystem::getScreen() {
    std::scoped_lock lock(screenMutex);
    return screen;
}

std::shared_ptr<KNativeInput> KNativeSystem::getCurrentInput() {
    std::shared_ptr<KNativeScreen> current = getScreen();
    return current ? current->getInput() : nullptr;
}

void KNativeSystem::changeScreenSize(U32 width, U32 height) {
    if (std::shared_ptr<KNativeScreen> current = getScreen()) {
        current->setScreenSize(width, height);
    }
}

void KNativeSystem::warpMouse(S32 x, S32 y) {
    if (std::shared_ptr<KNativeScreen> current = getScreen()) {
        current->warpMouse(x, y);
    }
}

U32 KNativeSystem::getTicks() {
    return SDL_GetTicks();
}

bool KNativeSystem::getScreenDimensions(U32* width, U32* height) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        return false;
    }
    *width = (U32)mode.w;
    *height = (U32)mode.h;
    return true;
}

BString KNativeSystem::getAppDirectory() {
    return takeSdlString(SDL_GetBasePath());
}

BString KNativeSystem::getLocalDirectory() {
    return takeSdlString(SDL_GetPrefPath("", "Zembrel"));
}

void KNativeSystem::shutdown() {
    std::shared_ptr<KNativeScreen> last;
    {
        std::scoped_lock lock(screenMutex);
        last = std::move(screen);
        screen.reset();
    }
    // Destroyed outside the lock: the window goes with it.
}

void KNativeSystem::cleanup() {
    NativeHost::install(nullptr);
    SDL_Quit();
}
