#ifndef ZEMBREL_SDL_MAINLOOP_H
#define ZEMBREL_SDL_MAINLOOP_H

#include "util/bstring.h"
#include "util/types.h"

// Runs on the thread that called zembrelmain until no guest thread is left; always true.
bool doMainLoop();
// "Zembrel 26.1.0 " and the guest RAM in use, from the allocated 4096-byte page count.
BString memoryTitle(U32 allocatedPages);
// The window title of a refresh: the "-title" text unchanged when given, else the memory title.
BString windowTitle(U32 allocatedPages);
// How long one pass may wait: 5 s idle, 17 ms while drawing, less up to the next kernel timer.
U32 mainLoopWait(bool drawing, U32 nextTimer);

#endif
