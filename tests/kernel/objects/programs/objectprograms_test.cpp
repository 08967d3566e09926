// Static i386 programs print the same natively and under zembrel: pipes, socket pairs with a
// passed descriptor, datagrams, eventfd, epoll, timerfd, signalfd, poll and select, and local
// sockets with abstract names. The program that also uses Internet sockets (objectprocs) runs in
// a network namespace of its own, with the tests of tests/guest/network.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/hostcommand/hostcommand.h"

namespace {

class ObjectPrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(ObjectPrograms, MatchTheNativeRun) {
    std::string name = GetParam();
    std::string program = std::string(ZEMBREL_BINARY_DIR) + "/guest/" + name;
    // A program that deadlocks in one run is ended and fails the test.
    constexpr std::chrono::seconds LIMIT{120};
    HostCommandRun native = runHostCommandWithin(program, LIMIT);
    ASSERT_FALSE(native.timedOut);
    ASSERT_EQ(native.status, 0);
    ASSERT_NE(native.output.find(name + " done"), std::string::npos) << native.output;

    char pattern[] = "/tmp/zembrel-objects-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string home = pattern;
    std::filesystem::create_directories(home + "/root/bin");
    std::filesystem::create_directories(home + "/root/tmp");
    std::filesystem::copy_file(program, home + "/root/bin/" + name);
    std::string command = "cd " + home + " && HOME=" + home + " XDG_DATA_HOME=" + home +
                          "/.local/share SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + ZEMBREL_PATH +
                          " -novideo -nosound -root " + home + "/root /bin/" + name + " < /dev/null 2>&1";
    HostCommandRun emulated = runHostCommandWithin(command, LIMIT);
    std::filesystem::remove_all(home);
    EXPECT_FALSE(emulated.timedOut) << emulated.output;
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    // The emulator's own lines come before and after the program's.
    EXPECT_NE(emulated.output.find(native.output), std::string::npos) << "native:\n"
                                                                       << native.output << "emulated:\n"
                                                                       << emulated.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, ObjectPrograms, ::testing::Values("objectcalls", "abstractsockets"));

}  // namespace
