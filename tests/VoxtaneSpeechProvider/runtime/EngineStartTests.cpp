// The engine start's own pieces: the working tree, the private pipes and the start bridge.

#include "RuntimeTestSupport.h"

#include "VoxtaneSpeechProvider/Runtime/VoxtaneStartZembrel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands the current environment to the spawned
// command.
extern char** environ;

namespace voxtane::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // content mismatch in the caller's check.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

struct stat statusOf(const fs::path& path)
{
    struct stat status {};
    // lstat does not follow links, so a symbolic link standing in for a pipe or folder would be
    // seen as a link. After a failure the caller gets an all-zero status, with the failure already
    // recorded.
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The folder names of a run end in the process id, so the tests build the expected names from
// their own.
const std::string kProcess = std::to_string(getpid());

TEST(EngineStart, WorkingTreeLayout)
{
    StandInRuntime engine({});
    // Prepares the folders without starting an engine. The zip is used where it lies in the
    // bundle, while the engine files are copied into the caches.
    const auto files = engine.runtime().prepareRuntimeFiles();
    const fs::path tree = engine.caches() / "VoxtaneRuntime-3";
    EXPECT_EQ(files.root, tree / ("process-" + kProcess) / "root");
    EXPECT_EQ(files.runtimeZip, engine.bundle() / "zembrel.zip");
    EXPECT_EQ(files.engine, tree / "engine");
    EXPECT_TRUE(fs::is_directory(files.root));
    EXPECT_TRUE(fs::is_directory(files.engine / "logs"));
    EXPECT_EQ(readFile(files.engine / "voxtane" / "vorl.exe"), "host");
    EXPECT_EQ(readFile(files.engine / "voxtane" / "zk4.dll"), "engine");
}

TEST(EngineStart, EngineCopyIsRenewedOnlyWhenAnEngineFileIsMissing)
{
    StandInRuntime engine({});
    const fs::path copy = engine.engineCopy();

    // This creates a copy that holds one engine file but lacks vorl.exe, which is what triggers
    // the renewal. The renewal replaces the whole folder, so the leftover goes too.
    writeFile(copy / "voxtane" / "zk4.dll", "old engine");
    writeFile(copy / "leftover.txt", "old");
    engine.runtime().prepareRuntimeFiles();
    EXPECT_FALSE(fs::exists(copy / "leftover.txt"));
    EXPECT_EQ(readFile(copy / "voxtane" / "zk4.dll"), "engine");

    // Now both engine files exist and only the content differs. The check is for presence, not
    // content, so the changed file and the extra one both survive.
    writeFile(copy / "voxtane" / "zk4.dll", "patched engine");
    writeFile(copy / "leftover.txt", "kept");
    engine.runtime().prepareRuntimeFiles();
    EXPECT_EQ(readFile(copy / "voxtane" / "zk4.dll"), "patched engine");
    EXPECT_EQ(readFile(copy / "leftover.txt"), "kept");
}

TEST(EngineStart, TransportIsPrivateAndReplacesLeftovers)
{
    ScratchFolder engine;
    const fs::path pipes = engine.path() / ("ipc-" + kProcess);
    // Ordinary files take the names of the pipes, and mkfifo fails on a name that exists, so the
    // old content has to go first. The folder is also opened to everyone, so the 0700 below cannot
    // be a lucky remainder.
    writeFile(pipes / "commands", "stale");
    writeFile(pipes / "responses", "stale");
    writeFile(pipes / "other", "stale");
    fs::permissions(pipes, fs::perms::all);

    const auto transport = EmbeddedVoxtaneRuntime::makeTransport(engine.path());
    EXPECT_EQ(transport.directoryName, "ipc-" + kProcess);
    EXPECT_EQ(statusOf(pipes).st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(pipes / "other"));
    for (const char* name : {"commands", "responses"}) {
        const struct stat status = statusOf(pipes / name);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << name;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }

    // The write end is "commands", the read end "responses"; neither leaks into programs the
    // process starts.
    struct stat opened {};
    // The inode numbers tell which pipe each descriptor belongs to, so swapped ends would be
    // noticed.
    ASSERT_EQ(fstat(transport.write, &opened), 0);
    EXPECT_EQ(opened.st_ino, statusOf(pipes / "commands").st_ino);
    ASSERT_EQ(fstat(transport.read, &opened), 0);
    EXPECT_EQ(opened.st_ino, statusOf(pipes / "responses").st_ino);
    EXPECT_TRUE(fcntl(transport.write, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(transport.read, F_GETFD) & FD_CLOEXEC);
    close(transport.read);
    close(transport.write);
}

TEST(EngineStart, TransportFolderThatCannotBeMadeGivesTheFileSystemError)
{
    ScratchFolder scratch;
    const fs::path notAFolder = scratch.path() / "engine";
    // A regular file stands where the engine folder should be, so no folder can be created below
    // it.
    writeFile(notAFolder, "a file");
    EXPECT_THROW(EmbeddedVoxtaneRuntime::makeTransport(notAFolder), fs::filesystem_error);
}

TEST(EngineStart, WhatARunMadeGoesWhenItEndsAndItsLogStays)
{
    StandInRuntime engine({.scenarios = {"chatter"}});
    // One complete utterance makes sure that the host was launched and its output written before
    // the files are checked.
    ASSERT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, "");
    const fs::path tree = engine.caches() / "VoxtaneRuntime-3";
    const fs::path processFolder = tree / ("process-" + kProcess);
    const fs::path pipes = tree / "engine" / ("ipc-" + kProcess);
    EXPECT_TRUE(fs::exists(pipes / "commands"));
    // The engine host program's output is the run's log, as the emulator's is.
    const std::string chatter = "engine host chatter on standard output\nengine host chatter on standard error\n";
    EXPECT_EQ(readFile(processFolder / "root" / "zembrel-ios.log"), chatter);

    // The scratch caches folder outlives the runtime, so its content can still be examined. The
    // log was inside the process folder, which is removed, so it must be found one level up
    // afterwards.
    engine.endRuntime();
    EXPECT_FALSE(fs::exists(processFolder));
    EXPECT_FALSE(fs::exists(pipes));
    EXPECT_EQ(readFile(tree / "zembrel-ios.log"), chatter) << "the last run's log is kept";
    EXPECT_TRUE(fs::exists(tree / "engine" / "voxtane" / "vorl.exe")) << "the engine copy is shared";
    EXPECT_TRUE(fs::exists(tree / "engine" / "logs" / "transcript.txt"));
}

// The id of a process that has ended and been reaped.
pid_t endedProcess()
{
    pid_t pid = -1;
    const char* argv[] = {"true", nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Reaping matters: an ended child that nobody waited for still occupies its process id and
    // would look alive to a signal probe.
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
    return pid;
}

TEST(EngineStart, FoldersOfEndedProcessesAreRemovedAtStart)
{
    StandInRuntime engine({});
    engine.runtime().prepareRuntimeFiles(); // the engine copy is there; it is not renewed below
    const fs::path tree = engine.caches() / "VoxtaneRuntime-3";
    const std::string ended = std::to_string(endedProcess());
    // The parent is another process that is still running, so its folders must be left alone.
    const std::string live = std::to_string(getppid());
    const fs::path gone[] = {tree / ("process-" + ended), tree / "engine" / ("ipc-" + ended)};
    // The last two names do not end in a whole process id and must be kept as well. Renewing the
    // engine copy would clear everything in it, including the ipc folders expected to stay, hence
    // the earlier preparation.
    const fs::path kept[] = {tree / ("process-" + live), tree / "engine" / ("ipc-" + live),
                             tree / "process-12x", tree / "engine" / "ipc-"};
    for (const fs::path& folder : gone)
        writeFile(folder / "root" / "zembrel-ios.log", "old");
    for (const fs::path& folder : kept)
        writeFile(folder / "file", "kept");

    engine.runtime().prepareRuntimeFiles();
    for (const fs::path& folder : gone)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const fs::path& folder : kept)
        EXPECT_EQ(readFile(folder / "file"), "kept") << folder;
    EXPECT_TRUE(fs::is_directory(tree / ("process-" + kProcess) / "root"));
}

// The bridge takes a plain function without a context argument, so the callback can hand over its
// results only through globals.
std::promise<int> bridgeResult;
struct stat errorAtEnd;

void bridgeEnded(int result)
{
    // The status is taken before the promise is fulfilled, because that releases the waiting test,
    // which then reads it.
    fstat(STDERR_FILENO, &errorAtEnd);
    bridgeResult.set_value(result);
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    // An inode number is unique only within one device, so both must match.
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Runs the bridge with the emulator entry (no guest can start without a root image), giving this process its own standard
// output and error back afterwards.
int runBridge(const fs::path& root)
{
    // A promise can be fulfilled only once, so each run needs a new one, in place before the
    // bridge can call back.
    bridgeResult = std::promise<int>();
    auto ended = bridgeResult.get_future();
    bool finished;
    {
        // The inner scope puts the streams back before the expectation below can print anything,
        // and after the bridge has ended or the minute has run out.
        StandardStreamsKeeper streams;
        VoxtaneStartZembrel(root.c_str(), "/bundle/zembrel.zip", "/caches/engine", "ipc-1", bridgeEnded);
        finished = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    EXPECT_TRUE(finished);
    // Calling get on a future that is not ready would block without limit, so a timeout is
    // reported as -1.
    return finished ? ended.get() : -1;
}

TEST(StartBridge, LogsAroundTheEmulatorAndKeepsTheProviderStandardError)
{
    ScratchFolder root;
    struct stat originalError {};
    ASSERT_EQ(fstat(STDERR_FILENO, &originalError), 0);

    EXPECT_EQ(runBridge(root.path()), 0);
    const fs::path log = root.path() / "zembrel-ios.log";
    // The bridge's two lines frame the emulator's own output.
    const std::string bridgeStart = "Starting embedded Zembrel with private pipe transport\nStarting ...\n";
    const std::string bridgeEnd = "Zembrel shutdown\nEmbedded Zembrel returned 0\n";
    const std::string firstRun = readFile(log);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(firstRun.rfind(bridgeStart, 0), 0u) << firstRun;
    // Guards the unsigned subtraction below, which would wrap round for a log shorter than the
    // expected ending.
    ASSERT_GE(firstRun.size(), bridgeEnd.size());
    EXPECT_EQ(firstRun.substr(firstRun.size() - bridgeEnd.size()), bridgeEnd) << firstRun;
    EXPECT_EQ(statusOf(log).st_mode & 0777, 0600u);

    // The emulator's output went to the log only while it ran.
    EXPECT_TRUE(sameFile(errorAtEnd, originalError));
    struct stat providerError {};
    ASSERT_EQ(fstat(VoxtaneProviderStandardError(), &providerError), 0);
    EXPECT_TRUE(sameFile(providerError, originalError));
    struct stat originalOutput {};
    struct stat providerOutput {};
    // runBridge has already restored the streams, so descriptor 1 again refers to the output the
    // process had before the run.
    ASSERT_EQ(fstat(STDOUT_FILENO, &originalOutput), 0);
    ASSERT_EQ(fstat(VoxtaneProviderStandardOutput(), &providerOutput), 0);
    EXPECT_TRUE(sameFile(providerOutput, originalOutput));

    // A second run appends.
    EXPECT_EQ(runBridge(root.path()), 0);
    const std::string bothRuns = readFile(log);
    // The first run's whole text must still open the file, and the rest must have the same start
    // and end lines.
    EXPECT_EQ(bothRuns.rfind(firstRun, 0), 0u);
    EXPECT_EQ(bothRuns.substr(firstRun.size()).rfind(bridgeStart, 0), 0u) << bothRuns;
    EXPECT_EQ(bothRuns.substr(bothRuns.size() - bridgeEnd.size()), bridgeEnd) << bothRuns;
}

TEST(StartBridge, RunsTheEmulatorEvenWithoutItsLog)
{
    ScratchFolder scratch;
    EXPECT_EQ(runBridge(scratch.path() / "missing"), 0);
    // No log could be opened there; the emulator then made the folder as its guest root.
    EXPECT_FALSE(fs::exists(scratch.path() / "missing" / "zembrel-ios.log"));
}

TEST(StartBridge, SdlDriversAreChosenBeforeAnyThreadStarts)
{
    // No bridge is started here, so the variables must already be set when the test runs, even
    // when it runs alone. Changing the environment while other threads read it is not thread-safe.
    ASSERT_NE(std::getenv("SDL_AUDIODRIVER"), nullptr);
    ASSERT_NE(std::getenv("SDL_VIDEODRIVER"), nullptr);
    EXPECT_STREQ(std::getenv("SDL_AUDIODRIVER"), "dummy");
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "dummy");
}

} // namespace
} // namespace voxtane::test
