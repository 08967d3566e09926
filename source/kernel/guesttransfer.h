#ifndef ZEMBREL_KERNEL_GUESTTRANSFER_H
#define ZEMBREL_KERNEL_GUESTTRANSFER_H

#include "kernel/kmemory/kmemory.h"

// Moves a guest range piece by piece (one host piece per page) through a host transfer that
// returns a count or a negative errno. A negative result ends the walk and is the answer only
// when nothing was moved before it: as on Linux, bytes already transferred are reported and the
// error (a signal, a full pipe, EAGAIN) is left to the next call. A short piece ends the walk
// too, and so does a page the guest cannot give, which fails the call only when it comes first.
// guestIsSource: the guest range is read (a write to the object).
template <typename Transfer>
S32 transferGuestRange(KMemory* memory, U32 address, U32 length, bool guestIsSource, Transfer&& transfer) {
    S32 total = 0;
    if (!length) {
        return 0;
    }
    try {
        memory->performOnMemory(address, length, guestIsSource, [&](U8* ram, U32 pieceLength) {
            S32 count = transfer(ram, pieceLength);
            if (count < 0) {
                if (!total) {
                    total = count;
                }
                return false;
            }
            total += count;
            return static_cast<U32>(count) == pieceLength;
        });
    } catch (const KGuestMemoryFault&) {
        // A bad page past what was moved ends the transfer short; before it, the call fails.
        if (!total) {
            throw;
        }
    }
    return total;
}

#endif
