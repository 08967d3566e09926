#include "source/sdl/zembrelmain.h"

// The emulator's entry point. Until the start-up sequence exists it returns at once, so a
// start of the engine through the emulator fails the way an emulator that ended early does.
int zembrelmain(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return 0;
}
