#ifndef ZEMBREL_KERNEL_KSYSTEM_H
#define ZEMBREL_KERNEL_KSYSTEM_H

#include "util/bfile.h"
#include "util/types.h"

// System-wide kernel state.
class KSystem {
public:
    // The "-log" file; open only when that start-up option named a path. Written only under the
    // log mutex. Defined inline here so the foundation library links without the kernel's.
    inline static BWriteFile logFile;
    // 0: the emulator runs with a host window; 1: started with "-novideo". Set once at start-up.
    inline static U32 videoOption = 0;

    // Clock adjustment: emulated time runs at adjustClockFactor percent of host time.
    inline static bool adjustClock = false;
    inline static U32 adjustClockFactor = 100;

    static U32 emulatedMilliesToHost(U32 millies) {
        if (!adjustClock) {
            return millies;
        }
        if (adjustClockFactor == 0) {
            return 0;
        }
        return millies * 100 / adjustClockFactor;
    }
};

#endif
