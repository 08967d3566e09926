#ifndef ZEMBREL_PLATFORM_KNATIVESYSTEM_H
#define ZEMBREL_PLATFORM_KNATIVESYSTEM_H

#include "util/types.h"

// The static front of the host media layer, as far as the lower layers use it.
class KNativeSystem {
public:
    // Host error box titled "Error" with the message, then the process ends at once with the
    // status, without exit handlers and without flushing buffered files.
    static void exit(const char* message, U32 status);
    // Pushes a quit event onto the host event queue; the main loop ends when it takes it.
    static void postQuit();
};

#endif
