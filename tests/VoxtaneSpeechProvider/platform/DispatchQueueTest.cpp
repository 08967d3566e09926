/*
 * Checks the serial queue's order, waiting, nesting, exceptions and shutdown, and that blocks on
 * the global queue do not hold each other up. Blocks record what they see, and the test thread
 * reads it after a sync, a join or a future has made sure that they have run. Plain containers
 * need no lock where only blocks of one serial queue touch them. Where a block may outlive the
 * statement that waits for it, the state is held by a shared_ptr.
 */
#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace voxtane::platform;

namespace {

// A limit for waits that should end almost at once, so a broken queue fails the test instead of
// hanging it.
constexpr auto kLongWait = std::chrono::seconds(10);

TEST(SerialDispatchQueue, RunsBlocksInSubmissionOrderOneAtATime)
{
    SerialDispatchQueue queue("org.voxtane.test-order", QualityOfService::userInitiated);
    std::vector<int> order; // touched only by the queue's blocks
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means that
            // another block is still between its two counter steps.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    std::vector<int> seen;
    // Queued behind the 500 blocks, so all of them have run when it does. Copying on the worker
    // keeps order away from the test thread.
    queue.sync([&] { seen = order; });
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialDispatchQueue, KeepsEachSubmittersOrderAcrossThreads)
{
    SerialDispatchQueue queue("org.voxtane.test-threads", QualityOfService::userInteractive);
    constexpr int kThreads = 4, kBlocks = 200;
    // One list for each submitter, because only the order within a thread is promised; blocks of
    // different threads may interleave freely.
    std::vector<std::vector<int>> perThread(kThreads); // touched only by the queue's blocks
    {
        // The jthreads join at the end of this scope, so every block has been submitted before the
        // sync below.
        std::vector<std::jthread> submitters;
        for (int t = 0; t < kThreads; ++t)
            submitters.emplace_back([&, t] {
                for (int i = 0; i < kBlocks; ++i)
                    queue.async([&, t, i] { perThread[t].push_back(i); });
            });
    }
    // An empty block serves as a barrier: when it returns, the blocks queued before it have
    // finished.
    queue.sync([] {});
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(perThread[t].size(), static_cast<std::size_t>(kBlocks));
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_EQ(perThread[t][i], i);
    }
}

TEST(SerialDispatchQueue, SyncWaitsForItsBlockAndEarlierOnes)
{
    SerialDispatchQueue queue("org.voxtane.test-sync", QualityOfService::utility);
    // Holds the first block back until the test lets it go, which keeps the queue busy while the
    // other thread enters sync.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstDone{false};
    queue.async([&] {
        released.wait();
        firstDone = true;
    });
    std::atomic<bool> syncReturned{false};
    std::thread caller([&] {
        int value = 0;
        queue.sync([&] { value = 42; });
        EXPECT_EQ(value, 42);
        EXPECT_TRUE(firstDone);
        syncReturned = true;
    });
    // Gives the caller time to reach sync. If it is slower than that, the next check passes
    // anyway, so the sleep can miss an error but cannot cause a false alarm.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(syncReturned) << "sync returned before the block ahead of it ran";
    release.set_value();
    caller.join();
    EXPECT_TRUE(syncReturned);
}

TEST(SerialDispatchQueue, SyncFromItsOwnBlockRunsInPlace)
{
    SerialDispatchQueue queue("org.voxtane.test-nested", QualityOfService::standard);
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        // Queued normally, this block would wait for the outer one, which is itself waiting here,
        // and neither would end. Run in place, it gives 1, 2, 3.
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialDispatchQueue, SyncPassesTheBlocksExceptionToTheCaller)
{
    SerialDispatchQueue queue("org.voxtane.test-throw", QualityOfService::standard);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("block failed"); }), std::runtime_error);
    int value = 0;
    // An exception that escaped on the worker thread would end the program, so it has to be caught
    // there and carried over to the caller.
    queue.sync([&] { value = 7; }); // the worker survives
    EXPECT_EQ(value, 7);
}

TEST(SerialDispatchQueue, KnowsItsLabelQualityAndWorker)
{
    SerialDispatchQueue queue("org.voxtane.runtime-read", QualityOfService::userInteractive);
    EXPECT_EQ(queue.label(), "org.voxtane.runtime-read");
    EXPECT_EQ(queue.qualityOfService(), QualityOfService::userInteractive);
    EXPECT_FALSE(queue.isCurrent());
    bool current = false;
    // Linux limits a thread name to 15 bytes and a terminating zero. The label is 24 bytes long,
    // so only its tail fits.
    char name[16] = {};
    queue.sync([&] {
        current = queue.isCurrent();
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_TRUE(current);
    EXPECT_STREQ(name, "ne.runtime-read"); // the label's last 15 bytes
}

TEST(SerialDispatchQueue, DestructionRunsTheBlocksAlreadySubmitted)
{
    std::atomic<int> ran{0};
    {
        SerialDispatchQueue queue("org.voxtane.test-drain", QualityOfService::background);
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                // Yielding makes it likely that blocks are still waiting when the destructor
                // starts, which must run them rather than drop them.
                std::this_thread::yield();
                ++ran;
            });
    }
    EXPECT_EQ(ran, 50);
}

TEST(SerialDispatchQueue, LastOwnerMayLetGoInsideTheQueuesOwnBlock)
{
    auto queue = std::make_shared<SerialDispatchQueue>("org.voxtane.test-self", QualityOfService::utility);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The owner moves into the block, so the queue is reached through this pointer, which must not
    // be used once the block has been submitted.
    SerialDispatchQueue* raw = queue.get();
    raw->async([owner = std::move(queue), done]() mutable {
        // A thread cannot join itself, so the destructor has to manage without waiting for its
        // worker here. The next line still uses a capture, so the running block must also outlive
        // the queue object.
        owner.reset(); // destroys the queue on its own worker
        done->set_value();
    });
    ASSERT_EQ(finished.wait_for(kLongWait), std::future_status::ready);
}

TEST(GlobalDispatchQueue, ABlockThatNeverReturnsDoesNotHoldUpTheNext)
{
    // The first block waits for the second: on a queue that reused one thread this never ends.
    auto secondRan = std::make_shared<std::promise<void>>();
    // Shared with the block, which may still be running if the wait at the end gives up first.
    auto firstEnded = std::make_shared<std::promise<void>>();
    auto firstDone = firstEnded->get_future();
    GlobalDispatchQueue::async(QualityOfService::userInitiated,
                               [wait = secondRan->get_future().share(), firstEnded] {
                                   if (wait.wait_for(kLongWait) == std::future_status::ready)
                                       firstEnded->set_value();
                               });
    GlobalDispatchQueue::async(QualityOfService::userInitiated, [secondRan] { secondRan->set_value(); });
    EXPECT_EQ(firstDone.wait_for(kLongWait), std::future_status::ready);
}

TEST(GlobalDispatchQueue, RunsEveryBlock)
{
    constexpr int kBlocks = 32;
    // Shared: a block may still be inside count_down when the wait returns.
    auto all = std::make_shared<std::latch>(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
        GlobalDispatchQueue::async(QualityOfService::userInteractive, [all] { all->count_down(); });
    all->wait();
}

TEST(QualityOfService, NamesForLogs)
{
    // The names are not simply the enumerators: standard is logged as "default", and two-word
    // names get a hyphen.
    const std::pair<QualityOfService, std::string_view> cases[] = {
        {QualityOfService::background, "background"},
        {QualityOfService::utility, "utility"},
        {QualityOfService::standard, "default"},
        {QualityOfService::userInitiated, "user-initiated"},
        {QualityOfService::userInteractive, "user-interactive"},
    };
    for (const auto& [quality, name] : cases)
        EXPECT_EQ(qualityOfServiceName(quality), name);
}

} // namespace
