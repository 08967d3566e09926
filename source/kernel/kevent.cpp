/*
 * Moves 8-byte values into and out of the eventfd counter, testing and changing it under one mutex
 * and waking waiters after each change.
 */
#include "kernel/kevent.h"

#include <cstring>

#include "kernel/kerrno.h"
#include "util/zembrelcondition.h"

U32 KEvent::readNative(U8* buffer, U32 len) {
    if (len < 8) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    // Tested again after each wake-up, since another reader may have drained the counter first.
    while (counter.load() == 0) {
        if (!blocking) {
            return static_cast<U32>(-K_EAGAIN);
        }
        if (S32 woken = waitOnce(lock)) {
            return static_cast<U32>(woken);
        }
    }
    U64 value = counter.exchange(0);
    memcpy(buffer, &value, 8);
    wake();
    return 8;
}

U32 KEvent::writeNative(U8* buffer, U32 len) {
    if (len < 8) {
        return static_cast<U32>(-K_EINVAL);
    }
    U64 value;
    memcpy(&value, buffer, 8);
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    // Detects unsigned wrap-around: at 2^64-1, adding 1 gives 0, which is below 1.
    while (counter.load() + value < value) {
        if (!blocking) {
            return static_cast<U32>(-K_EAGAIN);
        }
        if (S32 woken = waitOnce(lock)) {
            return static_cast<U32>(woken);
        }
    }
    counter += value;
    wake();
    return 8;
}
