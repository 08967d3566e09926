// The host-command helper: output, exit status and killing signal as the callers read them, and
// the runner's inherited descriptors kept from the commands; the guest's part of zembrel's output.

#include "support/hostcommand/hostcommand.h"
#include "support/hostcommand/hostprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Opened before main, as a descriptor the test runner hands down would be.
const int inheritedDescriptor = open("/dev/null", O_RDONLY);

struct CommandCase {
    const char* name;
    std::string command;
    std::string output;
    int status;
    int signal;
    int shellStatus;
};

class HostCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(HostCommand, ReportsOutputAndEnd) {
    const CommandCase& c = GetParam();
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "with a time limit" : "without a time limit");
        HostCommandRun run = limited ? runHostCommandWithin(c.command, std::chrono::seconds(60))
                                     : runHostCommand(c.command);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.shellStatus(), c.shellStatus);
        EXPECT_FALSE(run.timedOut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HostCommand,
    testing::Values(
        CommandCase{"Success", "printf 'one\\ntwo'", "one\ntwo", 0, 0, 0},
        CommandCase{"ExitStatus", "echo partial; exit 3", "partial\n", 3, 0, 3},
        // Only the standard output is collected.
        CommandCase{"ErrorsLeftOut", "echo out; echo err >&2", "out\n", 0, 0, 0},
        CommandCase{"ErrorsMerged", "(echo out; echo err >&2) 2>&1", "out\nerr\n", 0, 0, 0},
        // More than one read's worth arrives whole.
        CommandCase{"LongOutput", "head -c 100000 /dev/zero | tr '\\0' x", std::string(100000, 'x'), 0, 0, 0},
        CommandCase{"Killed", "echo before; kill -TERM $$", "before\n", -1, SIGTERM, 128 + SIGTERM}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(HostCommandDescriptors, InheritedOnesStayOpenHereButNotInTheCommand) {
    ASSERT_GE(inheritedDescriptor, 3);
    std::string fd = std::to_string(inheritedDescriptor);
    HostCommandRun run = runHostCommand("if [ -e /dev/fd/" + fd + " ]; then echo open; else echo closed; fi");
    EXPECT_EQ(run.output, "closed\n");
    int flags = fcntl(inheritedDescriptor, F_GETFD);
    ASSERT_NE(flags, -1) << "the test's own descriptor must stay usable";
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

// Whether a process has gone: no longer there, or a zombie nobody reaps.
bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return true;
    }
    char state = line[line.rfind(')') + 2];
    return state == 'Z' || state == 'X';
}

// A command that never ends is given up on at its limit with what it printed so far, and every
// process it started goes with it, also one in a process group of its own (as a job-control test
// program's children are) that still holds the output open.
TEST(HostCommandLimit, AHungCommandIsKilledWithItsWholeSessionAndKeepsItsOutput) {
    HostCommandRun run =
        runHostCommandWithin("echo before; set -m; sleep 1000 & echo $!; sleep 1000", std::chrono::seconds(1));
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.shellStatus(), -1);
    ASSERT_EQ(run.output.rfind("before\n", 0), 0u) << run.output;
    pid_t background = static_cast<pid_t>(std::atoi(run.output.c_str() + 7));
    ASSERT_GT(background, 0) << run.output;
    EXPECT_TRUE(processGone(background));
}

// A session of its own: its process group is orphaned, so the stop signals of a terminal are not
// delivered to it whatever the runner's session looks like, here as everywhere.
TEST(HostCommandLimit, TheCommandRunsInASessionOfItsOwn) {
    HostCommandRun run = runHostCommandWithin("cat /proc/$$/stat", std::chrono::seconds(60));
    size_t nameEnd = run.output.rfind(')');
    ASSERT_NE(nameEnd, std::string::npos) << run.output;
    // The shell's id; after its name: state, parent, process group, session.
    long pid = std::atol(run.output.c_str()), parent = 0, group = 0, session = 0;
    char state = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str() + nameEnd + 1, " %c %ld %ld %ld", &state, &parent, &group, &session), 4);
    EXPECT_EQ(session, pid);
    EXPECT_NE(session, getsid(0));
}

struct PrintedCase {
    const char* name;
    std::string printed;
    bool found;
    std::string guest;
};

class ZembrelOutput : public testing::TestWithParam<PrintedCase> {};

TEST_P(ZembrelOutput, GuestPartLiesBetweenTheLaunchAndShutdownLines) {
    const PrintedCase& c = GetParam();
    std::string guest = "untouched";
    EXPECT_EQ(zembrelGuestPart(c.printed, guest), c.found);
    EXPECT_EQ(guest, c.found ? c.guest : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Printed, ZembrelOutput,
    testing::Values(
        PrintedCase{"AfterStartUpLines", "setting up\nLaunching \"/bin/a\" \nguest\nlines\nZembrel shutdown\n", true,
                    "guest\nlines\n"},
        PrintedCase{"LaunchFirst", "Launching \"/bin/a\" \nguest\nZembrel shutdown\n", true, "guest\n"},
        PrintedCase{"NothingFromTheGuest", "Launching \"/bin/a\" \nZembrel shutdown\n", true, ""},
        // Only a line that starts with the word is the launch line, and the guest may print it too.
        PrintedCase{"LaunchWordInsideALine", "not Launching here\nLaunching \"/bin/a\" \nLaunching x\nZembrel shutdown\n",
                    true, "Launching x\n"},
        PrintedCase{"NoLaunchLine", "not Launching here\nguest\nZembrel shutdown\n", false, ""},
        // A run that ended early, or whose guest printed after the end, has no trustworthy part.
        PrintedCase{"NoShutdownLine", "Launching \"/bin/a\" \nguest\n", false, ""},
        PrintedCase{"TextAfterShutdown", "Launching \"/bin/a\" \nZembrel shutdown\nmore\n", false, ""},
        PrintedCase{"ShutdownOnTheLaunchLine", "Launching \"/bin/a\" Zembrel shutdown\n", false, ""},
        PrintedCase{"Empty", "", false, ""}),
    [](const testing::TestParamInfo<PrintedCase>& info) { return std::string(info.param.name); });

// A program the test talks to: lines both ways, the environment added, the end and its status;
// one killed at the end of its object; one whose output ends before its last line's newline.
TEST(HostProcessTalk, LinesBothWaysThenTheEnd) {
    HostProcess echo({"sh", "-c", "echo \"hello $GREETING\"; read line; echo \"got $line\"; printf partial; exit 3"},
                     {"GREETING=there"});
    ASSERT_TRUE(echo.started());
    std::string line;
    ASSERT_TRUE(echo.readLine(line));
    EXPECT_EQ(line, "hello there");
    ASSERT_TRUE(echo.writeLine("it"));
    EXPECT_TRUE(echo.waitForLine("got it"));
    ASSERT_TRUE(echo.readLine(line));
    EXPECT_EQ(line, "partial");
    EXPECT_FALSE(echo.readLine(line));
    EXPECT_EQ(echo.wait(), 3);
    EXPECT_EQ(echo.transcript, "hello there\ngot it\npartial\n");
}

TEST(HostProcessTalk, TheEndOfOutputEndsAWaitForALineAndAKillIsReported) {
    HostProcess quiet({"sh", "-c", "echo one; kill -TERM $$"});
    EXPECT_FALSE(quiet.waitForLine("never"));
    EXPECT_EQ(quiet.wait(), 128 + SIGTERM);
    pid_t pid;
    {
        HostProcess waiting({"sh", "-c", "read line"});
        pid = waiting.pid;
        ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(kill(pid, 0), -1) << "a program still running is killed and reaped with its object";
}

}  // namespace
