// The engine's start: the working tree in the caches folder, the private pipe transport, the
// launch of the engine host and the two commands that begin its work.

#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneRuntime.h"

#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"
#include "VoxtaneSpeechProvider/ProviderDiagnostics.h"
#include "VoxtaneSpeechProvider/Runtime/DisconnectSignal.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtane {

namespace fs = std::filesystem;

namespace {

// Bumped when the layout of the working tree changes, so an old tree is left alone.
constexpr int kRuntimeTreeVersion = 3;

std::string processNumber()
{
    return std::to_string(getpid());
}

// The process id in a folder name made by a start ("process-123", "ipc-123"), or none.
std::optional<pid_t> processOf(const std::string& name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9)
        return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool hasEnded(pid_t pid)
{
    return pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// Folders of processes that ended without removing them: a crash, a kill, the system ending
// the extension. Those of live processes, and anything else, stay.
void removeStaleRunFiles(const fs::path& tree)
{
    std::error_code ignored;
    const std::pair<fs::path, std::string_view> places[] = {{tree, "process-"}, {tree / "engine", "ipc-"}};
    for (const auto& [folder, prefix] : places) {
        std::vector<fs::path> stale;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            const auto pid = processOf(entry.path().filename().string(), prefix);
            if (pid && hasEnded(*pid))
                stale.push_back(entry.path());
        }
        for (const fs::path& path : stale)
            fs::remove_all(path, ignored);
    }
}

} // namespace

void EmbeddedVoxtaneRuntime::startRuntime()
{
    ProviderDiagnostics::record("Embedded runtime startup requested");
    try {
        const RuntimeFiles files = prepareRuntimeFiles();
        const Transport transport = makeTransport(files.engine);
        {
            std::scoped_lock lock(runFilesLock);
            runPipeFolder = files.engine / transport.directoryName;
        }
        connectionRead.store(transport.read);
        connectionWrite.store(transport.write);

        // The engine host's end is the connection's end: waiting commands fail at once instead
        // of running into their time limits.
        configuration.launcher->launch({
            .root = files.root,
            .runtimeZip = files.runtimeZip,
            .engine = files.engine,
            .pipeDirectoryName = transport.directoryName,
            .ended = [signal = disconnected](const std::string& how) { signal->raise(how); },
        });
        readerQueue->async([this] { readFrames(); });

        command(HostCommand::initialize, initializePayload(), timeLimit(HostCommand::initialize));
        const Bytes languages = command(HostCommand::listLanguages, {}, timeLimit(HostCommand::listLanguages));
        languageIndices = parseLanguages(languages);
        ProviderDiagnostics::record("Embedded runtime initialized with " + std::to_string(languageIndices.size())
                                    + " languages");

        std::scoped_lock lock(startupLock);
        startupError = nullptr;
        startupState = 2;
        startupCondition.notify_all();
    } catch (const std::exception& error) {
        ProviderDiagnostics::record(std::string("Embedded runtime failed: ") + error.what());
        std::scoped_lock lock(startupLock);
        startupError = std::current_exception();
        startupState = 3;
        startupCondition.notify_all();
    }
}

EmbeddedVoxtaneRuntime::RuntimeFiles EmbeddedVoxtaneRuntime::prepareRuntimeFiles()
{
    const auto runtimeZip = configuration.bundleResource("zembrel", "zip");
    const auto bundledEngine = configuration.bundleResource("engine", "");
    if (!runtimeZip || !bundledEngine)
        throw EmbeddedVoxtaneError::failure("The bundled Voxtane runtime is incomplete");
    const auto caches = configuration.cachesDirectory();
    if (!caches)
        throw fs::filesystem_error("cannot locate the caches folder",
                                   std::make_error_code(std::errc::no_such_file_or_directory));

    const fs::path tree = *caches / ("VoxtaneRuntime-" + std::to_string(kRuntimeTreeVersion));
    RuntimeFiles files = {
        .root = tree / ("process-" + processNumber()) / "root",
        .runtimeZip = *runtimeZip,
        .engine = tree / "engine",
    };
    removeStaleRunFiles(tree);
    fs::create_directories(files.root);
    {
        std::scoped_lock lock(runFilesLock);
        runTree = tree;
        runProcessFolder = files.root.parent_path();
    }

    // A copy holding both engine files is taken as whole, whatever else it holds.
    if (!fs::exists(files.engine / "voxtane" / "zk4.dll") || !fs::exists(files.engine / "voxtane" / "vorl.exe")) {
        std::error_code ignored;
        fs::remove_all(files.engine, ignored);
        fs::copy(*bundledEngine, files.engine, fs::copy_options::recursive);
    }
    fs::create_directories(files.engine / "logs");
    return files;
}

void EmbeddedVoxtaneRuntime::removeRunFiles()
{
    std::scoped_lock lock(runFilesLock);
    std::error_code ignored;
    if (!runProcessFolder.empty()) {
        fs::rename(runProcessFolder / "root" / kRunLogName, runTree / kRunLogName, ignored);
        fs::remove_all(runProcessFolder, ignored);
        runProcessFolder.clear();
    }
    if (!runPipeFolder.empty()) {
        fs::remove_all(runPipeFolder, ignored);
        runPipeFolder.clear();
    }
}

EmbeddedVoxtaneRuntime::Transport EmbeddedVoxtaneRuntime::makeTransport(const fs::path& enginePath)
{
    const std::string directoryName = "ipc-" + processNumber();
    const fs::path directory = enginePath / directoryName;
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    fs::create_directories(enginePath);
    // Private to the user from its first moment: whoever can reach the pipes can speak for
    // the engine.
    if (mkdir(directory.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create the pipe folder", directory,
                                   std::error_code(errno, std::generic_category()));

    const fs::path commands = directory / "commands";
    const fs::path responses = directory / "responses";
    fs::remove(commands, ignored);
    fs::remove(responses, ignored);
    if (mkfifo(commands.c_str(), 0600) != 0 || mkfifo(responses.c_str(), 0600) != 0)
        throw EmbeddedVoxtaneError::failure("Could not create the private Voxtane transport");

    // Both ends are opened for reading and writing, so neither open waits for the host. The
    // write end does not block, so that a send can give up at its time limit.
    const int write = open(commands.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (write < 0)
        throw EmbeddedVoxtaneError::failure("Could not open the Voxtane command transport");
    const int read = open(responses.c_str(), O_RDWR | O_CLOEXEC);
    if (read < 0) {
        close(write);
        throw EmbeddedVoxtaneError::failure("Could not open the Voxtane response transport");
    }
    return {read, write, directoryName};
}

} // namespace voxtane
