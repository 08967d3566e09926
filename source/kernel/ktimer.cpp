// The system's timer list and the process alarm timer behind alarm and setitimer.

#include "kernel/ktimer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "platform/knativesystem.h"

namespace {

std::recursive_mutex& timerMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// In the order added; guarded by timerMutex.
std::vector<KTimerCallback*>& timers() {
    static std::vector<KTimerCallback*> list;
    return list;
}

void unlink(KTimerCallback* timer) {
    auto& list = timers();
    list.erase(std::remove(list.begin(), list.end(), timer), list.end());
}

// Time left until a deadline; a deadline the main loop has not reached yet counts as none left.
U32 millisLeft(U32 deadline, U32 now) {
    return deadline && static_cast<S32>(deadline - now) > 0 ? deadline - now : 0;
}

constexpr U32 K_ITIMER_REAL = 0;

}  // namespace

KTimerCallback::~KTimerCallback() {
    if (active) {
        removeTimer(this);
    }
}

void addTimer(KTimerCallback* timer) {
    {
        std::scoped_lock lock(timerMutex());
        timers().push_back(timer);
        timer->active = true;
    }
    // The main loop may be waiting for a later deadline, or for none; it must see this one.
    KNativeSystem::wakeMainLoop();
}

void removeTimer(KTimerCallback* timer) {
    std::scoped_lock lock(timerMutex());
    unlink(timer);
    timer->active = false;
}

void runTimers() {
    std::scoped_lock lock(timerMutex());
    U32 now = KSystem::getMilliesSinceStart();
    // A copy, so that run may add or remove entries.
    std::vector<KTimerCallback*> due;
    for (KTimerCallback* timer : timers()) {
        if (static_cast<S32>(now - timer->deadline) >= 0) {
            due.push_back(timer);
        }
    }
    for (KTimerCallback* timer : due) {
        auto& list = timers();
        if (std::find(list.begin(), list.end(), timer) == list.end()) {
            continue;  // removed by an earlier run of this pass
        }
        if (timer->run()) {
            unlink(timer);
        }
    }
}

U32 getNextTimer() {
    std::scoped_lock lock(timerMutex());
    U32 now = KSystem::getMilliesSinceStart();
    U32 next = 0xFFFFFFFF;
    for (KTimerCallback* timer : timers()) {
        next = std::min(next, millisLeft(timer->deadline, now));
    }
    return next;
}

bool KProcessTimer::run() {
    std::shared_ptr<KProcess> target = process.lock();
    if (!target || target->terminated) {
        // An ended process's timer leaves the list here: its exit may not take the list's lock.
        deadline = 0;
        return true;
    }
    U32 now = KSystem::getMilliesSinceStart();
    deadline = interval ? now + interval : 0;
    bool oneShot = interval == 0;
    target->signal(K_SIGALRM);
    return oneShot;
}

void KProcessTimer::disarm() {
    std::scoped_lock lock(timerMutex());
    if (deadline) {
        removeTimer(this);
        deadline = 0;
    }
}

U32 KProcessTimer::alarm(U32 seconds) {
    U32 oldValue, oldInterval;
    set(seconds * 1000, 0, oldValue, oldInterval);
    return oldValue / 1000;  // the whole seconds that were left
}

void KProcessTimer::set(U32 valueMillies, U32 intervalMillies, U32& oldValueMillies, U32& oldIntervalMillies) {
    std::scoped_lock lock(timerMutex());
    U32 now = KSystem::getMilliesSinceStart();
    oldValueMillies = millisLeft(deadline, now);
    oldIntervalMillies = interval;
    if (!valueMillies) {
        if (deadline) {
            removeTimer(this);
            deadline = 0;
        }
        interval = intervalMillies;
        return;
    }
    bool armed = deadline != 0 && active;
    U32 previousDeadline = deadline;
    interval = intervalMillies;
    // From a start rounded up, so that the signal never comes before the time asked for.
    deadline = KSystem::getWaitStartMillies() + valueMillies;
    if (!deadline) {
        deadline = 1;  // 0 means disarmed
    }
    if (!armed) {
        addTimer(this);
    } else if (static_cast<S32>(deadline - previousDeadline) < 0) {
        KNativeSystem::wakeMainLoop();  // brought forward: the loop's wait may end too late
    }
}

U32 syscall_alarm(KThread* thread, U32 seconds) {
    KProcessTimer* timer = thread->process->alarmTimer.get();
    timer->process = thread->process;
    return timer->alarm(std::min<U32>(seconds, 0x7FFFFFFF / 1000));
}

namespace {

void writeItimerval(KMemory* memory, U32 address, U32 intervalMillies, U32 valueMillies) {
    memory->writed(address, intervalMillies / 1000);
    memory->writed(address + 4, (intervalMillies % 1000) * 1000);
    memory->writed(address + 8, valueMillies / 1000);
    memory->writed(address + 12, (valueMillies % 1000) * 1000);
}

// Rounded up: a timer never fires before the time asked for, and one asked for less than the
// timer list's millisecond fires at the shortest interval instead of never.
U32 toMillies(U32 seconds, U32 micros) {
    U64 millies = static_cast<U64>(seconds) * 1000 + (micros + 999) / 1000;
    return millies > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<U32>(millies);
}

}  // namespace

S32 syscall_setitimer(KThread* thread, U32 which, U32 newValue, U32 oldValue) {
    if (which != K_ITIMER_REAL) {
        return -K_EINVAL;  // the virtual and profiling timers would need per-thread CPU accounting
    }
    KMemory* memory = thread->memory;
    if ((newValue && !memory->canRead(newValue, 16)) || (oldValue && !memory->canWrite(oldValue, 16))) {
        return -K_EFAULT;
    }
    KProcessTimer* timer = thread->process->alarmTimer.get();
    U32 oldMillies, oldInterval;
    timer->process = thread->process;
    if (!newValue) {
        timer->set(0, 0, oldMillies, oldInterval);  // a missing value disarms, as Linux does
    } else {
        U32 intervalSeconds = memory->readd(newValue), intervalMicros = memory->readd(newValue + 4);
        U32 valueSeconds = memory->readd(newValue + 8), valueMicros = memory->readd(newValue + 12);
        if (intervalMicros >= 1000000 || valueMicros >= 1000000) {
            return -K_EINVAL;
        }
        timer->set(toMillies(valueSeconds, valueMicros), toMillies(intervalSeconds, intervalMicros), oldMillies,
                   oldInterval);
    }
    if (oldValue) {
        writeItimerval(memory, oldValue, oldInterval, oldMillies);
    }
    return 0;
}

S32 syscall_getitimer(KThread* thread, U32 which, U32 value) {
    if (which != K_ITIMER_REAL) {
        return -K_EINVAL;
    }
    if (!thread->memory->canWrite(value, 16)) {
        return -K_EFAULT;
    }
    KProcessTimer* timer = thread->process->alarmTimer.get();
    std::scoped_lock lock(timerMutex());
    writeItimerval(thread->memory, value, timer->interval,
                   millisLeft(timer->deadline, KSystem::getMilliesSinceStart()));
    return 0;
}
