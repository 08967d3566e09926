/*
 * Checks the logging and panic functions from outside, by spawning a probe program once per
 * scenario and comparing what it leaves behind. run() sends the child's standard output and error
 * to files in the test's temporary folder, waits for it to end, and returns its exit status with
 * the text of both streams and the log file. A separate process is needed because a panic ends the
 * one it happens in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tempfolder.h"

extern char** environ;

namespace {

struct ProbeRun {
    // Stays -1 when the probe could not be started.
    int exitStatus = -1;
    std::string out, err, log;
};

// Runs the logging probe with its standard streams in files and ZEMBREL_PROTOCOL_STDIO unset.
class Logging : public TempFolderTest {
protected:

    ProbeRun run(const std::string& scenario, bool withLogFile = true) {
        std::string outPath = pathOf("out"), errPath = pathOf("err"), logPath = pathOf("zembrel.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC lets one test call run() twice without the first run's text showing up in the
        // second.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> env;
        for (char** e = environ; *e; e++) {
            // 23 is the length of the name with its equals sign, so a longer variable name that
            // merely starts the same is kept.
            if (strncmp(*e, "ZEMBREL_PROTOCOL_STDIO=", 23) != 0) {
                env.push_back(*e);
            }
        }
        env.push_back(nullptr);
        std::string logArg = withLogFile ? logPath : "-";
        const char* argv[] = {ZEMBREL_LOG_PROBE, scenario.c_str(), logArg.c_str(), nullptr};
        pid_t pid;
        ProbeRun result;
        int spawned = posix_spawn(&pid, ZEMBREL_LOG_PROBE, &actions, nullptr, (char**)argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(0, spawned);
        if (spawned != 0) {
            return result;
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        // A normal exit gives 0 or more and a death by signal gives a negative number: signal 6
        // becomes -6.
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.out = readRaw("out");
        result.err = readRaw("err");
        result.log = readRaw("zembrel.log");
        return result;
    }
};

// Matches the probe's last message: 9000 letters, the "!" from its format, and the line end that
// klog_fmt adds.
const std::string longLine = std::string(9000, 'L') + "!\n";

TEST_F(Logging, RoutesEveryFormToItsStreamAndTheLogFile) {
    ProbeRun r = run("routing");
    EXPECT_EQ(0, r.exitStatus);
    const std::string out = "one\ntwo\nthreefmt 4 four ABCD\nwarn -5\nx|still out 6\nstill out seven\n"
                            "still out eight|back\n" + longLine;
    // While the probe has the variable set, its three plain messages move to standard error, but
    // the formatted ones stay on standard output.
    const std::string err = "err one\nerr two\nerr three";
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(err, r.err);
    // The nonewline forms leave the line open, so the next message joins it even when it went to
    // another stream: "x|" is followed directly by "err one".
    EXPECT_EQ("one\ntwo\nthreefmt 4 four ABCD\nwarn -5\nx|err one\nerr two\nerr threestill out 6\n"
              "still out seven\nstill out eight|back\n" + longLine,
              r.log)
        << "the log file gets every message, in order";
}

TEST_F(Logging, WithoutALogFileOnlyTheStreamsGetText) {
    ProbeRun r = run("routing", false);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("err one\nerr two\nerr three", r.err);
    EXPECT_TRUE(r.log.empty());
}

TEST_F(Logging, PanicWithoutVideoSleepsThenExitsWithTheMessageLast) {
    ProbeRun r = run("panic-novideo");
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("fatal 7\n", r.err);
    EXPECT_EQ("before the panic\nfatal 7\n", r.log) << "flushed before the process ends";
    // The probe's host prints the bracketed text in place of a real five second sleep.
    EXPECT_EQ("before the panic\n[sleep 5000]", r.out);
    EXPECT_EQ(std::string::npos, (r.out + r.err + r.log).find("late line"))
        << "other threads stay blocked on the log lock";
}

TEST_F(Logging, PanicWritesItsMessageWithoutALineEnd) {
    ProbeRun r = run("panic-plain");
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("abc", r.err);
    EXPECT_EQ("before the panic\nabc", r.log);
}

TEST_F(Logging, PanicWithVideoShowsTheHostBox) {
    ProbeRun returns = run("panic-video");
    EXPECT_EQ(1, returns.exitStatus) << "status 1 even when the host exit returns";
    EXPECT_EQ("before the panic\n[exit 1 box text\n]", returns.out);
    EXPECT_EQ("box text\n", returns.err);
    EXPECT_EQ("before the panic\nbox text\n", returns.log);

    // This host leaves through _exit, which does not flush stdio buffers, so the log text must
    // have been written out before the host was called.
    ProbeRun exits = run("panic-video-exits");
    EXPECT_EQ(1, exits.exitStatus);
    EXPECT_EQ("before the panic\n[exit 1 box text]", exits.out);
    EXPECT_EQ("before the panic\nbox text", exits.log) << "flushed before the host ends the process";
}

} // namespace
