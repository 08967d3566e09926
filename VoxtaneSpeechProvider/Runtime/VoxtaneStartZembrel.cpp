#include "VoxtaneSpeechProvider/Runtime/VoxtaneStartZembrel.h"

#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"
#include "platform/knativesystem.h"
#include "source/sdl/zembrelmain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <SDL2/SDL_main.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// setenv is not thread-safe, and by the time the bridge runs the provider has threads of its
// own reading the environment; so the SDL drivers are chosen while the process loads.
[[gnu::constructor]] void chooseDummySdlDrivers()
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// The emulator's run as the end of the process sees it. On this host a process that ends while
// the emulator's threads run would tear the emulator down under them, so the end stops it first.
enum class EmulatorRun { none, queued, running, ended };
std::mutex emulatorRunLock;
std::condition_variable emulatorRunChanged;
EmulatorRun emulatorRun = EmulatorRun::none; // guarded by emulatorRunLock
bool processEnding = false;                  // guarded by emulatorRunLock

void setEmulatorRun(EmulatorRun state)
{
    std::scoped_lock lock(emulatorRunLock);
    emulatorRun = state;
    emulatorRunChanged.notify_all();
}

// At the process's end: a run not begun never begins; a running emulator is asked to quit until
// zembrelmain has returned. Quits go in pairs: the main loop's wait takes the first, which ends
// the engine host's process, and its event pump the second, which ends the loop; the teardown
// then ends every other guest process.
void stopEmulatorAtProcessEnd()
{
    std::unique_lock lock(emulatorRunLock);
    processEnding = true;
    while (emulatorRun == EmulatorRun::queued || emulatorRun == EmulatorRun::running) {
        if (emulatorRun == EmulatorRun::running) {
            lock.unlock();
            KNativeSystem::postQuit();
            KNativeSystem::postQuit();
            lock.lock();
        }
        emulatorRunChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
}

// The process's own standard output and error from before the emulator's run.
std::atomic<int> providerStandardOutput{STDOUT_FILENO};
std::atomic<int> providerStandardError{STDERR_FILENO};

void writeText(int descriptor, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(descriptor, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void keepDescriptor(std::atomic<int>& kept, int descriptor)
{
    if (kept.load() != descriptor)
        return;
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0)
        kept.store(copy);
}

// Makes the log the process's standard output and error for the emulator's run, keeping the
// previous ones for the provider's own messages.
void redirectOutputInto(int log)
{
    keepDescriptor(providerStandardOutput, STDOUT_FILENO);
    keepDescriptor(providerStandardError, STDERR_FILENO);
    fflush(stdout);
    fflush(stderr);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
}

// Once the emulator has ended nothing of its output is left to catch, and the process's own
// output must not go on disappearing into its log.
void restoreOutput()
{
    fflush(stdout);
    fflush(stderr);
    dup2(providerStandardOutput.load(), STDOUT_FILENO);
    dup2(providerStandardError.load(), STDERR_FILENO);
}

int runZembrel(const std::string& root, const std::string& zip, const std::string& mount,
               const std::string& pipeDirectoryName)
{
    const int log = open((root + "/zembrel-ios.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
        writeText(log, "Starting embedded Zembrel with private pipe transport\n");
        redirectOutputInto(log);
    }
    SDL_SetMainReady();

    const std::string pipePrefix = "d:\\" + pipeDirectoryName + "\\";
    std::vector<std::string> arguments = {
        "zembrel",
        "-root",
        root,
        "-zip",
        zip,
        "-mount_drive",
        mount,
        "d",
        "-env",
        "WINEDLLOVERRIDES=cfgmgr32,wtsapi32=n",
        "-novideo",
        "/bin/wine",
        "d:\\voxtane\\vorl.exe",
        "--pipe-input",
        pipePrefix + "commands",
        "--pipe-output",
        pipePrefix + "responses",
        "--log-dir",
        "d:\\logs",
    };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    const int result = zembrelmain(static_cast<int>(argv.size()), argv.data());

    if (log >= 0) {
        writeText(log, "Embedded Zembrel returned " + std::to_string(result) + "\n");
        restoreOutput();
        close(log);
    }
    return result;
}

} // namespace

extern "C" void VoxtaneStartZembrel(const char* rootPath, const char* zipPath, const char* mountPath,
                                    const char* pipeDirectoryName, void (*completion)(int result))
{
    {
        // Registered after the provider's own end handlers, so it runs before them: the run's
        // folders are removed only once the emulator no longer uses them.
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(stopEmulatorAtProcessEnd); });
        std::scoped_lock lock(emulatorRunLock);
        if (processEnding)
            return;
        emulatorRun = EmulatorRun::queued;
    }
    voxtane::platform::GlobalDispatchQueue::async(
        voxtane::platform::QualityOfService::userInitiated,
        [root = std::string(rootPath), zip = std::string(zipPath), mount = std::string(mountPath),
         pipes = std::string(pipeDirectoryName), completion] {
            {
                std::scoped_lock lock(emulatorRunLock);
                if (processEnding) {
                    emulatorRun = EmulatorRun::ended;
                    emulatorRunChanged.notify_all();
                    return;
                }
                emulatorRun = EmulatorRun::running;
            }
            const int result = runZembrel(root, zip, mount, pipes);
            setEmulatorRun(EmulatorRun::ended);
            if (completion)
                completion(result);
        });
}

extern "C" int VoxtaneProviderStandardOutput(void)
{
    return providerStandardOutput.load();
}

extern "C" int VoxtaneProviderStandardError(void)
{
    return providerStandardError.load();
}
