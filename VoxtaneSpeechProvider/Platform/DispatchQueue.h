#pragma once
// Dispatch queues of the provider: serial queues that each own one worker thread, and a global
// queue whose blocks never wait for one another (the start bridge keeps its block running for
// the emulator's whole life, so a global block must never hold up the next one).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace voxtane::platform {

// Kept for logging and thread names only; Linux threads of one user get no priority from it.
enum class QualityOfService { background, utility, standard, userInitiated, userInteractive };

// "user-initiated" and so on, for log lines.
std::string_view qualityOfServiceName(QualityOfService quality);

using DispatchBlock = std::function<void()>;

// One worker thread runs the blocks in the order they were submitted, one at a time.
// Destroying the queue runs the blocks already submitted, then ends the worker; when the last
// owner lets go from inside one of the queue's own blocks, the worker ends after that block.
class SerialDispatchQueue {
public:
    SerialDispatchQueue(std::string label, QualityOfService quality);
    ~SerialDispatchQueue();
    SerialDispatchQueue(const SerialDispatchQueue&) = delete;
    SerialDispatchQueue& operator=(const SerialDispatchQueue&) = delete;

    // Queues the block and returns at once.
    void async(DispatchBlock block);
    // Queues the block and returns when it has run. From one of this queue's own blocks the
    // block runs at once in place, since waiting for it there could never end.
    void sync(const DispatchBlock& block);

    // True on this queue's worker thread.
    bool isCurrent() const;

    const std::string& label() const;
    QualityOfService qualityOfService() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

// The global queue of one quality of service: every block gets a thread of its own at once.
class GlobalDispatchQueue {
public:
    static void async(QualityOfService quality, DispatchBlock block);
};

} // namespace voxtane::platform
