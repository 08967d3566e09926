#pragma once
// What brings the engine host up once the working tree and the pipes exist. In the product
// that is the emulator, started through the start bridge; tests and the speech front end can
// instead run an engine host program directly on the same named pipes (VOXTANE_ENGINE_HOST).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxtane {

// The program to run in place of the emulator, and extra arguments for it separated by blanks.
inline constexpr const char* kEngineHostVariable = "VOXTANE_ENGINE_HOST";
inline constexpr const char* kEngineHostArgumentsVariable = "VOXTANE_ENGINE_HOST_ARGS";

// The emulator's log in the root folder; an engine host program writes its output there too.
inline constexpr const char* kRunLogName = "zembrel-ios.log";

struct EngineLaunch {
    std::filesystem::path root;       // the emulator's host root folder for this process
    std::filesystem::path runtimeZip; // the guest root image
    std::filesystem::path engine;     // the engine copy, drive D:
    std::string pipeDirectoryName;    // "ipc-" plus the process id, inside the engine copy
    // Called once, from any thread, when whatever runs the engine host has ended, with how it
    // ended ("the emulator returned 0").
    std::function<void(const std::string& how)> ended;
};

class EngineLauncher {
public:
    virtual ~EngineLauncher() = default;
    // Starts the engine host and returns at once.
    virtual void launch(const EngineLaunch& launch) = 0;
};

// Starts the emulator through VoxtaneStartZembrel.
class ZembrelEngineLauncher final : public EngineLauncher {
public:
    void launch(const EngineLaunch& launch) override;
};

// Runs `program` on the host with the engine host's arguments ("--pipe-input", "--pipe-output"
// and "--log-dir", as host paths) followed by `extraArguments`. Its output goes into the run's
// log, and it ends with this process: destroying the launcher ends it, and so does the death of
// the process, however that comes.
class EngineHostProcessLauncher final : public EngineLauncher {
public:
    EngineHostProcessLauncher(std::filesystem::path program, std::vector<std::string> extraArguments);
    ~EngineHostProcessLauncher() override;
    void launch(const EngineLaunch& launch) override;

private:
    struct Child;
    std::filesystem::path program;
    std::vector<std::string> extraArguments;
    std::shared_ptr<Child> child;
};

// The engine host program's launcher when VOXTANE_ENGINE_HOST names one, else the emulator's.
std::shared_ptr<EngineLauncher> defaultEngineLauncher();

} // namespace voxtane
