/*
 * Runs speech commands and audio over one pair of pipes to the engine host. synthesize waits for
 * the start, takes operationLock, sends the text and the speak command, then sleeps until its
 * utterance ends. Commands write whole frames under sendLock and wait for the answer with their
 * request ID; the reader loop stores the answers and passes audio to the handler. State under
 * speechLock decides which audio counts: only what follows the answer to the current speak. The
 * end marker, a cancel, a failure or a lost connection can end the utterance.
 */
#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneRuntime.h"

#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/Platform/BundleResources.h"
#include "VoxtaneSpeechProvider/Platform/CachesDirectory.h"
#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"
#include "VoxtaneSpeechProvider/Platform/Text.h"
#include "VoxtaneSpeechProvider/Runtime/DisconnectSignal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

namespace voxtane {

namespace {

constexpr double kStartTimeLimit = 90;
// Bounds in seconds for the wait in synthesize. At 8 characters per second the lower one covers
// texts up to 240 characters, and the upper one is reached at 1440.
constexpr double kShortestUtterance = 30;
constexpr double kLongestUtterance = 180;
constexpr double kCharactersPerSecond = 8;

EmbeddedVoxtaneError timedOut(HostCommand command)
{
    return EmbeddedVoxtaneError::failure("Voxtane command " + std::to_string(static_cast<int>(command))
                                         + " timed out");
}

// Fills only the members left empty, so a caller can replace one of them and keep the other
// defaults.
EmbeddedVoxtaneRuntime::Configuration withDefaults(EmbeddedVoxtaneRuntime::Configuration configuration)
{
    if (!configuration.cachesDirectory)
        configuration.cachesDirectory = platform::cachesDirectory;
    if (!configuration.bundleResource)
        configuration.bundleResource = [](std::string_view name, std::string_view extension) {
            return platform::bundleResource(name, extension);
        };
    if (!configuration.launcher)
        configuration.launcher = defaultEngineLauncher();
    if (!configuration.clock)
        configuration.clock = RuntimeClock::steady();
    return configuration;
}

} // namespace

EmbeddedVoxtaneRuntime& EmbeddedVoxtaneRuntime::shared()
{
    // Lives for the whole process and is never destroyed: the emulator and the runtime's
    // threads may still be running when the process exits.
    static EmbeddedVoxtaneRuntime& instance = [] () -> EmbeddedVoxtaneRuntime& {
        EmbeddedVoxtaneRuntime& made = *std::make_unique<EmbeddedVoxtaneRuntime>().release();
        // Its folders still go when the process ends normally; a process that dies leaves them
        // to the next start, which removes those of ended processes.
        std::atexit([] { shared().removeRunFiles(); });
        return made;
    }();
    return instance;
}

// The parameter has been moved from by the time clock is set, hence this->configuration. The clock
// reference stays valid because the member configuration owns the clock and is declared before it.
EmbeddedVoxtaneRuntime::EmbeddedVoxtaneRuntime(Configuration configuration)
    : configuration(withDefaults(std::move(configuration)))
    , clock(*this->configuration.clock)
    , disconnected(std::make_shared<DisconnectSignal>())
    , startupQueue(std::make_unique<platform::SerialDispatchQueue>(std::string(kIdentifierPrefix) + ".runtime-start",
                                                                   platform::QualityOfService::userInitiated))
    , readerQueue(std::make_unique<platform::SerialDispatchQueue>(std::string(kIdentifierPrefix) + ".runtime-read",
                                                                  platform::QualityOfService::userInteractive))
{
}

EmbeddedVoxtaneRuntime::~EmbeddedVoxtaneRuntime()
{
    // With the connection ended every wait of the start, the reader and the cancels ends at
    // once, so the queues can be drained.
    disconnected->raise();
    // Both queues go while every other member still exists, since their blocks use the locks, the
    // descriptors and the speech state.
    startupQueue.reset();
    readerQueue.reset();
    // Covers a connection that no reader has closed; after a reader's own endConnection it finds
    // -1 in both descriptors and closes nothing.
    endConnection();
    {
        // The cancel blocks run on a global queue that is not drained here, and they use this
        // object until their count is back at 0.
        std::unique_lock lock(speechLock);
        speechCondition.wait(lock, [this] { return outstandingCancels == 0; });
    }
    // Let go before the folders are removed, so that an engine host program it ends is no longer
    // working in them.
    configuration.launcher.reset();
    removeRunFiles();
}

void EmbeddedVoxtaneRuntime::ensureStarted()
{
    std::unique_lock lock(startupLock);
    // Only state 0 queues the start. A call that comes while it runs joins the wait, and one that
    // comes after a timed-out wait waits again instead of starting a second host.
    if (startupState == 0) {
        startupState = 1;
        startupQueue->async([this] { startRuntime(); });
    }
    const auto deadline = secondsAfter(clock.now(), kStartTimeLimit);
    // The loop checks state and time again after each wake, so a spurious wake neither ends the
    // wait nor extends it: the deadline is fixed.
    while (startupState == 1 && clock.now() < deadline)
        clock.waitUntil(startupCondition, lock, deadline);
    if (startupState == 2)
        return;
    if (startupError)
        std::rethrow_exception(startupError);
    throw EmbeddedVoxtaneError::failure("The Voxtane runtime did not start");
}

// Each command needs its own number because a cancel can wait for its answer while synthesize
// waits for another; the answers are told apart by it alone.
std::uint32_t EmbeddedVoxtaneRuntime::takeRequestID()
{
    std::scoped_lock lock(responseLock);
    return nextRequestID++;
}

Bytes EmbeddedVoxtaneRuntime::command(HostCommand command, const Bytes& payload, double timeout)
{
    return this->command(takeRequestID(), command, payload, timeout);
}

// Takes the ID from the caller so that synthesize can announce a speak's ID before the frame
// leaves. Throws on a timeout, a lost connection or a non-zero status, whose payload is then the
// error text.
Bytes EmbeddedVoxtaneRuntime::command(std::uint32_t requestID, HostCommand command, const Bytes& payload,
                                      double timeout)
{
    sendFrame(requestFrame(requestID, command, payload), command, secondsAfter(clock.now(), timeout));
    // The wait for the answer has a limit of its own: with a timeout of 10 s, a send that took 8 s
    // still leaves 10 s for the answer.
    const auto deadline = secondsAfter(clock.now(), timeout);

    std::unique_lock lock(responseLock);
    while (!responses.contains(requestID) && connectionRead.load() >= 0 && clock.now() < deadline)
        clock.waitUntil(responseCondition, lock, deadline);
    // Taken out of the map, so answered requests do not pile up, and owned by this call once the
    // lock is released. An answer stored just before the connection ended is still found here.
    auto entry = responses.extract(requestID);
    lock.unlock();

    if (entry.empty())
        throw disconnected->reason().empty() ? timedOut(command) : hostEnded(command);
    HostResponse& response = entry.mapped();
    if (response.status != 0)
        throw EmbeddedVoxtaneError::failure(platform::decodeUtf8Lossy(response.payload));
    return std::move(response.payload);
}

// Holds sendLock for the whole frame, as a second command's bytes in the middle would break the
// framing for the host.
void EmbeddedVoxtaneRuntime::sendFrame(const Bytes& frame, HostCommand command, RuntimeClock::TimePoint deadline)
{
    std::scoped_lock lock(sendLock);
    // A connection known to be broken counts as closed even before the reader has closed it.
    const int descriptor = connectionWrite.load();
    if (descriptor < 0 || disconnected->isRaised())
        throw disconnected->reason().empty() ? EmbeddedVoxtaneError::failure("The Voxtane host is disconnected")
                                             : hostEnded(command);

    // The write end does not block: a host that stops reading must not hold the send lock
    // past the command's time limit.
    const Bytes framed = lengthPrefixed(frame);
    std::size_t written = 0;
    while (written < framed.size()) {
        // A pipe may take only part of the frame. If it accepts 4096 of 5000 bytes, written
        // becomes 4096 and the next round offers the remaining 904.
        const ssize_t count = write(descriptor, framed.data() + written, framed.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        bool expired = false;
        if (count < 0 && errno == EAGAIN) {
            // The pipe is full: wait for room, but also for the disconnect signal, which
            // endConnection raises before it asks for the send lock held here.
            pollfd descriptors[] = {{descriptor, POLLOUT, 0}, {disconnected->descriptor(), POLLIN, 0}};
            const int ready = clock.poll(descriptors, 2, deadline);
            if (ready > 0 && descriptors[1].revents == 0)
                continue;
            // Zero ready descriptors means the deadline passed. If nothing had been written by
            // then, only this command fails and the connection stays usable.
            expired = ready == 0;
        }
        // Half a frame in the pipe leaves the host unable to find the next one.
        if (written > 0)
            disconnected->raise();
        if (expired)
            throw timedOut(command);
        if (!disconnected->reason().empty())
            throw hostEnded(command);
        throw EmbeddedVoxtaneError::failure("The Voxtane host disconnected while sending");
    }
}

// Returns exactly count bytes or throws, gathering them over several reads when the host writes in
// pieces. It waits without a time limit, since the host may be idle between utterances.
Bytes EmbeddedVoxtaneRuntime::receiveExactly(std::size_t count)
{
    Bytes bytes(count);
    std::size_t received = 0;
    const int descriptor = connectionRead.load();
    while (received < count) {
        // Whatever the host wrote before it ended is still read; only an empty pipe with the
        // host gone ends the connection.
        pollfd descriptors[] = {{descriptor, POLLIN, 0}, {disconnected->descriptor(), POLLIN, 0}};
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw EmbeddedVoxtaneError::failure("The Voxtane host disconnected");
        }
        // With no event on the pipe it was the disconnect signal that woke the poll, so nothing is
        // left to read.
        if (descriptors[0].revents == 0)
            throw EmbeddedVoxtaneError::failure("The Voxtane host disconnected");
        const ssize_t got = read(descriptor, bytes.data() + received, count - received);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the pipe, which poll reports as an event even though no bytes
        // remain.
        if (got <= 0)
            throw EmbeddedVoxtaneError::failure("The Voxtane host disconnected");
        received += static_cast<std::size_t>(got);
    }
    return bytes;
}

void EmbeddedVoxtaneRuntime::readFrames()
{
    try {
        for (;;) {
            const std::uint32_t length = readUInt32(receiveExactly(4), 0);
            // Checked before the buffer is allocated: the four length bytes could otherwise ask
            // for almost 4 GiB. After a wrong length the start of the next frame is unknown, so
            // the connection ends.
            if (!isValidFrameLength(length))
                throw EmbeddedVoxtaneError::failure("Invalid Voxtane frame");
            handleFrame(receiveExactly(length));
        }
    } catch (const std::exception&) {
        // The reader's own errors only end the connection; waiting commands notice it.
    }
    endConnection();
}

void EmbeddedVoxtaneRuntime::endConnection()
{
    disconnected->raise(); // a send blocked in poll gives up the send lock
    {
        // Under the send lock, so no send writes into a descriptor number reused after close.
        std::scoped_lock lock(sendLock);
        // The exchange lets endConnection run more than once, from the reader and from the
        // destructor, while each descriptor is closed a single time.
        const int read = connectionRead.exchange(-1);
        const int write = connectionWrite.exchange(-1);
        if (read >= 0)
            close(read);
        if (write >= 0)
            close(write);
    }
    {
        // The descriptors are already -1 here. Taking the lock before the notify means a command
        // that has just seen the old value is already waiting and cannot miss the wake.
        std::scoped_lock lock(responseLock);
        responseCondition.notify_all();
    }
    std::scoped_lock lock(speechLock);
    // Releases a synthesize that is waiting for audio that can no longer come.
    endUtterance();
}

EmbeddedVoxtaneError EmbeddedVoxtaneRuntime::hostEnded(HostCommand command) const
{
    return EmbeddedVoxtaneError::failure("The Voxtane host ended before it answered command "
                                         + std::to_string(static_cast<int>(command)) + " ("
                                         + disconnected->reason() + ")");
}

// Runs on the reader thread, one frame after another, so the answer to a speak opens the way for
// audio before the audio frames behind it are looked at. A frame that is neither a response nor
// audio is ignored.
void EmbeddedVoxtaneRuntime::handleFrame(std::span<const std::uint8_t> frame)
{
    if (auto response = parseResponseFrame(frame)) {
        {
            std::scoped_lock lock(responseLock);
            responses.insert_or_assign(response->requestID, std::move(response->response));
            responseCondition.notify_all();
        }
        std::scoped_lock lock(speechLock);
        // A cancel clears speakRequestID, so a late answer to the cancelled speak matches nothing
        // and its audio stays shut out.
        if (speakRequestID == response->requestID) {
            speakRequestID.reset();
            speechAnswered = true;
        }
        return;
    }
    auto audio = parseAudioFrame(frame);
    if (!audio)
        return;
    AudioHandler handler;
    {
        std::scoped_lock lock(speechLock);
        if (!speechAnswered)
            return;
        // The copy keeps the handler alive if a cancel drops the member during the call. Counting
        // under the same lock leaves no gap in which finishUtterance could see 0 while a call is
        // about to begin.
        if (audioHandler && !audio->samples.empty()) {
            handler = audioHandler;
            ++handlerCalls;
        }
    }
    if (handler) {
        // Counted until it has returned, even by an exception, so synthesize can wait for it.
        struct HandlerCall {
            EmbeddedVoxtaneRuntime& runtime;
            ~HandlerCall()
            {
                std::scoped_lock lock(runtime.speechLock);
                --runtime.handlerCalls;
                runtime.speechCondition.notify_all();
            }
        } call{*this};
        handler(audio->samples);
    }
    if (audio->endOfUtterance) {
        std::scoped_lock lock(speechLock);
        // While the handler ran, a cancel may have ended this utterance and the next one begun:
        // this end marker is not the next one's.
        if (speechAnswered) {
            speechFinished = true;
            speechCondition.notify_all();
        }
    }
}

// A cancel still on its way could reach the host after the next text and stop that instead. The
// wait is bounded by the cancel's own time limit; after it synthesize goes on regardless.
void EmbeddedVoxtaneRuntime::waitForOutstandingCancels()
{
    std::unique_lock lock(speechLock);
    const auto deadline = secondsAfter(clock.now(), timeLimit(HostCommand::cancel));
    while (outstandingCancels > 0 && clock.now() < deadline)
        clock.waitUntil(speechCondition, lock, deadline);
}

void EmbeddedVoxtaneRuntime::endUtterance()
{
    audioHandler = nullptr;
    speechFinished = true;
    speechAnswered = false;
    speakRequestID.reset();
    speechCondition.notify_all();
}

// Dropping the handler first means no new call can begin, so handlerCalls can only fall. The
// handler must not call synthesize itself: it would wait for operationLock, held by the very
// caller that waits here.
void EmbeddedVoxtaneRuntime::finishUtterance()
{
    std::unique_lock lock(speechLock);
    endUtterance();
    // The handler is the caller's code and does not wait for synthesize: no time limit.
    speechCondition.wait(lock, [this] { return handlerCalls == 0; });
}

void EmbeddedVoxtaneRuntime::synthesize(const SynthesisRequest& request, AudioHandler onAudio)
{
    // Having seen the ready state under startupLock also makes languageIndices, written before it,
    // readable here without a lock.
    ensureStarted();
    std::scoped_lock operation(operationLock);
    waitForOutstandingCancels();

    const std::array<std::int32_t, 5> attributes = {
        static_cast<std::int32_t>(request.country),    static_cast<std::int32_t>(request.variant),
        static_cast<std::int32_t>(request.intonation), static_cast<std::int32_t>(request.headSize),
        static_cast<std::int32_t>(request.voicing),
    };
    if (lastVoiceAttributes != attributes) {
        command(HostCommand::setVoiceAttributes, voiceAttributesPayload(attributes),
                timeLimit(HostCommand::setVoiceAttributes));
        // Remembered only after the host has accepted them; if the command throws, the next
        // utterance sends them again.
        lastVoiceAttributes = attributes;
    }

    const auto language = languageIndices.find(static_cast<std::uint32_t>(request.country));
    if (language == languageIndices.end())
        throw EmbeddedVoxtaneError::failure("Voxtane language " + std::to_string(request.country)
                                            + " is unavailable");

    // With the added space even an empty text gives one UTF-16 unit to speak.
    const std::string text = request.text + " ";
    const auto encoded = platform::encodeUtf16LittleEndian(text);
    if (!encoded)
        throw EmbeddedVoxtaneError::failure("Voxtane could not encode the text");
    const UtteranceParameters parameters = {
        .rate = request.rate,
        .pitch = request.pitch,
        .languagePosition = language->second,
        .variant = request.variant,
        .wordPause = request.wordPause,
        .phrasePause = request.phrasePause,
    };
    // The length is in UTF-16 units of two bytes: "Hi" plus the space is 6 bytes, so 3.
    const auto records = parameterRecords(parameters, static_cast<std::uint32_t>(encoded->size() / 2));
    const Bytes payload = queueTextPayload(records, *encoded);

    {
        std::scoped_lock lock(speechLock);
        audioHandler = std::move(onAudio);
        // Reset before the text is sent, not after: a cancel during either command sets
        // speechFinished again, and the wait below then ends at once.
        speechFinished = false;
        speechAnswered = false;
        speakRequestID.reset();
    }
    try {
        command(HostCommand::queueText, payload, timeLimit(HostCommand::queueText));
        const std::uint32_t speakID = takeRequestID();
        {
            std::scoped_lock lock(speechLock);
            // Set before the frame is sent, because the reader may handle the answer before
            // command returns. An unknown ID would leave speechAnswered false and the audio
            // dropped.
            speakRequestID = speakID;
        }
        command(speakID, HostCommand::speak, {}, timeLimit(HostCommand::speak));

        // Counts the characters a reader sees, not bytes. 800 characters and the space give 801 /
        // 8, about 100 s; 100 characters would give 12.6 s and are raised to 30 s.
        const double seconds = std::clamp(static_cast<double>(platform::graphemeCount(text)) / kCharactersPerSecond,
                                          kShortestUtterance, kLongestUtterance);
        const auto deadline = secondsAfter(clock.now(), seconds);
        std::unique_lock lock(speechLock);
        while (!speechFinished && clock.now() < deadline)
            clock.waitUntil(speechCondition, lock, deadline);
        const bool finished = speechFinished;
        lock.unlock();
        if (!finished)
            throw EmbeddedVoxtaneError::failure("Voxtane did not finish the utterance");
    } catch (...) {
        // Failures also wait for a running handler call, as the caller may destroy what its
        // handler uses once the exception reaches it.
        finishUtterance();
        throw;
    }
    finishUtterance();
}

void EmbeddedVoxtaneRuntime::cancel()
{
    {
        std::scoped_lock lock(speechLock);
        endUtterance();
        // Without a connection there is nothing to stop, and a cancel does not start the engine.
        if (connectionWrite.load() < 0)
            return;
        // Counted before the block is queued, so a synthesize that follows immediately already
        // sees this cancel and waits for it.
        ++outstandingCancels;
    }
    // Sent from another thread because command can block until its time limit.
    platform::GlobalDispatchQueue::async(platform::QualityOfService::userInteractive, [this] {
        try {
            command(HostCommand::cancel, cancelPayload(), timeLimit(HostCommand::cancel));
        } catch (const std::exception&) {
            // A cancel that fails changes nothing for the caller.
        }
        std::scoped_lock lock(speechLock);
        --outstandingCancels;
        // Notified while the lock is held: the destructor waits for the count 0 and may destroy
        // the condition as soon as it gets the lock.
        speechCondition.notify_all();
    });
}

std::map<std::uint32_t, std::uint32_t> EmbeddedVoxtaneRuntime::parseLanguages(std::span<const std::uint8_t> payload)
{
    return voxtane::parseLanguages(payload);
}

} // namespace voxtane
