// A host quit that ends the emulator while its guests still run, in this process as the speech
// provider's end does it: the guests end as a SIGKILL ends a process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "emulation/cpu/normal/normal_thread.h"
#include "platform/knativesystem.h"
#include "source/sdl/zembrelmain.h"
#include "util/tempfolder.h"

namespace {

class QuitWhileAGuestRuns : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The emulator's local directory is the test's own; no display or sound device.
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/.local/share").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    std::string makeRoot() {
        std::string root = dir + "/root";
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(root + "/tmp");
        std::filesystem::copy_file(std::string(ZEMBREL_BINARY_DIR) + "/guest/startup_mapandwait",
                                   root + "/bin/mapandwait");
        writeRaw("root/tmp/data", std::string(4096, '.'));
        return root;
    }
};

// Runs the mapping guest with `threads` more threads until it says it has written, then ends
// the emulator with quits; true when the guest got that far.
bool runGuestAndQuit(const std::string& root, const char* threads) {
    std::atomic<bool> returned{false};
    std::thread emulator([&] {
        const char* argv[] = {"zembrel", "-novideo", "-nosound", "-root", root.c_str(), "/bin/mapandwait", "/tmp/data",
                              "/tmp/ready", threads};
        zembrelmain(static_cast<int>(std::size(argv)), const_cast<char**>(argv));
        returned = true;
    });
    // The guest says when it has written; a guest that never does fails the test at its bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(root + "/tmp/ready") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ready = std::filesystem::exists(root + "/tmp/ready");
    // The first quit of a pair ends the first process, the second the main loop.
    while (!returned) {
        KNativeSystem::postQuit();
        KNativeSystem::postQuit();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    emulator.join();
    return ready;
}

TEST_F(QuitWhileAGuestRuns, WritesThroughASharedMappingReachTheFile) {
    std::string root = makeRoot();
    ASSERT_TRUE(runGuestAndQuit(root, "0")) << "the guest never wrote into its mapping";
    EXPECT_EQ(readRaw("root/tmp/data").substr(0, 27), "written through the mapping");
}

// The teardown frees the guest memory's pages once every guest thread has left, not while the
// threads it ended still release their own.
TEST_F(QuitWhileAGuestRuns, TheTeardownWaitsForEveryGuestThread) {
    std::string root = makeRoot();
    ASSERT_TRUE(runGuestAndQuit(root, "16")) << "the guest never started its threads";
    EXPECT_EQ(platformThreadCount.load(), 0u);
}

}  // namespace
