#ifndef ZEMBREL_KERNEL_KTIMERFD_H
#define ZEMBREL_KERNEL_KTIMERFD_H

#include "kernel/ktimer.h"
#include "kernel/kwaitable.h"

class KTimer;

// The entry of the kernel timer list behind one timerfd.
class KRunTimer final : public KTimerCallback {
public:
    explicit KRunTimer(KTimer* timer) : timer(timer) {}
    bool run() override;

private:
    KTimer* const timer;
};

// timerfd: counts the expirations of a one-shot or periodic timer; a read takes the count.
class KTimer : public KWaitableObject {
public:
    explicit KTimer(U32 clock) : KWaitableObject(KTYPE_TIMER, "KTimer::waitCond"), clock(clock), runTimer(this) {}
    ~KTimer() override;

    // Arms (expiry in wall-clock microseconds) or, with expiry 0, disarms the timer.
    void setTimes(U64 intervalMicros, U64 expiryMicros);
    void getTimes(U64& intervalMicros, U64& expiryMicros);

    bool isReadReady() override { return count.load() != 0; }
    bool isWriteReady() override { return false; }
    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-95); }
    U32 write(KThread*, U32, U32) override { return static_cast<U32>(-22); }
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    BString selfFd() override { return BString::copy("anon_inode:[timer]"); }

    // The clock absolute times are given in; the timer itself runs on wall-clock time.
    const U32 clock;

private:
    friend class KRunTimer;
    // Counts one expiration and re-arms a periodic timer; true when the list drops the entry.
    bool expire();

    U64 interval = 0;  // guarded by lockCond's mutex
    U64 expiry = 0;    // guarded by lockCond's mutex
    std::atomic<U64> count{0};  // changed under lockCond's mutex, read by readiness checks
    // Last, so that it leaves the timer list before the rest of the object goes.
    KRunTimer runTimer;
};

#endif
