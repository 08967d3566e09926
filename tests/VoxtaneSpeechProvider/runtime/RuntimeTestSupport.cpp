/*
 * Gives the tests a clock moved by hand, temporary folders, a runtime built on both, and a
 * separate reading of the request and log formats. StandInRuntime fills a scratch bundle, chooses
 * a launcher and passes them to the runtime; speak then drives it, and the host's transcript file
 * is turned back into frames. Waits on the clock list their deadlines, so a test first waits for a
 * deadline to appear and then advances the time. Clock and helpers share one short real-time slice
 * for polling.
 */
#include "RuntimeTestSupport.h"

#include "VoxtaneSpeechProvider/ProviderDiagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace voxtane::test {

namespace fs = std::filesystem;

namespace {

// The diagnostics log goes to a scratch caches folder, chosen before any thread starts.
const bool diagnosticsInScratch = [] {
    std::string folder = (fs::temp_directory_path() / "voxtane-runtime-tests-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    if (mkdtemp(folder.data()))
        setenv("VOXTANE_CACHES_DIR", folder.c_str(), 1);
    std::atexit([] {
        if (const char* folder = std::getenv("VOXTANE_CACHES_DIR")) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    });
    return true;
}();

constexpr auto kRealSlice = std::chrono::milliseconds(1);

// Gives up after a minute of real time: only a wait that never ends takes that long, however
// loaded the machine.
bool awaitCondition(const std::function<bool()>& condition)
{
    // 60000 slices of 1 ms are at least a minute. The condition is tested before the first sleep,
    // so one that already holds costs no delay.
    for (int slice = 0; slice < 60000; ++slice) {
        if (condition())
            return true;
        std::this_thread::sleep_for(kRealSlice);
    }
    return false;
}

} // namespace

RuntimeClock::TimePoint ManualClock::now()
{
    std::scoped_lock guard(lock);
    return current;
}

// Lists a wait for as long as the object lives, also when the wait is left by an exception. Two
// threads may wait for the same kind and deadline, hence a multiset, and erasing through the
// iterator removes just this object's entry. Other insertions and removals leave that iterator
// valid.
class ManualClock::ActiveWait {
public:
    ActiveWait(ManualClock& clock, Wait kind, TimePoint deadline) : clock(clock)
    {
        std::scoped_lock guard(clock.lock);
        entry = clock.waiting.emplace(kind, deadline);
    }
    ~ActiveWait()
    {
        std::scoped_lock guard(clock.lock);
        clock.waiting.erase(entry);
    }

private:
    ManualClock& clock;
    std::multiset<std::pair<Wait, TimePoint>>::iterator entry;
};

void ManualClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& held,
                            TimePoint deadline)
{
    // Returns after one slice at the latest, even if the deadline is still ahead, so the caller
    // has to check its condition and the time again in a loop. The wait is listed before the time
    // is read, and the caller's mutex is released only during the slice.
    ActiveWait active(*this, Wait::condition, deadline);
    if (now() < deadline)
        condition.wait_for(held, kRealSlice);
}

int ManualClock::poll(pollfd* descriptors, nfds_t count, TimePoint deadline)
{
    ActiveWait active(*this, Wait::descriptor, deadline);
    // A slice that ends with nothing ready, or is interrupted by a signal, is repeated; other
    // results, errors included, go back to the caller. Zero means that the manual time reached the
    // deadline, and a deadline already past returns it without polling.
    while (now() < deadline) {
        const int result = ::poll(descriptors, count, static_cast<int>(kRealSlice.count()));
        if (result != 0 && !(result < 0 && errno == EINTR))
            return result;
    }
    return 0;
}

void ManualClock::advanceTo(TimePoint moment)
{
    std::scoped_lock guard(lock);
    // Time does not run backwards: moving to an earlier moment changes nothing.
    current = std::max(current, moment);
}

bool ManualClock::awaitDeadline(TimePoint deadline, Wait kind)
{
    return awaitCondition([&] {
        // The lock is taken anew for each look and is free during the sleep between them;
        // otherwise no waiter could list its deadline. The match is exact, so a deadline off by
        // one tick is not found.
        std::scoped_lock guard(lock);
        return waiting.contains({kind, deadline});
    });
}

std::chrono::duration<double> ManualClock::elapsed()
{
    return now() - origin;
}

RuntimeClock::TimePoint after(const ManualClock& clock, double seconds)
{
    return secondsAfter(clock.start(), seconds);
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "voxtane-runtime-XXXXXX").string();
    // Throwing here keeps a test from running with an empty folder path.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not let escape.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

// Stops a launch halfway: it reports that it was entered, blocks until released, then passes the
// launch on. Both promises work once, so one object can hold a single launch; a second would
// throw.
class StandInRuntime::HeldLauncher final : public EngineLauncher {
public:
    explicit HeldLauncher(std::shared_ptr<EngineLauncher> inner) : inner(std::move(inner)) {}

    void launch(const EngineLaunch& launch) override
    {
        entered.set_value();
        released.get_future().wait();
        inner->launch(launch);
    }

    std::shared_ptr<EngineLauncher> inner;
    std::promise<void> entered;
    std::promise<void> released;
};

void StandInRuntime::awaitLaunch()
{
    // Needs holdLaunch, as the pointer is null otherwise. The future can be taken only once, so a
    // second call throws.
    heldLauncher->entered.get_future().wait();
}

void StandInRuntime::releaseLaunch()
{
    heldLauncher->released.set_value();
}

StandInRuntime::StandInRuntime(Options options)
{
    if (options.bundleZip)
        writeFile(bundle() / "zembrel.zip", "zip");
    if (options.bundleEngine) {
        writeFile(bundle() / "engine" / "voxtane" / "zk4.dll", "engine");
        writeFile(bundle() / "engine" / "voxtane" / "vorl.exe", "host");
    }
    // Each scenario becomes a pair of arguments: "chatter" gives --scenario chatter. They reach
    // only the host process launcher, not the emulator's.
    std::vector<std::string> arguments;
    for (const std::string& scenario : options.scenarios) {
        arguments.push_back("--scenario");
        arguments.push_back(scenario);
    }
    std::shared_ptr<EngineLauncher> launcher;
    if (options.throughEmulator)
        launcher = std::make_shared<ZembrelEngineLauncher>();
    else
        launcher = std::make_shared<EngineHostProcessLauncher>(VOXTANE_ENGINE_HOST_PATH, std::move(arguments));
    if (options.holdLaunch) {
        // The test and the runtime share this object, so the test can release the launch that the
        // runtime is blocked in.
        heldLauncher = std::make_shared<HeldLauncher>(std::move(launcher));
        launcher = heldLauncher;
    }
    // Created even when the option is off, so that clock() has an object to return; the runtime
    // just does not use it then.
    manualClock = std::make_shared<ManualClock>();

    EmbeddedVoxtaneRuntime::Configuration configuration;
    // The lambdas hold copies of the folder paths and do not refer back to this object.
    configuration.cachesDirectory = [folder = caches()] { return std::optional(folder); };
    configuration.bundleResource = [folder = bundle()](std::string_view name, std::string_view extension) {
        // The name "zembrel" with extension "zip" becomes "zembrel.zip", while an empty extension
        // adds no dot. A file left out through the options is reported as absent.
        const fs::path path = folder / (extension.empty() ? std::string(name) : std::string(name) + "." + std::string(extension));
        return fs::exists(path) ? std::optional(path) : std::nullopt;
    };
    configuration.launcher = std::move(launcher);
    if (options.manualClock)
        configuration.clock = manualClock;
    client = std::make_unique<EmbeddedVoxtaneRuntime>(std::move(configuration));
}

// Members are destroyed in reverse order of declaration, so the runtime ends before its scratch
// folders are removed.
StandInRuntime::~StandInRuntime() = default;

fs::path StandInRuntime::engineCopy() const
{
    return caches() / "VoxtaneRuntime-3" / "engine";
}

std::vector<Frame> StandInRuntime::transcript() const
{
    std::vector<Frame> frames;
    std::ifstream file(engineCopy() / "logs" / "transcript.txt");
    // Each line is one frame in hexadecimal: "01ff" gives the bytes 1 and 255, and an odd last
    // digit is dropped. Without a file the result is empty, which lets awaitRequest poll before
    // the host has written anything.
    for (std::string line; std::getline(file, line);) {
        Frame frame;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            frame.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        frames.push_back(std::move(frame));
    }
    return frames;
}

SynthesisRequest britishRequest(std::string text)
{
    return {
        .text = std::move(text),
        .rate = 50,
        .pitch = 50,
        .country = 44,
        .variant = 2,
        .intonation = 50,
        .headSize = 0,
        .voicing = 50,
        .wordPause = 20,
        .phrasePause = 30,
    };
}

Utterance speak(EmbeddedVoxtaneRuntime& runtime, const SynthesisRequest& request, std::atomic<bool>* heard)
{
    Utterance utterance;
    // The callback may run on another thread, so the lock covers both adding samples and the final
    // copy. Audio received before an error stays in the result.
    std::mutex samplesLock;
    try {
        runtime.synthesize(request, [&](std::span<const std::int16_t> samples) {
            std::scoped_lock guard(samplesLock);
            utterance.samples.insert(utterance.samples.end(), samples.begin(), samples.end());
            if (heard)
                heard->store(true);
        });
    } catch (const std::exception& error) {
        utterance.error = error.what();
    }
    std::scoped_lock guard(samplesLock);
    return utterance;
}

std::future<Utterance> speakLater(EmbeddedVoxtaneRuntime& runtime, SynthesisRequest request, std::atomic<bool>* heard)
{
    // The async policy starts the work at once; a deferred call would run only when the result is
    // asked for. The runtime is held by reference and must outlive the work.
    return std::async(std::launch::async,
                      [&runtime, request = std::move(request), heard] { return speak(runtime, request, heard); });
}

bool awaitFlag(const std::atomic<bool>& flag)
{
    return awaitCondition([&] { return flag.load(); });
}

bool StandInRuntime::awaitRequest(std::uint16_t code) const
{
    return awaitCondition([&] {
        // The whole transcript is read again on each try, since the host keeps adding to it.
        const auto codes = commandCodes(transcript());
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    });
}

StandardStreamsKeeper::StandardStreamsKeeper() : output(dup(STDOUT_FILENO)), error(dup(STDERR_FILENO)) {}

StandardStreamsKeeper::~StandardStreamsKeeper()
{
    // dup2 closes whatever the code under test had put on the descriptor and points it back to the
    // saved stream. The saved copies are then no longer needed.
    dup2(output, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    close(output);
    close(error);
}

std::vector<std::uint8_t> littleEndian(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> joined;
    for (const auto& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Frame request(std::uint32_t id, std::uint16_t command, const std::vector<std::uint8_t>& payload)
{
    // 7 = 1 type + 4 id + 2 command bytes. With an empty payload the prefix says 7 and the frame
    // is 11 bytes long, prefix included.
    const std::uint32_t length = static_cast<std::uint32_t>(7 + payload.size());
    Frame frame;
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.push_back(1);
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(id >> shift));
    frame.push_back(static_cast<std::uint8_t>(command));
    frame.push_back(static_cast<std::uint8_t>(command >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::uint32_t requestID(const Frame& frame)
{
    // Bytes 0 to 3 are the length and byte 4 the type, so the id starts at 5. The top byte is
    // widened to unsigned first, because a value from 0x80 up would otherwise be shifted into the
    // sign bit of an int. A frame too short for an id gives 0.
    return frame.size() < 9 ? 0 : frame[5] | frame[6] << 8 | frame[7] << 16 | static_cast<std::uint32_t>(frame[8]) << 24;
}

std::uint16_t commandCode(const Frame& frame)
{
    return frame.size() < 11 ? 0 : static_cast<std::uint16_t>(frame[9] | frame[10] << 8);
}

std::vector<std::uint16_t> commandCodes(const std::vector<Frame>& frames)
{
    std::vector<std::uint16_t> codes;
    for (const Frame& frame : frames)
        codes.push_back(commandCode(frame));
    return codes;
}

std::uintmax_t diagnosticsSize()
{
    std::error_code ignored;
    const auto path = ProviderDiagnostics::logPath();
    const std::uintmax_t size = path ? fs::file_size(*path, ignored) : 0;
    // On failure file_size returns the largest possible value, so the error must be checked; a log
    // that does not exist yet counts as 0 bytes.
    return ignored ? 0 : size;
}

std::vector<std::string> diagnosticsSince(std::uintmax_t offset)
{
    std::vector<std::string> messages;
    const auto path = ProviderDiagnostics::logPath();
    if (!path)
        return messages;
    std::ifstream file(*path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(file, line);) {
        // Cuts each line after its first ": ", keeping the message. A colon without a space, as in
        // 12:30, does not count, and a line without the separator is kept whole.
        const auto separator = line.find(": ");
        messages.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    }
    return messages;
}

} // namespace voxtane::test
