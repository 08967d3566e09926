#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitFactory.h"

#include "Shared/Platform/NotifyCenter.h"
#include "Shared/VoxtaneSharedSettings.h"
#include "VoxtaneSpeechProvider/VoxtaneVoiceCatalog.h"
#include "VoxtaneSpeechProvider/runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace voxtane {
namespace {

using test::ScratchFolder;
using test::StandInRuntime;

// The provider's log and the installed-voice registry go to scratch folders for the whole run.
ScratchFolder& scratch()
{
    // Created on the first call, so the initialiser of environmentReady can use it whatever the
    // order of static objects, and kept until the process exits so that the paths in the
    // environment stay valid for all the tests.
    static ScratchFolder folder;
    return folder;
}
// The value itself carries nothing; its initialiser sets the variables during static
// initialisation, before main runs a test and so before a unit is created.
const bool environmentReady = [] {
    setenv("VOXTANE_CACHES_DIR", (scratch().path() / "caches").c_str(), 1);
    setenv("VOXTANE_SPEECH_PROVIDERS_DIR", (scratch().path() / "providers").c_str(), 1);
    return true;
}();

// Puts prosody in as raw attributes, such as volume="50", and leaves the text unescaped, so a
// caller must pass text that is already valid in SSML.
std::string speak(const std::string& text, const std::string& prosody = "")
{
    return "<speak>" + (prosody.empty() ? text : "<prosody " + prosody + ">" + text + "</prosody>") + "</speak>";
}

AVSpeechSynthesisProviderRequest request(const std::string& ssml, const std::string& voice = "")
{
    AVSpeechSynthesisProviderRequest request;
    request.ssmlRepresentation = ssml;
    request.voice.identifier = voice;
    return request;
}

// Holds whole buffers, padding included, so the number of samples is calls times the frames per
// call and not the length of the speech.
struct Rendered {
    std::vector<float> samples;
    int calls = 0;
};

// Pulls until the unit reports completion, as the service's render thread does.
Rendered pull(const AUInternalRenderBlock& block, AUAudioFrameCount frames = 256)
{
    // Blocks the calling thread for as long as a render call waits for audio; a test that must act
    // meanwhile needs a second thread.
    Rendered rendered;
    std::vector<float> buffer(frames);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 7.0f); // stale memory the block must overwrite
        AudioUnitRenderActionFlags flags = 0;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        // One channel of 32-bit floats: 256 frames make 1024 bytes. The block writes straight into
        // buffer, which must outlive the call.
        list.mBuffers[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), buffer.data()};
        EXPECT_EQ(block(&flags, nullptr, frames, 0, &list, nullptr, {}), noErr);
        rendered.samples.insert(rendered.samples.end(), buffer.begin(), buffer.end());
        ++rendered.calls;
        // Tested after the samples are appended, because the call that reports completion can
        // still carry the end of the speech.
        if (flags & kAudioOfflineUnitRenderAction_Complete)
            return rendered;
        // Bounds a unit that keeps returning without the flag. It counts calls, so it can't end a
        // single call that blocks.
        if (rendered.calls > 100000) {
            ADD_FAILURE() << "the render never completed";
            return rendered;
        }
    }
}

// Samples a request of the stand-in's utterance `utterance` gives at `volume`: the stand-in
// speaks 300 samples numbered utterance * 1000 + i.
std::vector<float> taggedAudio(int utterance, std::int64_t volume, int count = 300)
{
    // Utterance 2 gives 2000 to 2299. With 300 samples the numbers fit 16 bits up to utterance 32
    // (32299); 33 would pass 32767 and wrap.
    std::vector<std::int16_t> engine(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        engine[static_cast<size_t>(i)] = static_cast<std::int16_t>(utterance * 1000 + i);
    // The expected values go through the unit's own conversion, so these comparisons prove order
    // and volume but not the gain formula, which EngineAndFallbackGains checks against fixed
    // numbers.
    return CustomSpeechSynthesizerExampleAudioUnit::engineAudio(engine, volume);
}

// Fails when fewer samples came than the prefix holds, so a cut-off utterance doesn't pass.
bool startsWith(const std::vector<float>& samples, const std::vector<float>& prefix)
{
    return samples.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), samples.begin());
}

// The start is clamped to the length, so a start at or past the end is true without a sample being
// looked at. Pair it with a check that the speech itself arrived.
bool silentFrom(const std::vector<float>& samples, size_t start)
{
    return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(std::min(start, samples.size())),
                       samples.end(), [](float s) { return s == 0.0f; });
}

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A unit over the stand-in engine host, a scratch settings store and a private notify center.
class AudioUnitTest : public testing::Test {
protected:
    // Must run before unit() is used. The log position is taken before the factory creates the
    // unit, so that log() includes the lines written during initialisation.
    void makeUnit(std::vector<std::string> scenarios, bool manualClock = false)
    {
        StandInRuntime::Options options;
        options.scenarios = std::move(scenarios);
        options.manualClock = manualClock;
        engine = std::make_unique<StandInRuntime>(std::move(options));
        logStart = test::diagnosticsSize();
        SpeechAudioUnitServices services;
        // The services hold plain pointers into this fixture, so the engine and the notify center
        // must outlive the factory's unit.
        services.runtime = &engine->runtime();
        services.notifyCenter = &notifications;
        factory = std::make_unique<AudioUnitFactory>(services);
        factory->createAudioUnit(AudioComponentDescription{kAudioUnitType_SpeechSynthesizer, 0, 0, 0, 0});
    }
    CustomSpeechSynthesizerExampleAudioUnit& unit() { return *factory->audioUnit; }
    std::vector<std::string> log() { return test::diagnosticsSince(logStart); }

    // The order of these members matters. The folders come before the objects opened on them, and
    // the factory comes after the engine and the notify center, so destruction in reverse order
    // ends the unit before what it points to.
    ScratchFolder store;
    VoxtaneSharedSettings::ScopedDefaultsOverride defaults{UserDefaults::openFolder(store.path().string())};
    ScratchFolder notifyFolder;
    NotifyCenter notifications{notifyFolder.path().string()};
    std::unique_ptr<StandInRuntime> engine;
    std::unique_ptr<AudioUnitFactory> factory;
    std::uintmax_t logStart = 0;
};

TEST(AudioUnitConversion, EngineAndFallbackGains)
{
    const std::int16_t engine[] = {32767, -16384, -32768, 0, 100};
    std::vector<float> loud = CustomSpeechSynthesizerExampleAudioUnit::engineAudio(engine, 100);
    EXPECT_EQ(loud[0], 1.0f); // 1.35 x 0.99997, clamped
    EXPECT_EQ(loud[2], -1.0f);
    EXPECT_EQ(loud[3], 0.0f);
    EXPECT_EQ(loud[4], 1.35f * (100.0f / 32768.0f));
    std::vector<float> half = CustomSpeechSynthesizerExampleAudioUnit::engineAudio(engine, 50);
    // -16384 / 32768 is -0.5; times 1.35 and the volume of 0.5 that gives -0.3375.
    EXPECT_FLOAT_EQ(half[1], -0.3375f);

    std::vector<float> fallback = {0.5f, -0.25f, 0.9f};
    CustomSpeechSynthesizerExampleAudioUnit::applyFallbackVolume(fallback, 100);
    EXPECT_EQ(fallback, (std::vector<float>{0.5f, -0.25f, 0.9f}));
    // Works in place on the same vector. The values are still the original ones because volume 100
    // left them unchanged, so 0.5 becomes 0.25.
    CustomSpeechSynthesizerExampleAudioUnit::applyFallbackVolume(fallback, 50);
    EXPECT_EQ(fallback, (std::vector<float>{0.25f, -0.125f, 0.45f}));
}

TEST_F(AudioUnitTest, OutputFormatBusAndVoices)
{
    makeUnit({});
    AudioStreamBasicDescription d = unit().outputBusses()[0].format().streamDescription();
    EXPECT_EQ(d.mSampleRate, 22050.0);
    EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
    // 41 is 1 + 8 + 32, Core Audio's flags for float, packed and non-interleaved samples.
    EXPECT_EQ(d.mFormatFlags, 41u);
    EXPECT_EQ(d.mBytesPerPacket, 4u);
    EXPECT_EQ(d.mFramesPerPacket, 1u);
    EXPECT_EQ(d.mBytesPerFrame, 4u);
    EXPECT_EQ(d.mChannelsPerFrame, 1u);
    EXPECT_EQ(d.mBitsPerChannel, 32u);
    EXPECT_EQ(unit().outputBusses().busType(), AUAudioUnitBusType::output);
    EXPECT_EQ(unit().outputBusses().count(), 1u);
    EXPECT_EQ(unit().outputBusses()[0].format().commonFormat(), AudioCommonFormat::pcmFormatFloat32);
    EXPECT_FALSE(unit().outputBusses()[0].format().isInterleaved());

    std::vector<AVSpeechSynthesisProviderVoice> voices = unit().speechVoices();
    // An assertion that stops the test, since the loop indexes both lists by the same i. The order
    // of the voices is checked along with their contents.
    ASSERT_EQ(voices.size(), voxtaneVoices().size());
    for (size_t i = 0; i < voices.size(); ++i) {
        EXPECT_EQ(voices[i].identifier, voxtaneVoices()[i].identifier);
        EXPECT_EQ(voices[i].name, voxtaneVoices()[i].displayName);
        EXPECT_EQ(voices[i].primaryLanguages, std::vector<std::string>{voxtaneVoices()[i].language});
        EXPECT_EQ(voices[i].supportedLanguages, voices[i].primaryLanguages);
        EXPECT_EQ(voices[i].gender, voxtaneVoices()[i].gender);
    }
    // Setting an empty list must leave the offered voices as they were.
    unit().setSpeechVoices({});
    EXPECT_EQ(unit().speechVoices().size(), voices.size());
    EXPECT_TRUE(contains(log(), "Audio unit initialization began"));
    EXPECT_TRUE(contains(log(), "Audio unit initialization completed"));
}

TEST_F(AudioUnitTest, CreationErrorReachesTheService)
{
    // makeUnit isn't called here, so the log position is set by hand; left at 0, it would let in
    // lines that earlier tests wrote.
    logStart = test::diagnosticsSize();
    SpeechAudioUnitServices services;
    services.notifyCenter = &notifications;
    AudioUnitFactory failing(services);
    AudioComponentDescription wrong{0x61756678 /* 'aufx' */, 0, 0, 0, 0};
    EXPECT_THROW(failing.createAudioUnit(wrong), AudioUnitError);
    EXPECT_EQ(failing.audioUnit, nullptr);
    // The base is initialised after the unit's own state, so its failure comes after the first
    // line and before the last.
    EXPECT_TRUE(contains(log(), "Audio unit initialization began"));
    EXPECT_FALSE(contains(log(), "Audio unit initialization completed"));
}

TEST_F(AudioUnitTest, WhitespaceRequestCompletesAtOnceWithSilence)
{
    makeUnit({});
    unit().synthesizeSpeechRequest(request("<speak> \n <break/> </speak>"));
    AUInternalRenderBlock block = unit().internalRenderBlock();

    // Fewer samples than asked for: the whole buffer is silence and the render is complete.
    Rendered rendered = pull(block);
    // A single call shows that completion came with the first buffer.
    EXPECT_EQ(rendered.calls, 1);
    EXPECT_TRUE(silentFrom(rendered.samples, 0));

    // A list without memory, or none at all, is tolerated.
    AudioUnitRenderActionFlags flags = 0;
    AudioBufferList empty;
    empty.mNumberBuffers = 1;
    empty.mBuffers[0] = {1, 1024, nullptr};
    EXPECT_EQ(block(&flags, nullptr, 256, 0, &empty, nullptr, {}), noErr);
    EXPECT_EQ(flags, kAudioOfflineUnitRenderAction_Complete);
    EXPECT_EQ(block(&flags, nullptr, 256, 0, nullptr, nullptr, {}), noErr);
    EXPECT_TRUE(engine->transcript().empty()) << "no work item ran";
}

TEST_F(AudioUnitTest, EngineAudioArrivesWithTheVolumeGain)
{
    makeUnit({});
    unit().synthesizeSpeechRequest(request(speak("Hello", "volume=\"50\"")));
    Rendered rendered = pull(unit().internalRenderBlock(), 128);
    std::vector<float> expected = taggedAudio(1, 50);
    EXPECT_TRUE(startsWith(rendered.samples, expected));
    EXPECT_TRUE(silentFrom(rendered.samples, expected.size())) << "the last buffer is padded";
    // 300 samples in buffers of 128 take three calls: 128 + 128 + 44, then 84 zeros, 384 in all.
    EXPECT_EQ(rendered.samples.size(), 384u);
    EXPECT_FALSE(contains(log(), "Selected fallback voice produced audio"));

    // An identifier outside the catalog is spoken with the default voice (en-GB, variant 2).
    unit().synthesizeSpeechRequest(request(speak("Again"), "com.example.unknown"));
    rendered = pull(unit().internalRenderBlock());
    EXPECT_TRUE(startsWith(rendered.samples, taggedAudio(2, 100)));
    bool sawDefaultVoice = false;
    for (const test::Frame& frame : engine->transcript()) {
        // The transcript still holds the first request's frames, and each matching frame
        // overwrites the result, so the last one, from the second request, decides. The size check
        // keeps indexes 11 and 15 in range.
        if (test::commandCode(frame) == 10 && frame.size() >= 19)
            sawDefaultVoice = frame[11] == 44 && frame[15] == 2;
    }
    EXPECT_TRUE(sawDefaultVoice);
}

TEST_F(AudioUnitTest, FailingEngineFallsBackToTheSystemVoice)
{
    makeUnit({"fail:3"});
    unit().synthesizeSpeechRequest(request(speak("Hello world")));
    Rendered rendered = pull(unit().internalRenderBlock());
    EXPECT_GT(rendered.samples.size(), 5000u);
    EXPECT_GT(*std::max_element(rendered.samples.begin(), rendered.samples.end()), 0.05f);
    EXPECT_TRUE(contains(log(), "Synthesis failed: The engine is busy"));
    EXPECT_TRUE(contains(log(), "Selected fallback voice produced audio"));
}

TEST_F(AudioUnitTest, BrokenConnectionFallsBack)
{
    // The engine host sends a frame length of 0 in place of the speak answer: the connection
    // ends before any audio.
    makeUnit({"audio:zero-length"});
    unit().synthesizeSpeechRequest(request(speak("Hello world")));
    Rendered rendered = pull(unit().internalRenderBlock());
    EXPECT_GT(rendered.samples.size(), 5000u);
    EXPECT_TRUE(contains(log(), "Synthesis failed: "));
    EXPECT_TRUE(contains(log(), "Selected fallback voice produced audio"));
}

TEST_F(AudioUnitTest, EngineFailingAfterAudioKeepsThatAudio)
{
    makeUnit({"audio:no-end"}, /*manualClock=*/true);
    // Returns once the first audio is buffered, by which time the speak answer has been read.
    unit().synthesizeSpeechRequest(request(speak("Hello")));
    // Move time on until the utterance's deadline (30 seconds after the speak answer) has passed.
    std::atomic<bool> rendered{false};
    // Time has to move on another thread because pull holds this one until the render completes.
    // The step limit ends the loop even if that never happens.
    std::thread clockMover([&] {
        for (int step = 1; !rendered && step < 1000; ++step) {
            engine->clock().advanceTo(test::after(engine->clock(), 31.0 * step));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Rendered audio = pull(unit().internalRenderBlock(), 100);
    rendered = true;
    clockMover.join();
    EXPECT_TRUE(startsWith(audio.samples, taggedAudio(1, 100, 100)));
    EXPECT_TRUE(silentFrom(audio.samples, 100));
    EXPECT_TRUE(contains(log(), "Synthesis failed: Voxtane did not finish the utterance"));
    EXPECT_FALSE(contains(log(), "fallback"));
}

TEST_F(AudioUnitTest, CancelMidUtteranceThenANewRequestGivesOnlyTheNewAudio)
{
    makeUnit({"audio:until-cancel"});
    unit().synthesizeSpeechRequest(request(speak("First")));
    // The same block is used again after the cancel, so it must follow the unit's current request
    // and not the one it was fetched under.
    AUInternalRenderBlock block = unit().internalRenderBlock();
    // The first audio is buffered when the request returns.
    AudioUnitRenderActionFlags flags = 0;
    std::vector<float> buffer(50);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 200, buffer.data()};
    block(&flags, nullptr, 50, 0, &list, nullptr, {});
    // The arguments are swapped on purpose: the 50 pulled samples must be the start of the 300
    // expected ones. The other 250 are left for the cancel to discard.
    EXPECT_TRUE(startsWith(taggedAudio(1, 100), buffer));
    EXPECT_EQ(flags, 0u);

    unit().cancelSpeechRequest();
    unit().synthesizeSpeechRequest(request(speak("Second")));
    Rendered rendered = pull(block);
    std::vector<float> second = taggedAudio(2, 100);
    EXPECT_TRUE(startsWith(rendered.samples, second));
    EXPECT_TRUE(silentFrom(rendered.samples, second.size()));
    EXPECT_FALSE(contains(log(), "fallback"));
}

TEST_F(AudioUnitTest, CancelWakesAWaitingRenderWithSilence)
{
    makeUnit({"drop:3"}, /*manualClock=*/true);
    unit().synthesizeSpeechRequest(request(speak("Never answered"))); // returns after 1 second
    // The work item waits for the speak answer (time limit 30 seconds on the hand clock).
    ASSERT_TRUE(engine->clock().awaitDeadline(test::after(engine->clock(), 30)));
    auto rendering = std::async(std::launch::async, [block = unit().internalRenderBlock()] { return pull(block); });
    // A timeout is the wanted result: it shows that the render is waiting, so the cancel below is
    // what wakes it.
    EXPECT_EQ(rendering.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    unit().cancelSpeechRequest();
    Rendered rendered = test::finish(rendering);
    EXPECT_EQ(rendered.calls, 1);
    EXPECT_TRUE(silentFrom(rendered.samples, 0));
    // The work item still waits for the speak answer; its time limit lets it end.
    engine->clock().advanceTo(test::after(engine->clock(), 31));
    factory.reset();
}

TEST_F(AudioUnitTest, SettingsChangeReachesTheNextRequest)
{
    makeUnit({});
    EXPECT_EQ(unit().settingsSnapshot().intonation, 100);
    ASSERT_TRUE(VoxtaneSharedSettings::defaults()->setInteger("intonation", 30));
    ASSERT_TRUE(VoxtaneSharedSettings::defaults()->setInteger("headSizePercent", 75));
    ASSERT_TRUE(VoxtaneSharedSettings::defaults()->setInteger("wordPause", 40));
    ASSERT_TRUE(notifications.post(VoxtaneSharedSettings::changeNotification()));
    // Delivery is asynchronous, so the snapshot is polled. Running out of turns isn't a failure
    // here; the check after the loop reports it.
    for (int i = 0; i < 6000 && unit().settingsSnapshot().intonation != 30; ++i)  // a minute: far beyond any load
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(unit().settingsSnapshot().intonation, 30);
    EXPECT_EQ(unit().settingsSnapshot().headSizePercent, 75);

    // Word and phrase pause come from the store afresh even without a notification.
    ASSERT_TRUE(VoxtaneSharedSettings::defaults()->setInteger("phrasePause", 60));
    unit().synthesizeSpeechRequest(request(speak("Hi")));
    pull(unit().internalRenderBlock());
    std::vector<test::Frame> frames = engine->transcript();
    auto attributes = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return test::commandCode(f) == 10; });
    auto text = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return test::commandCode(f) == 2; });
    ASSERT_NE(attributes, frames.end());
    ASSERT_NE(text, frames.end());
    EXPECT_EQ((*attributes)[19], 30) << "intonation";
    EXPECT_EQ((*attributes)[23], 50) << "head size 75% is 50 for the engine";
    // queueText records from byte 19: word pause is record 5, phrase pause record 6.
    EXPECT_EQ((*text)[19 + 4 * 16 + 12], 40 * 10 % 256);
    // Phrase pause is at 19 + 80 + 12 = 111, where 60 * 20 = 1200 leaves a low byte of 176. Word
    // pause, one record earlier at 95, is 400 and leaves 144. One byte is compared, so a value off
    // by a multiple of 256 would pass too.
    EXPECT_EQ((*text)[19 + 5 * 16 + 12], 60 * 20 % 256);
}

} // namespace
} // namespace voxtane
