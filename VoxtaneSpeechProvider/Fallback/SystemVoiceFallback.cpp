/*
 * Turns text into mono float samples with an installed system voice, by way of a temporary CAF
 * file. After selectedVoice has picked a voice, render starts a synthesizer whose callback writes
 * 16-bit audio to the file while render waits on a condition; convertToProviderFormat then reads
 * the closed file back and brings it to the provider's rate. Render, callback and cancel meet in
 * one RenderState, where finished, set under the state's mutex, ends the wait. The callback shares
 * ownership of that state, so a buffer that arrives after render has returned finds finished set
 * and is dropped. Starting a render cancels the one before it.
 */
#include "VoxtaneSpeechProvider/Fallback/SystemVoiceFallback.h"

#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <system_error>

#include <samplerate.h>
#include <sndfile.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace voxtane {
namespace {

// For a file open for writing, sf_close also completes the header, so releasing the pointer is
// what makes the file ready to be read back.
struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

EmbeddedVoxtaneError failure(const char* message)
{
    return EmbeddedVoxtaneError::failure(message);
}

bool isProviderVoice(const platform::SystemVoice& voice)
{
    return voice.identifier.starts_with(kIdentifierPrefix);
}

// Compares by Unicode case folding, which does not depend on the process locale: "KATE" and "kate"
// are equal. Ill-formed UTF-8 becomes U+FFFD before the comparison.
bool equalsIgnoringCase(std::string_view left, std::string_view right)
{
    auto unicode = [](std::string_view text) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    };
    return unicode(left).caseCompare(unicode(right), U_FOLD_CASE_DEFAULT) == 0;
}

// The system's voice for a language, kept only when it is not one of the provider's own; in
// that case the same rule picks among the other voices.
std::optional<platform::SystemVoice> systemVoiceFor(std::string_view language,
                                                    const std::vector<platform::SystemVoice>& installed,
                                                    const std::vector<platform::SystemVoice>& candidates)
{
    // The full list is asked first so that the system's own choice counts; the filtered list is
    // asked only when that choice is a provider voice. No match in the full list is returned as it
    // is.
    std::optional<platform::SystemVoice> voice = platform::voiceWithLanguage(installed, language);
    if (voice && isProviderVoice(*voice))
        return platform::voiceWithLanguage(candidates, language);
    return voice;
}

// A version 4 UUID in its standard upper-case text form.
std::string newUUIDString()
{
    std::random_device random;
    std::array<unsigned char, 16> bytes;
    // Four random words of 4 bytes fill the 16 bytes.
    for (size_t index = 0; index < bytes.size(); index += 4) {
        unsigned int word = random();
        std::memcpy(bytes.data() + index, &word, 4);
    }
    // The high half of byte 6 is the version digit: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 must be 10, the standard variant, so 0xFF becomes 0xBF and the
    // digit there is 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (size_t index = 0; index < bytes.size(); ++index) {
        // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text.push_back('-');
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0x0F]);
    }
    return text;
}

// Made with mkdtemp (mode 0700) on first use, so no other user can read the speech or plant a
// file in its place; removed when the process ends.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxtane-fallback.XXXXXX";
        // mkdtemp replaces the X's inside the string itself, so pattern holds the real folder name
        // only after the call. On failure errno is saved at once, before another call can change
        // it.
        if (mkdtemp(pattern.data()))
            folder = pattern;
        else
            error = errno;
    }
    ~PrivateFolder()
    {
        if (!folder.empty()) {
            std::error_code ignored;
            // The error_code form is used because an exception must not leave a destructor.
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Empty means that the folder could not be made and that error holds the reason.
    std::filesystem::path folder;
    int error = 0;
};

} // namespace

// One render's shared state, owned jointly by render, its buffer callback and activeState, so it
// lives until the last of them lets go. finished goes from false to true and is not reset; the
// next render makes a state of its own.
struct SystemVoiceFallback::RenderState {
    std::mutex mutex;
    std::condition_variable condition;
    std::shared_ptr<platform::SpeechSynthesizer> synthesizer; // guarded by mutex
    SoundFile outputFile;                                     // guarded by mutex
    std::exception_ptr error;                                 // guarded by mutex
    bool finished = false;                                    // guarded by mutex
};

SystemVoiceFallback::SystemVoiceFallback(SynthesizerFactory makeSynthesizer,
                                         std::chrono::steady_clock::duration timeLimit)
    : makeSynthesizer(std::move(makeSynthesizer)), timeLimit(timeLimit)
{
}

SystemVoiceFallback::~SystemVoiceFallback()
{
    // cancel does not wait for render to return, and render still uses this object's lock on its
    // way out, so the object must outlive a render running on another thread.
    cancel();
}

std::optional<platform::SystemVoice> SystemVoiceFallback::selectedVoice(const std::optional<std::string>& identifier)
{
    return selectedVoice(identifier, platform::speechVoices(), platform::currentLocaleIdentifier());
}

std::optional<platform::SystemVoice> SystemVoiceFallback::selectedVoice(
    const std::optional<std::string>& identifier, const std::vector<platform::SystemVoice>& installed,
    std::string_view localeIdentifier)
{
    std::vector<platform::SystemVoice> candidates;
    // Provider voices are dropped before the steps below, so even a stored identifier that names
    // one finds no match here and the search goes on to the name.
    std::copy_if(installed.begin(), installed.end(), std::back_inserter(candidates),
                 [](const platform::SystemVoice& voice) { return !isProviderVoice(voice); });
    if (identifier) {
        for (const auto& voice : candidates) {
            if (voice.identifier == *identifier)
                return voice;
        }
    }
    for (const auto& voice : candidates) {
        if (equalsIgnoringCase(voice.name, "Kate"))
            return voice;
    }
    if (auto voice = systemVoiceFor(localeIdentifier, installed, candidates))
        return voice;
    if (auto voice = systemVoiceFor("en-GB", installed, candidates))
        return voice;
    // Reached when neither the name nor the two languages gave a voice; the result is empty only
    // when no voice from outside the provider is installed.
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

float SystemVoiceFallback::utteranceRate(std::int64_t rate)
{
    // Clamped while still an integer, so -5 counts as 0 and 140 as 100.
    float r = static_cast<float>(std::clamp<std::int64_t>(rate, 0, 100));
    float t = r / 100.0f;
    constexpr float minimum = platform::kMinimumSpeechRate;
    constexpr float standard = platform::kDefaultSpeechRate;
    constexpr float maximum = platform::kMaximumSpeechRate;
    // Both halves meet at the default rate. A rate of 75 gives t = 0.75 and (0.75 - 0.5) * 2 =
    // 0.5, halfway from default to maximum; 25 gives 0.25 * 2 = 0.5, halfway from minimum to
    // default.
    if (t > 0.5f)
        return standard + ((t - 0.5f) * 2.0f) * (maximum - standard);
    return minimum + (t * 2.0f) * (standard - minimum);
}

std::filesystem::path SystemVoiceFallback::temporaryFolder()
{
    // Built once, on the first call, and thread-safe as a function-local static. A failure to make
    // the folder is kept as well, so later calls throw the same error.
    static PrivateFolder folder;
    if (folder.folder.empty())
        throw AudioFileError(std::system_category().message(folder.error));
    return folder.folder;
}

void SystemVoiceFallback::cancel()
{
    std::shared_ptr<RenderState> state;
    {
        std::scoped_lock guard(lock);
        // Taking the state out under lock means that two cancels cannot both act on it, and lock
        // is released before the state's own mutex is taken.
        state = std::move(activeState);
        activeState.reset();
    }
    if (!state)
        return;
    std::shared_ptr<platform::SpeechSynthesizer> synthesizer;
    {
        std::scoped_lock guard(state->mutex);
        synthesizer = state->synthesizer;
        // Replaces a result that render has not yet collected, so a cancel wins even over a render
        // that has just finished. Once render has taken the error, this has no effect on it.
        state->error = std::make_exception_ptr(failure("Fallback speech was cancelled"));
        state->outputFile.reset();
        state->finished = true;
    }
    state->condition.notify_all();
    // Called with no mutex held, so a buffer callback that needs the state's mutex is not blocked
    // by the stop. The synthesizer is null when the cancel came before render had stored one.
    if (synthesizer)
        synthesizer->stopSpeakingImmediately();
}

std::vector<float> SystemVoiceFallback::render(const std::string& text, const platform::SystemVoice& voice,
                                               std::int64_t rate)
{
    cancel();
    // The fresh UUID keeps a late callback of an earlier render and this render on different
    // files.
    std::filesystem::path path = temporaryFolder() / ("voxtane-fallback-" + newUUIDString() + ".caf");
    auto state = std::make_shared<RenderState>();
    {
        // Published before the synthesizer is made, so that a cancel during that step already
        // finds this render.
        std::scoped_lock guard(lock);
        activeState = state;
    }
    // Every way out forgets the state (unless a newer render took its place) and removes the file.
    // The state lets go of its synthesizer too: the synthesizer may hold the buffer callback, and
    // with it the state, for as long as it lives.
    struct Cleanup {
        // References are enough here: cleanup is declared after state and path, so it is destroyed
        // before them.
        SystemVoiceFallback& fallback;
        const std::shared_ptr<RenderState>& state;
        const std::filesystem::path& path;
        ~Cleanup()
        {
            {
                std::scoped_lock guard(fallback.lock);
                // A newer render may already have put its own state here, and clearing that one
                // would put it out of reach of cancel.
                if (fallback.activeState == state)
                    fallback.activeState.reset();
            }
            {
                std::scoped_lock guard(state->mutex);
                state->synthesizer.reset();
            }
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } cleanup{*this, state, path};

    std::shared_ptr<platform::SpeechSynthesizer> synthesizer = makeSynthesizer();
    bool cancelledBeforeStart;
    {
        std::scoped_lock guard(state->mutex);
        state->synthesizer = synthesizer;
        // A cancel that came while the synthesizer was being made had nothing to stop; finished is
        // its only trace, and it keeps the utterance from being started.
        cancelledBeforeStart = state->finished;
    }

    platform::SpeechUtterance utterance{text, voice, utteranceRate(rate)};
    // Captures state and path by value, because the synthesizer may call this after render's
    // locals are gone.
    auto callback = [state, path](const platform::SpeechAudioBuffer& buffer) {
        {
            std::scoped_lock guard(state->mutex);
            if (state->finished)
                return; // late buffer after a time-out or a cancel
            if (!buffer.isPCM) {
                state->error = std::make_exception_ptr(failure("Fallback voice returned unsupported audio"));
                state->finished = true;
            } else if (buffer.frameLength() == 0) {
                // An empty buffer marks the end of the speech. The file is closed before finished
                // is set, so the woken render finds it complete.
                state->outputFile.reset();
                state->finished = true;
            } else {
                // The file is opened on the first buffer with audio, since the sample rate and
                // channel count are not known earlier. Speech without audio therefore leaves no
                // file, and the later open for reading reports that.
                if (!state->outputFile) {
                    SF_INFO info{};
                    info.samplerate = static_cast<int>(buffer.sampleRate);
                    info.channels = static_cast<int>(buffer.channelCount);
                    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
                    state->outputFile.reset(sf_open(path.c_str(), SFM_WRITE, &info));
                    if (!state->outputFile)
                        state->error = std::make_exception_ptr(AudioFileError(sf_strerror(nullptr)));
                }
                sf_count_t frames = buffer.frameLength();
                // Skipped when the open failed, which keeps the open error. A short write counts
                // as a failure, and its text is read from the handle before the handle is closed
                // below.
                if (state->outputFile &&
                    sf_writef_short(state->outputFile.get(), buffer.samples.data(), frames) != frames)
                    state->error = std::make_exception_ptr(AudioFileError(sf_strerror(state->outputFile.get())));
                if (state->error) {
                    state->outputFile.reset();
                    state->finished = true;
                }
            }
        }
        // Sent for ordinary buffers too; render's loop tests finished again and goes back to
        // waiting.
        state->condition.notify_all();
    };
    if (!cancelledBeforeStart)
        synthesizer->writeUtterance(utterance, std::move(callback));

    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool timedOut = false;
    std::exception_ptr error;
    {
        std::unique_lock guard(state->mutex);
        // The loop absorbs spurious and per-buffer wake-ups, and the fixed deadline keeps them
        // from extending the limit. Setting finished on a time-out makes the callback refuse later
        // buffers.
        while (!state->finished) {
            if (std::chrono::steady_clock::now() < deadline) {
                state->condition.wait_until(guard, deadline);
            } else {
                timedOut = true;
                state->finished = true;
            }
        }
        // Closes the file if the time-out left it open; after a normal end it is already closed.
        state->outputFile.reset();
        // Taken, not shared: the buffer callback may drop the state on its own thread while the
        // caller reads the error.
        error = std::move(state->error);
    }
    if (timedOut) {
        // Done after the mutex is released, as in cancel.
        synthesizer->stopSpeakingImmediately();
        throw failure("Fallback voice timed out");
    }
    if (error)
        std::rethrow_exception(error);
    return convertToProviderFormat(path);
}

std::vector<float> SystemVoiceFallback::convertToProviderFormat(const std::filesystem::path& path)
{
    SF_INFO info{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    // Without a handle, libsndfile gives the reason for the last failed open.
    if (!file)
        throw AudioFileError(sf_strerror(nullptr));
    if (info.frames < 1)
        throw failure("Fallback voice returned no audio");
    // Checked before the rate is used as a divisor further down.
    if (info.samplerate <= 0)
        throw failure("Fallback voice returned unsupported audio");
    // Frame counts of the platform's buffers are unsigned 32-bit.
    if (info.channels <= 0 || info.frames > static_cast<sf_count_t>(UINT32_MAX))
        throw failure("Fallback voice returned unsupported audio");

    // Mono is the mean of the channels, read a block at a time so that the speech is held once.
    std::vector<float> source;
    // The frame count comes from the file header, so a huge value is reported as unsupported audio
    // instead of escaping as bad_alloc.
    try {
        source.resize(static_cast<size_t>(info.frames));
    } catch (const std::bad_alloc&) {
        throw failure("Fallback voice returned unsupported audio");
    }
    sf_count_t framesRead = 0;
    if (info.channels == 1) {
        framesRead = sf_readf_float(file.get(), source.data(), info.frames);
    } else {
        constexpr sf_count_t kBlockFrames = 4096;
        std::vector<float> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(info.channels));
        for (sf_count_t got; framesRead < info.frames; framesRead += got) {
            // The last block is cut to what is left: 10000 frames are read as 4096, 4096 and 1808.
            got = sf_readf_float(file.get(), block.data(), std::min(kBlockFrames, info.frames - framesRead));
            if (got <= 0)
                break;
            for (sf_count_t frame = 0; frame < got; ++frame) {
                // Samples are interleaved, so a frame's channels lie side by side: a stereo frame
                // of 0.5 and -0.1 becomes 0.2.
                float sum = 0;
                for (int channel = 0; channel < info.channels; ++channel)
                    sum += block[static_cast<size_t>(frame * info.channels + channel)];
                source[static_cast<size_t>(framesRead + frame)] = sum / static_cast<float>(info.channels);
            }
        }
    }
    if (framesRead < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw AudioFileError(sf_strerror(file.get()));
    // The file may yield fewer frames than its header states; the unread tail would otherwise be
    // heard as silence.
    source.resize(static_cast<size_t>(framesRead));

    // Room for the converted speech, rounded up, plus 64 spare frames: 16000 frames at 16000 Hz
    // need 22050, so the capacity is 22114. The limit is tested as a double, before the cast to an
    // integer size.
    double capacity = std::ceil(kProviderSampleRate / info.samplerate * static_cast<double>(framesRead)) + 64.0;
    if (capacity > static_cast<double>(UINT32_MAX))
        throw failure("Could not create the fallback conversion buffer");
    // At the provider's own rate there is nothing to convert: a resampler would only spend the
    // time and soften the speech.
    if (info.samplerate == static_cast<int>(kProviderSampleRate)) {
        if (source.empty())
            throw failure("Fallback voice returned no converted audio");
        return source;
    }

    // The rate conversion is one call over the whole speech.
    std::vector<float> output(static_cast<size_t>(capacity));
    SRC_DATA conversion{};
    conversion.data_in = source.data();
    conversion.input_frames = static_cast<long>(source.size());
    conversion.data_out = output.data();
    conversion.output_frames = static_cast<long>(output.size());
    // Output rate over input rate, as libsamplerate defines it: 44100 Hz gives 0.5, half as many
    // frames.
    conversion.src_ratio = kProviderSampleRate / info.samplerate;
    conversion.end_of_input = 1;
    if (int status = src_simple(&conversion, SRC_SINC_MEDIUM_QUALITY, 1); status != 0)
        throw AudioFileError(src_strerror(status));
    if (conversion.output_frames_gen <= 0)
        throw failure("Fallback voice returned no converted audio");
    // Cuts off the spare capacity, which would otherwise add silence at the end.
    output.resize(static_cast<size_t>(conversion.output_frames_gen));
    return output;
}

} // namespace voxtane
