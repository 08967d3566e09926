#include "kernel/ktimerfd.h"

#include <cstring>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "util/zembrelcondition.h"

namespace {

// Milliseconds since start at which a span from now ends: from a start rounded up, and the span
// rounded up, so that the timer never expires before the span has passed (nor in the current
// millisecond, which the list would take for already due after a wrap).
U32 deadlineAfter(U64 micros) {
    U64 millies = (micros + 999) / 1000;
    return KSystem::getWaitStartMillies() + static_cast<U32>(millies ? millies : 1);
}

}  // namespace

bool KRunTimer::run() {
    return timer->expire();
}

KTimer::~KTimer() {
    removeTimer(&runTimer);
}

// The list runs timers with its own lock held and a run takes lockCond's mutex, so the list is
// only changed here with lockCond's mutex released.
void KTimer::setTimes(U64 intervalMicros, U64 expiryMicros) {
    removeTimer(&runTimer);
    bool arm;
    {
        std::scoped_lock lock(lockCond->mutex);
        interval = intervalMicros;
        expiry = expiryMicros;
        if (!expiry) {
            return;
        }
        S64 delta = static_cast<S64>(expiry - KSystem::getSystemTimeAsMicroSeconds());
        arm = true;
        if (delta < 0) {
            count++;
            if (!interval) {
                expiry = 0;
                arm = false;
            } else {
                delta = static_cast<S64>(interval);
                expiry = KSystem::getSystemTimeAsMicroSeconds() + interval;
            }
        }
        if (arm) {
            runTimer.deadline = deadlineAfter(static_cast<U64>(delta));
        }
    }
    if (arm) {
        addTimer(&runTimer);
        // The main loop may be asleep until a later deadline; it must see this one.
        KNativeSystem::wakeMainLoop();
    }
}

void KTimer::getTimes(U64& intervalMicros, U64& expiryMicros) {
    std::scoped_lock lock(lockCond->mutex);
    intervalMicros = interval;
    expiryMicros = expiry;
}

bool KTimer::expire() {
    std::scoped_lock lock(lockCond->mutex);
    count++;
    wake();
    if (!interval) {
        expiry = 0;
        return true;
    }
    expiry = KSystem::getSystemTimeAsMicroSeconds() + interval;
    runTimer.deadline = deadlineAfter(interval);
    return false;
}

U32 KTimer::read(KThread* thread, U32 buffer, U32 len) {
    if (len < 8) {
        return static_cast<U32>(-K_EINVAL);
    }
    if (!thread->memory->canWrite(buffer, 8)) {
        return static_cast<U32>(-K_EFAULT);
    }
    U8 value[8];
    U32 result = readNative(value, 8);
    if (static_cast<S32>(result) > 0) {
        thread->memory->memcpy(buffer, value, 8);
    }
    return result;
}

U32 KTimer::readNative(U8* buffer, U32 len) {
    if (len < 8) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    while (count.load() == 0) {
        if (!blocking) {
            return static_cast<U32>(-K_EAGAIN);
        }
        if (S32 woken = waitOnce(lock)) {
            return static_cast<U32>(woken);
        }
    }
    U64 value = count.exchange(0);
    memcpy(buffer, &value, 8);
    return 8;
}
