#ifndef ZEMBREL_KERNEL_KHOSTWAIT_H
#define ZEMBREL_KERNEL_KHOSTWAIT_H

#include <memory>
#include <mutex>

#include "util/types.h"

class KThread;
class ZembrelCondition;

// Result of a blocking kernel operation that a signal interrupted; the dispatcher restarts it
// after the handler.
constexpr S32 K_WAIT_INTERRUPTED = -998;

// Lets a guest thread blocked on a host descriptor (a named pipe) be woken by a signal or by its
// termination: the wait polls the descriptor together with an event descriptor of its own that
// wake() makes readable. While it polls, the thread's waiting condition is this wait's own, so
// a sender marks it interrupted as it does any blocked thread, and the memory layer sees it
// asleep in the kernel.
class KHostWait {
public:
    KHostWait();
    ~KHostWait();
    KHostWait(const KHostWait&) = delete;
    KHostWait& operator=(const KHostWait&) = delete;

    // Called by whoever interrupts or ends the thread, after setting its flags (interrupted under
    // KThread::waitingCondSync, where the wait reads it).
    void wake();

    // Waits until the descriptor is ready for the poll events. 0 when ready (or on a host error
    // the following transfer will report); K_WAIT_INTERRUPTED when the thread was interrupted
    // (the flag is cleared); -4 (EINTR) when it is terminating.
    S32 waitFor(KThread* thread, int fd, short events);

private:
    int descriptor();

    std::mutex mutex;   // guards eventFd's creation
    int eventFd = -1;   // created on first use, closed with the thread
    // Recorded as the thread's waiting condition while it polls; nobody waits on it.
    const std::shared_ptr<ZembrelCondition> condition;
};

#endif
