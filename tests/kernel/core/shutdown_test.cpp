// The kernel's teardown at the end of a run. It shuts down process-wide layers (the RAM pool, the
// file tree), so each case runs in a child process of its own.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "tests/kernel/core/corekernel.h"

namespace {

// A guest thread whose host thread waits in a kernel sleep until it is told to end, then leaves
// its process as the interpreter's thread end does.
struct BlockedThread {
    explicit BlockedThread(const std::shared_ptr<KProcess>& process)
        : guest(CoreKernel::makeThread(process)), host([this] {
              ChangeThread running(guest.get());
              result = guest->sleepUntil(~U64{0});
              guest->process->removeThread(guest.get());
          }) {}

    std::unique_ptr<KThread> guest;
    S32 result = 0;
    std::thread host;
};

// Exits 0 and prints "destroyed" only when every check held; any other end names the first
// check that failed.
void destroyTwoRunningProcessesAndAnEndedOne() {
    KSystem::init();
    installKernelServices();
    std::vector<std::unique_ptr<BlockedThread>> blocked;
    std::vector<std::weak_ptr<KProcess>> processes;
    for (int i = 0; i < 2; i++) {
        std::shared_ptr<KProcess> process = CoreKernel::makeProcess(0);
        processes.push_back(process);
        blocked.push_back(std::make_unique<BlockedThread>(process));
        blocked.push_back(std::make_unique<BlockedThread>(process));
    }
    std::shared_ptr<KProcess> ended = CoreKernel::makeProcess(0);  // no threads: waits to be reaped
    ended->terminated = true;
    processes.push_back(ended);
    ended.reset();

    bool sawThreadsEnd = false;
    KSystem::destroy([&] {
        // Every guest thread has left before anything is released.
        sawThreadsEnd = true;
        for (auto& each : blocked) {
            each->host.join();
            if (each->result != K_WAIT_INTERRUPTED || each->guest->process->getThreadCount() != 0) {
                std::fprintf(stderr, "a thread did not end\n");
                std::_Exit(2);
            }
            if (!KSystem::shutingDown) {
                std::fprintf(stderr, "not marked as shutting down\n");
                std::_Exit(3);
            }
        }
        blocked.clear();
    });
    if (!sawThreadsEnd || KSystem::getProcessCount() != 0 || KSystem::shutingDown) {
        std::fprintf(stderr, "table not emptied\n");
        std::_Exit(4);
    }
    for (const auto& process : processes) {
        if (!process.expired()) {
            std::fprintf(stderr, "a process outlived the teardown\n");
            std::_Exit(5);
        }
    }
    std::fprintf(stderr, "destroyed\n");
    std::_Exit(0);
}

TEST(SystemTeardown, EndsEveryGuestThreadThenReleasesEveryProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(destroyTwoRunningProcessesAndAnEndedOne(), ::testing::ExitedWithCode(0), "destroyed");
}

}  // namespace
