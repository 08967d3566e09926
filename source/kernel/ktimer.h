#ifndef ZEMBREL_KERNEL_KTIMER_H
#define ZEMBREL_KERNEL_KTIMER_H

#include <memory>

#include "util/types.h"

class KProcess;

// One entry of the system's timer list. Timers run on the emulator's main thread with the list's
// mutex held, so run may add and remove entries but a thread must not add or remove one while it
// holds a lock that some run takes.
class KTimerCallback {
public:
    KTimerCallback() = default;
    virtual ~KTimerCallback();
    KTimerCallback(const KTimerCallback&) = delete;
    KTimerCallback& operator=(const KTimerCallback&) = delete;

    // True when the entry is to leave the list.
    virtual bool run() = 0;

    // Milliseconds since start (KSystem::getMilliesSinceStart); guarded by the list's mutex.
    U32 deadline = 0;
    U32 interval = 0;  // reload interval in milliseconds, 0 = one-shot
    bool active = false;
};

void addTimer(KTimerCallback* timer);
void removeTimer(KTimerCallback* timer);
// Runs every due entry; the main loop calls it when getNextTimer answers 0.
void runTimers();
// Milliseconds until the earliest deadline: 0 when one is due, 0xFFFFFFFF with no entry.
U32 getNextTimer();

// A process's alarm timer: raises SIGALRM on the process. Armed while its deadline is not 0.
class KProcessTimer final : public KTimerCallback {
public:
    bool run() override;
    // alarm(): the whole seconds that were left of the previous alarm.
    U32 alarm(U32 seconds);
    // setitimer(ITIMER_REAL) in milliseconds; the previous value and interval come back.
    void set(U32 valueMillies, U32 intervalMillies, U32& oldValueMillies, U32& oldIntervalMillies);
    void disarm();

    std::weak_ptr<KProcess> process;
};

#endif
