#pragma once
// The clock behind every time limit of the engine client. The client never reads the time or
// sleeps by itself, so tests can hand it a clock they move by hand and run a 45-second
// time-out without waiting for it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <poll.h>

namespace voxtane {

class RuntimeClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RuntimeClock() = default;

    virtual TimePoint now() = 0;
    // Waits on `condition` (whose mutex `lock` holds) until it is signalled or `deadline` has
    // passed on this clock; may also return spuriously.
    virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) = 0;
    // poll(2) until one of the descriptors is ready or `deadline` has passed; returns as poll
    // does (0 when the deadline passed first).
    virtual int poll(pollfd* descriptors, nfds_t count, TimePoint deadline) = 0;

    // The real monotonic clock.
    static std::shared_ptr<RuntimeClock> steady();
};

RuntimeClock::TimePoint secondsAfter(RuntimeClock::TimePoint start, double seconds);

} // namespace voxtane
