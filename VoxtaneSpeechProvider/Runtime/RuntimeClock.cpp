/*
 * Supplies the steady clock together with waits that end at a point on it, so changes to the
 * system's wall time do not move a deadline. One shared instance serves every caller of steady().
 */
#include "VoxtaneSpeechProvider/Runtime/RuntimeClock.h"

#include <algorithm>
#include <cerrno>

namespace voxtane {

namespace {

class SteadyRuntimeClock final : public RuntimeClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override
    {
        // May return before the deadline, so the caller has to test its condition again.
        condition.wait_until(lock, deadline);
    }

    int poll(pollfd* descriptors, nfds_t count, TimePoint deadline) override
    {
        for (;;) {
            // Rounding up turns 0.3 ms into 1 ms; rounding down would spin on zero timeouts. Waits
            // are cut to 60000 ms, so a zero result before the deadline just goes round again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
            const int result = ::poll(descriptors, count, left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0);
            if (result < 0 && errno == EINTR)
                continue;
            if (result == 0 && now() < deadline)
                continue;
            return result;
        }
    }
};

} // namespace

std::shared_ptr<RuntimeClock> RuntimeClock::steady()
{
    static const std::shared_ptr<RuntimeClock> clock = std::make_shared<SteadyRuntimeClock>();
    return clock;
}

RuntimeClock::TimePoint secondsAfter(RuntimeClock::TimePoint start, double seconds)
{
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

} // namespace voxtane
