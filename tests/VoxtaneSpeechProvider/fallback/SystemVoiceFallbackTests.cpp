/*
 * Checks how text is rendered through a system voice, how percent rates become platform rates, and
 * which installed voice is chosen. Two render tests speak with a voice that is really installed;
 * the others put a hand-driven synthesizer in its place. There, render blocks on its own thread
 * while the test thread waits for the utterance, delivers buffers or cancels, and then reads the
 * samples or the error text from the future. That wait must come before a delivery, since the
 * synthesizer has no callback until render has handed it one. The voice choice test needs no audio
 * and passes its own voice list and locale.
 */
#include "VoxtaneSpeechProvider/Fallback/SystemVoiceFallback.h"

#include "Shared/VoxtaneIdentifiers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

// A render's error reaches the caller as a std::exception_ptr that the synthesizer's thread also
// holds; whichever thread lets go last deletes the exception. The reference count doing that is
// inside the C++ library, which ThreadSanitizer does not see, so that deletion looks like a race
// with the caller's earlier reading of the message.
extern "C" const char* __tsan_default_suppressions()
{
    // The race: kind drops a report when a function in one of its stacks matches the pattern, so
    // races elsewhere are still reported.
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}

namespace voxtane {
namespace {

using platform::SpeechAudioBuffer;
using platform::SystemVoice;

// Root mean square, a measure of loudness that tells speech from silence: {0.5, -0.5} gives
// sqrt(0.5 / 2) = 0.5. No samples count as silence, which also avoids dividing zero by zero.
double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Turns an exception into its message so that tests can compare it with EXPECT_EQ. An operation
// that ends normally gives "", so a comparison with an expected message also fails when nothing
// was thrown.
std::string errorText(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Counts the direct entries of the folder, subfolders included, without descending. A folder that
// does not exist makes the iterator throw, so a count of 0 means that the folder is there and
// empty.
size_t filesIn(const std::filesystem::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// A synthesizer the test drives by hand: it keeps the callback of the utterance it was given,
// and the test delivers buffers through it.
class ScriptedSynthesizer final : public platform::SpeechSynthesizer {
public:
    // Keeps the utterance and returns at once without producing audio, so render stays waiting
    // until the test delivers something. A later utterance replaces the callback of the earlier
    // one.
    void writeUtterance(const platform::SpeechUtterance& utterance, BufferCallback callback) override
    {
        std::scoped_lock guard(lock);
        spoken = utterance;
        this->callback = std::move(callback);
        started.notify_all();
    }
    // Records the request and sends no final buffer, so a cancelled or timed-out render has to end
    // without help from the synthesizer.
    void stopSpeakingImmediately() override
    {
        std::scoped_lock guard(lock);
        stopped = true;
    }

    // Waits until render has started the utterance.
    void awaitUtterance()
    {
        std::unique_lock guard(lock);
        // The predicate is tested before the first wait as well, so an utterance that arrived
        // earlier is noticed although its notification has passed. The limit makes a render that
        // never speaks fail the test instead of hanging it.
        ASSERT_TRUE(started.wait_for(guard, std::chrono::seconds(60), [&] { return bool(callback); }));
    }
    void deliver(const SpeechAudioBuffer& buffer)
    {
        // The callback runs on a copy, outside the lock. Code it reaches may then call
        // stopSpeakingImmediately, which takes the same non-recursive mutex and would otherwise
        // block on it.
        BufferCallback copy;
        {
            std::scoped_lock guard(lock);
            copy = callback;
        }
        copy(buffer);
    }
    // Delivers a mono sine with a peak of 8000 / 32768, about 0.24, and so an RMS of about 0.17.
    // At 0.05 radians a frame, one cycle takes about 126 frames. Each call starts again at phase
    // zero.
    void deliverTone(size_t frames, double sampleRate = 22050)
    {
        std::vector<int16_t> samples(frames);
        for (size_t i = 0; i < frames; ++i)
            samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
        deliver(SpeechAudioBuffer{true, sampleRate, 1, samples});
    }
    // A PCM buffer without samples marks the end of the speech.
    void deliverEnd() { deliver(SpeechAudioBuffer{true, 22050, 1, {}}); }
    bool wasStopped()
    {
        std::scoped_lock guard(lock);
        return stopped;
    }
    // Drops the callback of a finished render, so that the next awaitUtterance waits for a new
    // utterance instead of returning at once for the old one. The stopped flag is not reset.
    void forget()
    {
        std::scoped_lock guard(lock);
        callback = nullptr;
    }

    // Render threads write the fields below while the test thread reads them, so a test that looks
    // at spoken directly has to hold this lock too.
    std::mutex lock;
    std::condition_variable started;
    BufferCallback callback;          // guarded by lock
    platform::SpeechUtterance spoken; // guarded by lock
    bool stopped = false;             // guarded by lock
};

// Couples a fallback with the synthesizer it will use. The factory hands out the same synthesizer
// at each call, so the test can drive it from outside.
struct ScriptedFallback {
    explicit ScriptedFallback(std::chrono::steady_clock::duration limit = std::chrono::seconds(30))
        : synthesizer(std::make_shared<ScriptedSynthesizer>()),
          fallback([s = synthesizer] { return s; }, limit)
    {
    }
    // Runs render on a thread of its own, because it blocks until the test has delivered the
    // audio. The task uses this object through this, so the future must be finished before the
    // object goes. The tests declare the future after the object; it is then destroyed first, and
    // the destructor of a std::async future waits for the task.
    std::future<std::vector<float>> renderLater(std::int64_t rate = 50)
    {
        return std::async(std::launch::async, [this, rate] {
            return fallback.render("Hello", SystemVoice{"espeak-ng.gmw/en", "English", "en-GB"}, rate);
        });
    }
    // Must stay declared before fallback: members are initialized in declaration order, and the
    // factory given to fallback copies this pointer.
    std::shared_ptr<ScriptedSynthesizer> synthesizer;
    SystemVoiceFallback fallback;
};

// Waits for the render and returns its error text, or "" when it succeeded. It uses up the future,
// so it can be called once for each render.
std::string failureOf(std::future<std::vector<float>>& render)
{
    return errorText([&] { render.get(); });
}

TEST(FallbackRender, SpeaksASentenceWithARealSystemVoice)
{
    // With no stored identifier and the default arguments, the choice is made among the voices of
    // the machine running the test.
    std::optional<SystemVoice> voice = SystemVoiceFallback::selectedVoice(std::nullopt);
    ASSERT_TRUE(voice) << "no system voice is installed";
    EXPECT_FALSE(voice->identifier.starts_with(kIdentifierPrefix));

    SystemVoiceFallback fallback;
    std::vector<float> normal = fallback.render("The quick brown fox jumps over the lazy dog.", *voice, 50);
    // Roughly two to three seconds of speech at 22,050 Hz.
    EXPECT_GT(normal.size(), 22050u);
    // The bounds are wide, one to eight seconds, because the length depends on the installed
    // voice.
    EXPECT_LT(normal.size(), 22050u * 8);
    EXPECT_GT(rms(normal), 0.02);
    EXPECT_TRUE(std::all_of(normal.begin(), normal.end(), [](float s) { return s >= -1.0f && s <= 1.0f; }));

    std::vector<float> fast = fallback.render("The quick brown fox jumps over the lazy dog.", *voice, 100);
    // Says fast < 2/3 of normal in whole numbers: with 60,000 normal samples, the fast rendering
    // must stay below 40,000.
    EXPECT_LT(fast.size() * 3, normal.size() * 2) << "the maximum rate speaks clearly faster";

    EXPECT_EQ(filesIn(SystemVoiceFallback::temporaryFolder()), 0u) << "the temporary file is removed";
}

TEST(FallbackRender, TemporaryFolderIsPrivate)
{
    struct stat info{};
    ASSERT_EQ(stat(SystemVoiceFallback::temporaryFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the nine permission bits and drops the file type, so 0700 means that group
    // and others have no access at all.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
}

TEST(FallbackRender, CancelEndsARealRender)
{
    std::optional<SystemVoice> voice = SystemVoiceFallback::selectedVoice(std::nullopt);
    ASSERT_TRUE(voice);
    SystemVoiceFallback fallback;
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "This sentence is spoken again and again. ";
    // The task refers to locals of the test. They are declared before the future and so outlive
    // it, even if the test ends early.
    auto render = std::async(std::launch::async, [&] { return fallback.render(longText, *voice, 0); });
    // A cancel before the render has begun finds nothing to stop, so keep cancelling until the
    // render answers; the long text keeps it busy well past the first cancel that reaches it.
    while (render.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        fallback.cancel();
    // The future is already ready here, so this only fetches the error. A render that had finished
    // normally would give "" and fail the comparison.
    EXPECT_EQ(failureOf(render), "Fallback speech was cancelled");
    fallback.cancel(); // nothing active: does nothing
}

TEST(FallbackRender, ConvertsBuffersToTheProviderFormat)
{
    ScriptedFallback scripted;
    auto render = scripted.renderLater();
    scripted.synthesizer->awaitUtterance();
    // Half the provider's rate, so each frame becomes about two. The count is checked with a
    // tolerance because resampling need not give exactly twice the frames.
    scripted.synthesizer->deliverTone(1000, 11025);
    scripted.synthesizer->deliverTone(1000, 11025);
    scripted.synthesizer->deliverEnd();
    std::vector<float> samples = render.get();
    // 2,000 frames at 11,025 Hz are about 4,000 at 22,050 Hz.
    EXPECT_NEAR(static_cast<double>(samples.size()), 4000.0, 70.0);
    // The tone has an RMS of about 0.17, so a converter that returned mostly silence would fall
    // below this bound.
    EXPECT_GT(rms(samples), 0.1);
}

TEST(FallbackRender, AtTheProviderRateSamplesPassUnchanged)
{
    // Samples are divided by 32768, and stereo frames are averaged into one: (16384 + 0) / 2 /
    // 32768 = 0.25, and (100 + 300) / 2 = 200. All these values fit a float exactly, so the test
    // can compare for equality.
    const struct {
        std::uint32_t channels;
        std::vector<std::int16_t> samples; // interleaved
        std::vector<float> expected;
    } cases[] = {
        {1, {0, 16384, -32768, 32767, 1}, {0.0f, 0.5f, -1.0f, 32767 / 32768.0f, 1 / 32768.0f}},
        {2, {16384, 0, -8192, -8192, 100, 300}, {0.25f, -0.25f, 200 / 32768.0f}},
    };
    for (const auto& c : cases) {
        ScriptedFallback scripted;
        auto render = scripted.renderLater();
        scripted.synthesizer->awaitUtterance();
        // Two buffers: the second goes on where the first ended.
        scripted.synthesizer->deliver(SpeechAudioBuffer{true, 22050, c.channels, c.samples});
        scripted.synthesizer->deliver(SpeechAudioBuffer{true, 22050, c.channels, c.samples});
        scripted.synthesizer->deliverEnd();
        std::vector<float> expected = c.expected;
        // The same buffer was delivered twice, so its samples are expected twice, with no gap or
        // overlap between them.
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(render.get(), expected) << c.channels << " channels";
    }
}

TEST(FallbackRender, FailuresOfTheSpeech)
{
    {
        SCOPED_TRACE("only the end buffer: no file was written");
        ScriptedFallback scripted;
        auto render = scripted.renderLater();
        scripted.synthesizer->awaitUtterance();
        scripted.synthesizer->deliverEnd();
        // Checks that the render fails with some message, without fixing the wording.
        EXPECT_NE(failureOf(render), "");
    }
    {
        SCOPED_TRACE("a buffer that is not PCM");
        ScriptedFallback scripted;
        auto render = scripted.renderLater();
        scripted.synthesizer->awaitUtterance();
        // No end buffer follows: the unsupported buffer alone has to end the render.
        scripted.synthesizer->deliver(SpeechAudioBuffer{false, 22050, 1, {}});
        EXPECT_EQ(failureOf(render), "Fallback voice returned unsupported audio");
    }
    {
        SCOPED_TRACE("no end within the time limit; a late buffer is ignored");
        // A short limit in place of the default 30 seconds. The tone arrives but no end does, so
        // audio received so far must not count as a finished rendering.
        ScriptedFallback scripted(std::chrono::milliseconds(200));
        auto render = scripted.renderLater();
        scripted.synthesizer->awaitUtterance();
        scripted.synthesizer->deliverTone(500);
        EXPECT_EQ(failureOf(render), "Fallback voice timed out");
        EXPECT_TRUE(scripted.synthesizer->wasStopped());
        // The synthesizer still holds the callback after the render has answered, so calling it
        // then must do no harm.
        scripted.synthesizer->deliverTone(500);
    }
    // The renders above failed in different ways, and none of them may leave a file behind.
    EXPECT_EQ(filesIn(SystemVoiceFallback::temporaryFolder()), 0u);
}

TEST(FallbackRender, CancelAndASecondRenderEndTheFirst)
{
    ScriptedFallback scripted;
    auto first = scripted.renderLater();
    scripted.synthesizer->awaitUtterance();
    // Some audio has already arrived, so the cancel has to turn a partly finished render into an
    // error instead of returning the samples it has.
    scripted.synthesizer->deliverTone(500);
    scripted.fallback.cancel();
    EXPECT_EQ(failureOf(first), "Fallback speech was cancelled");
    EXPECT_TRUE(scripted.synthesizer->wasStopped());

    auto other = std::make_shared<ScriptedSynthesizer>();
    // Atomic because the factory may be called from both render threads. The first call gets the
    // scripted synthesizer, the second gets other.
    std::atomic<int> made{0};
    SystemVoiceFallback fallback([&]() -> std::shared_ptr<platform::SpeechSynthesizer> {
        return ++made == 1 ? std::static_pointer_cast<platform::SpeechSynthesizer>(scripted.synthesizer) : other;
    });
    // The cancelled render above left its callback here. Without this, the next awaitUtterance
    // would return before the older render had begun.
    scripted.synthesizer->forget();
    auto older = std::async(std::launch::async, [&] {
        return fallback.render("one", SystemVoice{"a", "A", "en"}, 50);
    });
    // Fixes which render is first. If newer could start before this, either one might get the
    // scripted synthesizer.
    scripted.synthesizer->awaitUtterance();
    auto newer = std::async(std::launch::async, [&] {
        return fallback.render("two", SystemVoice{"a", "A", "en"}, 50);
    });
    // Nobody called cancel on this fallback: starting the newer render is what ends the older one,
    // with the same message.
    EXPECT_EQ(failureOf(older), "Fallback speech was cancelled");
    other->awaitUtterance();
    other->deliverTone(300);
    other->deliverEnd();
    // Shows that replacing the older render did not disturb the newer one, which still returns its
    // audio.
    EXPECT_FALSE(newer.get().empty());
}

TEST(FallbackRate, MapsPercentOntoThePlatformRange)
{
    using platform::kDefaultSpeechRate;
    using platform::kMaximumSpeechRate;
    using platform::kMinimumSpeechRate;
    // Two straight lines meet at 50 percent, the platform's default rate: 25 lies halfway between
    // minimum and default, 75 halfway between default and maximum. Values outside 0 to 100 are
    // clamped, so -40 acts as 0 and 250 as 100.
    const std::pair<std::int64_t, float> cases[] = {
        {0, kMinimumSpeechRate},
        {25, (kMinimumSpeechRate + kDefaultSpeechRate) / 2},
        {50, kDefaultSpeechRate},
        {75, (kDefaultSpeechRate + kMaximumSpeechRate) / 2},
        {100, kMaximumSpeechRate},
        {-40, kMinimumSpeechRate},
        {250, kMaximumSpeechRate},
    };
    for (auto [rate, expected] : cases)
        EXPECT_FLOAT_EQ(SystemVoiceFallback::utteranceRate(rate), expected) << rate;

    // The second half checks that render really passes the mapped rate on to the synthesizer.
    ScriptedFallback scripted;
    auto render = scripted.renderLater(75);
    scripted.synthesizer->awaitUtterance();
    {
        // The inner scope releases the lock before cancel is called, because stopping the
        // synthesizer takes the same lock.
        std::scoped_lock guard(scripted.synthesizer->lock);
        EXPECT_FLOAT_EQ(scripted.synthesizer->spoken.rate, SystemVoiceFallback::utteranceRate(75));
    }
    scripted.fallback.cancel();
    // Called only to wait for the render to end; its message is checked elsewhere.
    failureOf(render);
}

TEST(FallbackVoiceChoice, FollowsTheOrderAndNeverTakesTheProvidersVoices)
{
    std::string prefix = kIdentifierPrefix;
    // The provider's voices are recognized by the identifier prefix. One of them could otherwise
    // be chosen to stand in for the provider itself.
    const SystemVoice providerGB{prefix + ".voice.44.0", "Voxtane Kate", "en-GB"};
    const SystemVoice providerUS{prefix + ".voice.1.0", "Voxtane Kim", "en-US"};
    const SystemVoice german{"sys.de", "Anna", "de-DE"};
    const SystemVoice british{"sys.gb", "Daniel", "en-GB"};
    const SystemVoice kate{"sys.kate", "KATE", "en-AU"};
    const SystemVoice french{"sys.fr", "Thomas", "fr-FR"};
    const SystemVoice american{"sys.us", "Samantha", "en-US"};
    const SystemVoice regionless{"sys.de-plain", "Hans", "de"};

    // An expected value of nullopt means that no voice may be chosen.
    struct Case {
        const char* name;
        std::vector<SystemVoice> installed;
        std::optional<std::string> identifier;
        const char* locale;
        std::optional<std::string> expected;
    };
    // The cases fix the order: stored identifier, a voice named Kate, a voice for the locale,
    // en-GB, then the first one left. The provider's voices are skipped at each step. For example,
    // "gone" matches no identifier, so sys.kate wins although the German voice fits de_DE. For
    // ja_JP with only the provider's voice in en-GB, the choice falls to sys.fr, the first
    // remaining voice.
    const Case cases[] = {
        {"stored identifier", {german, kate, british}, "sys.gb", "de_DE", "sys.gb"},
        {"stored identifier of a provider voice is passed over", {providerGB, german}, providerGB.identifier,
         "de_DE", "sys.de"},
        {"unknown identifier, then Kate", {german, kate, british}, "gone", "de_DE", "sys.kate"},
        {"Kate compared without case", {german, kate}, std::nullopt, "fr_FR", "sys.kate"},
        {"provider's Kate is no candidate", {providerGB, german}, std::nullopt, "de_DE", "sys.de"},
        {"locale voice", {french, german, british}, std::nullopt, "de_DE", "sys.de"},
        {"locale by base language", {french, german}, std::nullopt, "de_AT.UTF-8", "sys.de"},
        {"locale voice of the provider is replaced", {providerUS, french, british}, std::nullopt, "en_US",
         "sys.gb"},
        {"en-GB when the locale has none", {french, german, british}, std::nullopt, "ja_JP", "sys.gb"},
        {"en-GB of the provider is replaced", {providerGB, french, german}, std::nullopt, "ja_JP", "sys.fr"},
        {"first candidate", {providerGB, french, german}, std::nullopt, "ja_JP", "sys.fr"},
        {"POSIX locale", {french}, std::nullopt, "C", "sys.fr"},
        {"the POSIX locale's identifier names no language", {american, french, british}, std::nullopt,
         "en_US_POSIX", "sys.gb"},
        {"region-less voice for the locale", {french, regionless, british}, std::nullopt, "de_DE", "sys.de-plain"},
        {"only the provider's voices", {providerGB, providerUS}, std::nullopt, "en_GB", std::nullopt},
        {"nothing installed", {}, std::nullopt, "en_GB", std::nullopt},
    };
    for (const Case& c : cases) {
        auto chosen = SystemVoiceFallback::selectedVoice(c.identifier, c.installed, c.locale);
        // Compares identifiers rather than whole voices, so that "no voice" and a wrong voice are
        // both covered by one comparison.
        EXPECT_EQ(chosen ? std::optional(chosen->identifier) : std::nullopt, c.expected) << c.name;
    }
}

} // namespace
} // namespace voxtane
