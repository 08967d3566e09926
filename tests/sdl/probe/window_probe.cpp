// Opens the host window through the host layer, shows it, sets its title and prints what the
// host window system reports: "shown=<0|1> title=<text>".

#include <SDL.h>

#include <cstdio>

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreensdl.h"
#include "platform/sdl/sdldispatch.h"

int main() {
    if (!KNativeSystem::init(VIDEO_NORMAL, false)) {
        return 2;
    }
    markMainThread();
    KSystem::videoOption = VIDEO_NORMAL;
    KNativeSystem::initWindow(320, 200, 32, 100, 100, BString::copy("0"), 0, 0);
    auto screen = std::static_pointer_cast<KNativeScreenSDL>(KNativeSystem::getScreen());
    if (!screen->getWindow()) {
        return 3;
    }
    bool hiddenAtFirst = (SDL_GetWindowFlags(screen->getWindow()) & SDL_WINDOW_SHOWN) == 0;
    screen->present();
    screen->setTitle(BString::copy("Probe Title"));
    SDL_PumpEvents();
    bool shown = (SDL_GetWindowFlags(screen->getWindow()) & SDL_WINDOW_SHOWN) != 0;
    printf("hiddenAtFirst=%d shown=%d visible=%d title=%s\n", hiddenAtFirst, shown, screen->isVisible(),
           SDL_GetWindowTitle(screen->getWindow()));
    KNativeSystem::shutdown();
    KNativeSystem::cleanup();
    return 0;
}
