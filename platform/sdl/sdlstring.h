#ifndef ZEMBREL_PLATFORM_SDL_SDLSTRING_H
#define ZEMBREL_PLATFORM_SDL_SDLSTRING_H

#include <SDL.h>

#include "util/bstring.h"

// Copies a text the host library allocated and frees it; empty for none.
inline BString takeSdlString(char* text) {
    if (!text) {
        return BString();
    }
    BString result = BString::copy(text);
    SDL_free(text);
    return result;
}

#endif
