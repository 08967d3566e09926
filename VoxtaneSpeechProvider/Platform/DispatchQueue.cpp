#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace voxtane::platform {

std::string_view qualityOfServiceName(QualityOfService quality)
{
    switch (quality) {
    case QualityOfService::background: return "background";
    case QualityOfService::utility: return "utility";
    case QualityOfService::standard: return "default";
    case QualityOfService::userInitiated: return "user-initiated";
    case QualityOfService::userInteractive: return "user-interactive";
    }
    return "unknown";
}

namespace {

// Linux keeps 15 bytes of a thread name; the end of a reverse-DNS label says the most.
void nameCurrentThread(std::string_view name)
{
    constexpr std::size_t kLimit = 15;
    if (name.size() > kLimit)
        name.remove_prefix(name.size() - kLimit);
    pthread_setname_np(pthread_self(), std::string(name).c_str());
}

} // namespace

struct SerialDispatchQueue::State {
    State(std::string label, QualityOfService quality) : label(std::move(label)), quality(quality) {}

    void run()
    {
        current = this;
        nameCurrentThread(label);
        std::unique_lock guard(mutex);
        for (;;) {
            wake.wait(guard, [this] { return stopping || !blocks.empty(); });
            if (blocks.empty())
                return; // stopping, and every submitted block has run
            DispatchBlock block = std::move(blocks.front());
            blocks.pop_front();
            guard.unlock();
            block();
            block = nullptr; // captures die on the worker, before the next block starts
            guard.lock();
        }
    }

    const std::string label;
    const QualityOfService quality;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DispatchBlock> blocks; // guarded by mutex
    bool stopping = false;            // guarded by mutex
    // Set in the constructor before any block can be submitted; read by the owner only.
    std::thread worker;

    // The state whose worker is the calling thread, if any.
    static thread_local const State* current;
};

thread_local const SerialDispatchQueue::State* SerialDispatchQueue::State::current = nullptr;

SerialDispatchQueue::SerialDispatchQueue(std::string label, QualityOfService quality)
    : state(std::make_shared<State>(std::move(label), quality))
{
    // The worker shares the state so that it can outlive this object when the last owner goes
    // away inside one of the queue's own blocks.
    state->worker = std::thread([shared = state] { shared->run(); });
}

SerialDispatchQueue::~SerialDispatchQueue()
{
    {
        std::scoped_lock guard(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_one();
    if (isCurrent())
        state->worker.detach();
    else
        state->worker.join();
}

void SerialDispatchQueue::async(DispatchBlock block)
{
    // Once the block is queued it may run and drop the last owner of this queue before we
    // return; the local reference keeps the state alive until the wake-up is sent.
    const std::shared_ptr<State> keep = state;
    {
        std::scoped_lock guard(keep->mutex);
        keep->blocks.push_back(std::move(block));
    }
    keep->wake.notify_one();
}

void SerialDispatchQueue::sync(const DispatchBlock& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;                 // guarded by doneMutex
    std::exception_ptr failure;        // written by the worker before done
    async([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        std::scoped_lock guard(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock guard(doneMutex);
    doneSignal.wait(guard, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

bool SerialDispatchQueue::isCurrent() const
{
    return State::current == state.get();
}

const std::string& SerialDispatchQueue::label() const
{
    return state->label;
}

QualityOfService SerialDispatchQueue::qualityOfService() const
{
    return state->quality;
}

void GlobalDispatchQueue::async(QualityOfService quality, DispatchBlock block)
{
    std::thread([block = std::move(block)] {
        nameCurrentThread("voxtane-global");
        block();
    }).detach();
}

} // namespace voxtane::platform
