/*
 * Checks that the static calls on KNativeSystem and KNativeThread reach whichever NativeHost is
 * installed, and that the default host really starts threads, sleeps and exits. The installed host
 * is state shared by the whole process, so a test that replaces it has to put the default back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <pthread.h>

#include "platform/knativesystem.h"
#include "platform/knativethread.h"
#include "platform/nativehost.h"

namespace {

class RecordingHost : public NativeHost {
public:
    void exit(const char* message, U32 status) override { calls.push_back("exit " + std::string(message) + " " + std::to_string(status)); }
    void postQuit() override { calls.push_back("quit"); }
    void sleep(U32 milliseconds) override { calls.push_back("sleep " + std::to_string(milliseconds)); }
    // Runs the body on the calling thread before returning, so the caller sees its effects at once
    // and calls needs no lock.
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        calls.push_back("thread");
        body();
        return {};
    }
    std::vector<std::string> calls;
};

TEST(NativeHost, ForwardsToTheInstalledHost) {
    RecordingHost host;
    NativeHost::install(&host);
    KNativeSystem::exit("message", 3);
    KNativeSystem::postQuit();
    KNativeThread::sleep(5000);
    bool ran = false;
    NativeHost::current().startThread([&] { ran = true; });
    // The host is a local of this test, so it is uninstalled before it goes out of scope.
    NativeHost::install(nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ((std::vector<std::string>{"exit message 3", "quit", "sleep 5000", "thread"}), host.calls);
    EXPECT_NE(&host, &NativeHost::current()) << "null goes back to the default";
}

TEST(NativeHost, DefaultHostStartsDetachedThreadsAndSleeps) {
    // The promise carries the new thread's id back, since a detached thread cannot be joined.
    std::promise<pthread_t> ranOn;
    std::future<pthread_t> ran = ranOn.get_future();
    std::thread::native_handle_type handle = NativeHost::current().startThread([&] { ranOn.set_value(pthread_self()); });
    ASSERT_EQ(std::future_status::ready, ran.wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(pthread_equal(handle, ran.get())) << "the handle names the thread that ran the body";
    auto start = std::chrono::steady_clock::now();
    KNativeThread::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
TEST(NativeHostDeathTest, DefaultExitEndsAtOnceWithTheStatus) {
    EXPECT_EXIT(KNativeSystem::exit("gone", 7), testing::ExitedWithCode(7), "");
}

} // namespace
