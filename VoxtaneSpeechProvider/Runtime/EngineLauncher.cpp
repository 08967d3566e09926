#include "VoxtaneSpeechProvider/Runtime/EngineLauncher.h"

#include "VoxtaneSpeechProvider/Runtime/VoxtaneStartZembrel.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voxtane {

namespace {

// The start bridge reports the emulator's end to a plain function; the emulator runs at most
// once per process, so one slot holds whom to tell.
std::mutex zembrelEndedLock;
std::function<void(const std::string&)> zembrelEndedHandler; // guarded by zembrelEndedLock

void zembrelEnded(int result)
{
    std::function<void(const std::string&)> handler;
    {
        std::scoped_lock lock(zembrelEndedLock);
        handler = zembrelEndedHandler;
    }
    if (handler)
        handler("the emulator returned " + std::to_string(result));
}

std::string describeExit(int status)
{
    if (WIFSIGNALED(status))
        return "the engine host program was ended by signal " + std::to_string(WTERMSIG(status));
    return "the engine host program exited with status " + std::to_string(WEXITSTATUS(status));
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

// The host is forked by its waiter thread, which lives exactly as long as the host: the death
// signal the host asks for follows the thread that made it, so it comes only when the whole
// process is gone (or the thread has reaped the host). The thread is detached: the provider's
// runtime, and with it this launcher, lives for the whole process.
struct EngineHostProcessLauncher::Child {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;  // guarded by lock; the fork has been tried
    pid_t pid = -1;        // guarded by lock; -1 when the fork failed
    bool exited = false;   // guarded by lock; the host has ended but is not reaped yet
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
    child->changed.wait(lock, [this] { return child->started; });
    if (child->pid > 0 && !child->exited)
        kill(child->pid, SIGKILL);
    child->changed.wait(lock, [this] { return child->reported; });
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

    // Whatever the host prints belongs in the run's log: the owner's standard output may be
    // carrying audio.
    int output = open((launch.root / kRunLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (output < 0)
        output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);

    child = std::make_shared<Child>();
    std::thread([child = child, arguments = std::move(arguments), output, input, ended = launch.ended]() mutable {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        const pid_t owner = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here to the exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != owner)
                _exit(127); // the owner is gone already
            if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0
                || dup2(output, STDERR_FILENO) < 0)
                _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const int forkError = errno;
        if (output >= 0)
            close(output);
        if (input >= 0)
            close(input);
        {
            std::scoped_lock lock(child->lock);
            child->started = true;
            child->pid = pid;
            child->changed.notify_all();
        }
        std::string how;
        if (pid < 0) {
            how = std::string("the engine host program could not be started: ") + std::strerror(forkError);
        } else {
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            {
                std::scoped_lock lock(child->lock);
                child->exited = true;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            how = describeExit(status);
        }
        if (ended)
            ended(how);
        std::scoped_lock lock(child->lock);
        child->reported = true;
        child->changed.notify_all();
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
