// Locks a guest holds across gate calls, and the scenarios in which the event queue, the window
// table and the main thread's work could wait on each other. Each scenario ends, or the test
// reports the deadlock after a minute.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/sdl/knativeinput.h"
#include "platform/sdl/sdldispatch.h"
#include "util/zembrelcondition.h"
#include "x11fixture.h"

namespace {

constexpr auto DEADLOCK = std::chrono::seconds(60);

class Locking : public X11Test {
protected:
    // Runs f on a host thread of its own; the future ends when f does.
    std::future<void> onThread(std::function<void()> f) { return std::async(std::launch::async, std::move(f)); }
    // Waits until the client's thread sleeps in a wait of the server.
    static void untilWaiting(GuestClient& who) {
        for (;;) {
            {
                std::scoped_lock lock(who.thread->waitingCondSync);
                if (who.thread->waitingCond) {
                    return;
                }
            }
            std::this_thread::yield();
        }
    }
};

TEST_F(Locking, TheServerGrabMakesOtherThreadsWaitButNotItsHolder) {
    GuestClient first(10, 11);
    GuestClient second(20, 21);
    EXPECT_EQ(first.call(2), 0u);
    EXPECT_EQ(first.call(2), 0u) << "the holder takes it again";
    EXPECT_EQ(second.call(3), 0u) << "a release by another thread is ignored";
    EXPECT_TRUE(server()->serverGrabLock.isHeldBy(first.thread.get()));
    std::atomic<bool> secondHasIt{false};
    std::future<void> waiter = onThread([&] {
        second.call(2);
        secondHasIt = true;
    });
    untilWaiting(second);
    EXPECT_FALSE(secondHasIt);
    first.call(3);
    EXPECT_FALSE(secondHasIt) << "held twice, released once";
    first.call(3);
    ASSERT_EQ(waiter.wait_for(DEADLOCK), std::future_status::ready);
    EXPECT_TRUE(secondHasIt);
    EXPECT_TRUE(server()->serverGrabbed);
    second.call(3);
    EXPECT_FALSE(server()->serverGrabbed);
}

TEST_F(Locking, AHolderThatEndsLeavesItsLockToTheNextWaiter) {
    GuestClient first(10, 11);
    GuestClient second(20, 21);
    first.open();
    std::shared_ptr<DisplayData> connection = first.connection();
    EXPECT_TRUE(connection->eventLock.lock(first.thread.get()));
    std::future<void> waiter = onThread([&] {
        ChangeThread running(second.thread.get());
        EXPECT_TRUE(connection->eventLock.lock(second.thread.get()));
    });
    untilWaiting(second);
    first.process->removeThread(first.thread.get());  // the holder ends without unlocking
    ASSERT_EQ(waiter.wait_for(DEADLOCK), std::future_status::ready);
    EXPECT_TRUE(connection->eventLock.isHeldBy(second.thread.get()));
    first.process->addThread(first.thread.get());
}

TEST_F(Locking, AWaiterThatIsEndedStopsWaiting) {
    GuestClient first(10, 11);
    GuestClient second(20, 21);
    first.call(2);
    std::future<void> waiter = onThread([&] { second.call(2); });
    untilWaiting(second);
    second.thread->terminating.store(1);
    {
        std::shared_ptr<ZembrelCondition> condition;
        {
            std::scoped_lock lock(second.thread->waitingCondSync);
            condition = second.thread->waitingCond;
        }
        if (condition) {
            std::scoped_lock lock(condition->mutex);
            condition->signalAll();
        }
    }
    ASSERT_EQ(waiter.wait_for(DEADLOCK), std::future_status::ready);
    EXPECT_FALSE(server()->serverGrabLock.isHeldBy(second.thread.get()));
    EXPECT_TRUE(server()->serverGrabLock.isHeldBy(first.thread.get()));
}

// A guest keeps its queue locked while another thread destroys a window it listens on (the
// DestroyNotify is queued under the window table's lock), and meanwhile asks the window table
// itself.
TEST_F(Locking, AQueueKeptLockedDoesNotHoldUpTheWindowTable) {
    GuestClient listener(10, 11);
    GuestClient destroyer(20, 21);
    listener.open();
    destroyer.open();
    std::vector<U32> windows;
    for (int i = 0; i < 50; i++) {
        U32 w = destroyer.createWindow(destroyer.root, 0, 0, 5, 5);
        listener.call(15, {listener.display, w, X_StructureNotifyMask});
        windows.push_back(w);
    }
    listener.call(156, {listener.display});  // kept locked
    std::future<void> destroying = onThread([&] {
        for (U32 w : windows) {
            destroyer.call(9, {destroyer.display, w});
        }
    });
    std::future<void> asking = onThread([&] {
        for (int i = 0; i < 50; i++) {
            U32 w = listener.createWindow(listener.root, 0, 0, 5, 5);
            listener.call(9, {listener.display, w});
        }
    });
    ASSERT_EQ(destroying.wait_for(DEADLOCK), std::future_status::ready);
    ASSERT_EQ(asking.wait_for(DEADLOCK), std::future_status::ready);
    listener.call(157, {listener.display});
    EXPECT_EQ(listener.drain().size(), 50u) << "every DestroyNotify arrived";
}

// A guest keeps its queue locked and asks for a screen pass, which runs on the main thread; the
// main thread meanwhile delivers host input to that guest's window.
TEST_F(Locking, MainThreadWorkAndAKeptQueueLockDoNotWaitOnEachOther) {
    GuestClient guest(10, 11);
    guest.open();
    U32 w = guest.createWindow(guest.root, 0, 0, 100, 100);
    guest.call(22, {guest.display, w});
    guest.call(15, {guest.display, w, X_KeyPressMask});
    guest.drain();
    std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput();
    std::atomic<bool> guestDone{false};
    std::promise<void> mainMarked;
    std::future<void> mainThread = onThread([&] {
        markMainThread();
        mainMarked.set_value();
        int delivered = 0;
        while (!guestDone || delivered < 20) {
            if (delivered < 20) {
                window(w)->keyScreenCoords(38, 5, 5, true);
                delivered++;
            }
            input->waitForEvent(1);
        }
    });
    mainMarked.get_future().wait();
    std::future<void> guestThread = onThread([&] {
        guest.call(156, {guest.display});
        for (int i = 0; i < 5; i++) {
            server()->setRedraw();
            guest.call(187);  // Flush: a forced pass on the main thread
        }
        guest.call(157, {guest.display});
        guestDone = true;
    });
    ASSERT_EQ(guestThread.wait_for(DEADLOCK), std::future_status::ready);
    ASSERT_EQ(mainThread.wait_for(DEADLOCK), std::future_status::ready);
    markMainThread();
    EXPECT_EQ(guest.drain().size(), 20u);
}

// Clients open, select, map, destroy and drain from several threads while input reaches their
// windows: every table and queue is used from all sides at once.
TEST_F(Locking, ClientsAndInputWorkTheServerFromAllSides) {
    std::vector<std::unique_ptr<GuestClient>> clients;
    for (U32 i = 0; i < 4; i++) {
        clients.push_back(std::make_unique<GuestClient>(10 + 10 * i, 11 + 10 * i));
        clients.back()->open();
    }
    std::atomic<bool> stop{false};
    // A bounded number of deliveries: an unthrottled producer would only fill the queues faster
    // than the clients empty them.
    std::future<void> input = onThread([&] {
        for (int round = 0; round < 2000 && !stop; round++) {
            std::shared_ptr<XWindow> root = server()->getRoot();
            std::shared_ptr<XWindow> under = root->getWindowFromPoint(10, 10);
            under->mouseMoveScreenCoords(10, 10);
            under->keyScreenCoords(38, 10, 10, true);
        }
    });
    std::vector<std::future<void>> workers;
    for (auto& each : clients) {
        GuestClient* client = each.get();
        workers.push_back(onThread([client] {
            for (int round = 0; round < 40; round++) {
                U32 w = client->createWindow(client->root, round % 20, 0, 30, 30);
                client->call(15, {client->display, w, X_StructureNotifyMask | X_KeyPressMask | X_PointerMotionMask});
                client->call(15, {client->display, client->root, X_SubstructureNotifyMask});
                client->call(22, {client->display, w});
                client->call(21, {client->display, w, 1, 1, 20, 20});
                client->drain();
                client->call(9, {client->display, w});
            }
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(DEADLOCK), std::future_status::ready);
    }
    stop = true;
    ASSERT_EQ(input.wait_for(DEADLOCK), std::future_status::ready);
}

}  // namespace
