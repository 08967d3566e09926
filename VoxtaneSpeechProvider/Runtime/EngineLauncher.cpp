#include "VoxtaneSpeechProvider/Runtime/EngineLauncher.h"

#include "VoxtaneSpeechProvider/Runtime/VoxtaneStartZembrel.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace voxtane {

namespace {

// The start bridge reports the emulator's end to a plain function; the emulator runs at most
// once per process, so one slot holds whom to tell.
std::mutex zembrelEndedLock;
std::function<void(int)> zembrelEndedHandler; // guarded by zembrelEndedLock

void zembrelEnded(int result)
{
    std::function<void(int)> handler;
    {
        std::scoped_lock lock(zembrelEndedLock);
        handler = zembrelEndedHandler;
    }
    if (handler)
        handler(result);
}

} // namespace

void ZembrelEngineLauncher::launch(const EngineLaunch& launch)
{
    {
        std::scoped_lock lock(zembrelEndedLock);
        zembrelEndedHandler = launch.ended;
    }
    VoxtaneStartZembrel(launch.root.c_str(), launch.runtimeZip.c_str(), launch.engine.c_str(),
                        launch.pipeDirectoryName.c_str(), zembrelEnded);
}

// The waiter thread is detached: the provider's runtime, and with it this launcher, lives for
// the whole process, and a finished thread nobody joins must not be left behind.
struct EngineHostProcessLauncher::Child {
    pid_t pid = -1;
    std::mutex lock;
    std::condition_variable done;
    bool exited = false;   // guarded by lock; until it is set the process is not reaped
    bool reported = false; // guarded by lock; the waiter has reaped it and told `ended`
};

EngineHostProcessLauncher::EngineHostProcessLauncher(std::filesystem::path program,
                                                     std::vector<std::string> extraArguments)
    : program(std::move(program)), extraArguments(std::move(extraArguments))
{
}

EngineHostProcessLauncher::~EngineHostProcessLauncher()
{
    if (!child)
        return;
    std::unique_lock lock(child->lock);
    if (!child->exited)
        kill(child->pid, SIGKILL);
    child->done.wait(lock, [this] { return child->reported; });
}

void EngineHostProcessLauncher::launch(const EngineLaunch& launch)
{
    if (child)
        return;
    const std::filesystem::path pipes = launch.engine / launch.pipeDirectoryName;
    std::vector<std::string> arguments = {
        program.string(),         "--pipe-input", (pipes / "commands").string(), "--pipe-output",
        (pipes / "responses").string(), "--log-dir", (launch.engine / "logs").string(),
    };
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        if (launch.ended)
            launch.ended(127);
        return;
    }
    child = std::make_shared<Child>();
    child->pid = pid;
    std::thread([child = child, ended = launch.ended] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        {
            std::scoped_lock lock(child->lock);
            child->exited = true;
        }
        int status = 0;
        waitpid(child->pid, &status, 0);
        if (ended)
            ended(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        std::scoped_lock lock(child->lock);
        child->reported = true;
        child->done.notify_all();
    }).detach();
}

std::shared_ptr<EngineLauncher> defaultEngineLauncher()
{
    const char* program = std::getenv(kEngineHostVariable);
    if (!program || !*program)
        return std::make_shared<ZembrelEngineLauncher>();
    std::vector<std::string> extra;
    if (const char* arguments = std::getenv(kEngineHostArgumentsVariable)) {
        std::istringstream words(arguments);
        for (std::string word; words >> word;)
            extra.push_back(word);
    }
    return std::make_shared<EngineHostProcessLauncher>(program, std::move(extra));
}

} // namespace voxtane
