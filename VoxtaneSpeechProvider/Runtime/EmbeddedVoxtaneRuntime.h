#pragma once
// The provider's one client of the engine host: starts it on first use, writes request frames,
// reads response and audio frames on a reader thread of its own, and speaks one utterance at a
// time. Failures are EmbeddedVoxtaneError values (or the start's own error).

#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneError.h"
#include "VoxtaneSpeechProvider/Runtime/EngineLauncher.h"
#include "VoxtaneSpeechProvider/Runtime/EnginePipeProtocol.h"
#include "VoxtaneSpeechProvider/Runtime/RuntimeClock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voxtane {

namespace platform {
class SerialDispatchQueue;
}

class DisconnectSignal;

// The arguments of one utterance: rate, pitch and the pauses on the scale 0 to 100, country and
// variant from the voice catalog, the voice attributes as the audio unit passes them.
struct SynthesisRequest {
    std::string text;
    std::int64_t rate = 50;
    std::int64_t pitch = 50;
    std::int64_t country = 0;
    std::int64_t variant = 0;
    std::int64_t intonation = 0;
    std::int64_t headSize = 0;
    std::int64_t voicing = 0;
    std::int64_t wordPause = 0;
    std::int64_t phrasePause = 0;
};

class EmbeddedVoxtaneRuntime {
public:
    // Receives each block of engine samples, on the reader thread, with no lock of the runtime
    // held.
    using AudioHandler = std::function<void(std::span<const std::int16_t> samples)>;

    // Where the runtime finds its folders and how it starts the engine host; the defaults are
    // the product's, tests replace them.
    struct Configuration {
        std::function<std::optional<std::filesystem::path>()> cachesDirectory;
        std::function<std::optional<std::filesystem::path>(std::string_view name, std::string_view extension)>
            bundleResource;
        std::shared_ptr<EngineLauncher> launcher;
        std::shared_ptr<RuntimeClock> clock;
    };

    static EmbeddedVoxtaneRuntime& shared();

    explicit EmbeddedVoxtaneRuntime(Configuration configuration = {});
    // Ends the connection and waits for the runtime's own threads, lets go of the launcher (which
    // ends an engine host program) and removes what the start made for this process.
    ~EmbeddedVoxtaneRuntime();
    EmbeddedVoxtaneRuntime(const EmbeddedVoxtaneRuntime&) = delete;
    EmbeddedVoxtaneRuntime& operator=(const EmbeddedVoxtaneRuntime&) = delete;

    // Speaks one utterance and returns when it has ended; starts the engine on first use.
    void synthesize(const SynthesisRequest& request, AudioHandler onAudio);
    // Ends the current utterance at once and asks the engine host to stop; never fails or blocks.
    void cancel();

    // The start's own operations, public for the tests of the working tree.
    struct RuntimeFiles {
        std::filesystem::path root;
        std::filesystem::path runtimeZip;
        std::filesystem::path engine;
    };
    struct Transport {
        int read;
        int write;
        std::string directoryName;
    };
    // Also removes the process and pipe folders that ended processes left behind.
    RuntimeFiles prepareRuntimeFiles();
    static Transport makeTransport(const std::filesystem::path& enginePath);
    static std::map<std::uint32_t, std::uint32_t> parseLanguages(std::span<const std::uint8_t> payload);

private:
    void ensureStarted();
    void startRuntime();
    Bytes command(HostCommand command, const Bytes& payload, double timeout);
    Bytes command(std::uint32_t requestID, HostCommand command, const Bytes& payload, double timeout);
    std::uint32_t takeRequestID();
    void sendFrame(const Bytes& frame, HostCommand command, RuntimeClock::TimePoint deadline);
    void readFrames();
    Bytes receiveExactly(std::size_t count);
    void handleFrame(std::span<const std::uint8_t> frame);
    void endConnection();
    // The error of a command that can no longer be answered because the engine host ended.
    EmbeddedVoxtaneError hostEnded(HostCommand command) const;
    // Removes this process's folders of the working tree, keeping the emulator's log as the
    // tree's last log.
    void removeRunFiles();
    void waitForOutstandingCancels();
    // Drops the current utterance's handler and the audio still to come for it; the caller
    // holds speechLock.
    void endUtterance();
    // Ends the utterance for synthesize and waits until no call of its handler runs any more,
    // so the handler never outlives the synthesize that installed it.
    void finishUtterance();

    Configuration configuration;
    RuntimeClock& clock;

    std::mutex startupLock;
    std::condition_variable startupCondition;
    int startupState = 0;               // 0 idle, 1 starting, 2 ready, 3 failed; guarded by startupLock
    std::exception_ptr startupError;    // guarded by startupLock

    std::mutex responseLock;
    std::condition_variable responseCondition;
    std::uint32_t nextRequestID = 1;                   // guarded by responseLock
    std::map<std::uint32_t, HostResponse> responses;   // guarded by responseLock

    std::mutex speechLock;
    std::condition_variable speechCondition;
    AudioHandler audioHandler;                         // guarded by speechLock
    bool speechFinished = true;                        // guarded by speechLock
    // Audio is taken only once the current utterance's speak has been answered, so a
    // cancelled utterance's tail never reaches the next one.
    bool speechAnswered = false;                       // guarded by speechLock
    std::optional<std::uint32_t> speakRequestID;       // guarded by speechLock
    int outstandingCancels = 0;                        // guarded by speechLock
    // Calls of a handler that the reader copied and is running outside the lock: a cancel can
    // drop the handler while one runs, and synthesize returns only once none does.
    int handlerCalls = 0;                              // guarded by speechLock

    // Lock order: operationLock, then responseLock or speechLock, each held briefly; sendLock is
    // never taken while holding responseLock or speechLock.
    std::mutex sendLock;
    std::mutex operationLock;

    // Set together by the start, reset together by the reader under sendLock.
    std::atomic<int> connectionRead{-1};
    std::atomic<int> connectionWrite{-1};
    // Raised when the engine host has ended or the connection broke; wakes blocked reads and
    // writes.
    std::shared_ptr<DisconnectSignal> disconnected;

    // What the start made for this process: its process folder and its pipe folder.
    std::mutex runFilesLock;
    std::filesystem::path runTree;          // guarded by runFilesLock
    std::filesystem::path runProcessFolder; // guarded by runFilesLock
    std::filesystem::path runPipeFolder;    // guarded by runFilesLock

    // Written by the start before it publishes the ready state under startupLock.
    std::map<std::uint32_t, std::uint32_t> languageIndices;
    // Only touched under operationLock.
    std::optional<std::array<std::int32_t, 5>> lastVoiceAttributes;

    // Last, so that they end first: their blocks use everything above.
    std::unique_ptr<platform::SerialDispatchQueue> startupQueue;
    std::unique_ptr<platform::SerialDispatchQueue> readerQueue;
};

} // namespace voxtane
