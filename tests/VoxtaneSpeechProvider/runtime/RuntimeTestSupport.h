#pragma once
// Helpers of the engine client's tests: a clock moved by hand, scratch folders, and a runtime
// wired to the stand-in engine host over real named pipes.

#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace voxtane::test {

// Time stands still until a test moves it. Waits poll the real clock in short slices, so a
// waiter notices a move within a millisecond; the deadlines of the waits in progress are kept,
// so a test can check the exact time limit an operation chose before moving the clock past it.
class ManualClock final : public RuntimeClock {
public:
    TimePoint now() override;
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override;
    int poll(pollfd* descriptors, nfds_t count, TimePoint deadline) override;

    TimePoint start() const { return origin; }
    void advanceTo(TimePoint moment);

    // A wait on a condition, or one for a descriptor (a blocked write).
    enum class Wait { condition, descriptor };
    // True once someone waits for `deadline`; gives up after a real minute.
    bool awaitDeadline(TimePoint deadline, Wait kind = Wait::condition);
    std::chrono::duration<double> elapsed();

private:
    // Keeps a wait's deadline listed while it lasts.
    class ActiveWait;

    const TimePoint origin = TimePoint{} + std::chrono::hours(1);
    std::mutex lock;
    TimePoint current = origin;                          // guarded by lock
    std::multiset<std::pair<Wait, TimePoint>> waiting;   // guarded by lock
};

RuntimeClock::TimePoint after(const ManualClock& clock, double seconds);

// A folder under the system's temporary folder, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

void writeFile(const std::filesystem::path& path, const std::string& content = {});

// One request frame as the stand-in engine host saw it, length prefix included.
using Frame = std::vector<std::uint8_t>;

// A runtime whose bundle and caches folders are scratch folders and whose engine host is the
// stand-in, run with the given scenarios.
class StandInRuntime {
public:
    struct Options {
        std::vector<std::string> scenarios;
        bool manualClock = true;
        bool bundleZip = true;
        bool bundleEngine = true;
        // The launch waits for releaseLaunch.
        bool holdLaunch = false;
        // Start the emulator through the start bridge instead of the stand-in.
        bool throughEmulator = false;
    };
    explicit StandInRuntime(Options options);
    ~StandInRuntime();

    EmbeddedVoxtaneRuntime& runtime() { return *client; }
    // Ends the runtime as the process's end would; the scratch folders stay.
    void endRuntime() { client.reset(); }
    ManualClock& clock() { return *manualClock; }
    const std::filesystem::path& caches() const { return cachesFolder.path(); }
    const std::filesystem::path& bundle() const { return bundleFolder.path(); }
    std::filesystem::path engineCopy() const;

    // The request frames the engine host has read so far.
    std::vector<Frame> transcript() const;
    // True once the engine host has read a request with the command `code`; gives up after a
    // real minute.
    bool awaitRequest(std::uint16_t code) const;

    // With holdLaunch: the start has opened the pipes and waits to launch the engine host.
    void awaitLaunch();
    void releaseLaunch();

private:
    class HeldLauncher;
    std::shared_ptr<HeldLauncher> heldLauncher;
    ScratchFolder cachesFolder;
    ScratchFolder bundleFolder;
    std::shared_ptr<ManualClock> manualClock;
    std::unique_ptr<EmbeddedVoxtaneRuntime> client;
};

// The catalog's en-GB voice that the provider falls back to, with middle settings.
SynthesisRequest britishRequest(std::string text);

struct Utterance {
    std::vector<std::int16_t> samples;
    std::string error; // empty when synthesize returned normally
};

// Speaks `request` and collects its audio; the error text instead of an exception. `heard`,
// when given, is set once audio has arrived.
Utterance speak(EmbeddedVoxtaneRuntime& runtime, const SynthesisRequest& request,
                std::atomic<bool>* heard = nullptr);
std::future<Utterance> speakLater(EmbeddedVoxtaneRuntime& runtime, SynthesisRequest request,
                                  std::atomic<bool>* heard = nullptr);
// Waits up to a real minute for `flag`.
bool awaitFlag(const std::atomic<bool>& flag);

// Keeps this process's standard output and error and puts them back at the end, for code that
// redirects them.
class StandardStreamsKeeper {
public:
    StandardStreamsKeeper();
    ~StandardStreamsKeeper();

private:
    int output;
    int error;
};

// Waits up to a real minute for `future` (far beyond any load); a test that hangs fails instead.
template <typename T>
T finish(std::future<T>& future)
{
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        ADD_FAILURE() << "the operation did not end";
    return future.get();
}

// Each value as four little-endian bytes, written out independently of the codec under test.
std::vector<std::uint8_t> littleEndian(std::initializer_list<std::uint32_t> values);
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts);

// Little-endian request frame: length, type 1, id, command, payload.
Frame request(std::uint32_t id, std::uint16_t command, const std::vector<std::uint8_t>& payload = {});
std::uint32_t requestID(const Frame& frame);
std::uint16_t commandCode(const Frame& frame);
std::vector<std::uint16_t> commandCodes(const std::vector<Frame>& frames);

// Lines of the provider's diagnostics log written since `offset`.
std::uintmax_t diagnosticsSize();
std::vector<std::string> diagnosticsSince(std::uintmax_t offset);

} // namespace voxtane::test
