#ifndef ZEMBREL_TESTS_WHENBLOCKED_H
#define ZEMBREL_TESTS_WHENBLOCKED_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/kthread.h"

// True once the guest thread sleeps in a kernel wait: it records the condition it sleeps on
// while it holds that condition's mutex, so a wake-up sent after this cannot be lost. False
// when giveUp turned true first.
inline bool waitUntilBlocked(KThread* thread, const std::atomic<bool>& giveUp) {
    while (!giveUp.load()) {
        {
            std::scoped_lock lock(thread->waitingCondSync);
            if (thread->waitingCond) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs an action on a host thread of its own once a guest thread sleeps in a kernel wait, so a
// test wakes, signals or ends a wait that has really begun, however slowly the machine runs.
// join() gives up the watch first: a call that returned without waiting then fails on its result
// instead of hanging the test.
class WhenBlocked {
public:
    WhenBlocked() = default;
    WhenBlocked(KThread* waiter, std::function<void()> action)
        : giveUp(std::make_shared<std::atomic<bool>>(false)),
          host([waiter, action = std::move(action), giveUp = giveUp] {
              if (waitUntilBlocked(waiter, *giveUp)) {
                  action();
              }
          }) {}
    WhenBlocked(WhenBlocked&&) = default;
    WhenBlocked& operator=(WhenBlocked&& other) {
        join();
        giveUp = std::move(other.giveUp);
        host = std::move(other.host);
        return *this;
    }
    ~WhenBlocked() { join(); }

    bool joinable() const { return host.joinable(); }
    void join() {
        if (host.joinable()) {
            giveUp->store(true);
            host.join();
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> giveUp;
    std::thread host;
};

#endif
