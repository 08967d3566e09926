#ifndef ZEMBREL_PLATFORM_KNATIVETHREAD_H
#define ZEMBREL_PLATFORM_KNATIVETHREAD_H

#include "util/types.h"

class KNativeThread {
public:
    // Blocks the calling host thread for that many milliseconds.
    static void sleep(U32 milliseconds);
};

#endif
