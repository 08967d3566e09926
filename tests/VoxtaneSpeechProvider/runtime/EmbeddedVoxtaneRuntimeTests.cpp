// The engine client against the stand-in engine host over real named pipes.

#include "RuntimeTestSupport.h"

#include "VoxtaneSpeechProvider/VoxtaneVoiceCatalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace voxtane::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;

// The stand-in's audio: sample i of utterance u is u * 1000 + i, three frames of 100.
std::vector<std::int16_t> engineSpeech(int utterance, int count = 300)
{
    // The utterance number sits in the thousands, so a sample names the utterance it came from:
    // engineSpeech(2) runs from 2000 to 2299. Tests use this to tell stale audio from new audio.
    // Values must stay within 16 bits, so with 300 samples the utterance number can go up to 32
    // (32299) before the cast would change them.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<std::int16_t>(utterance * 1000 + i));
    return samples;
}

// The scenario strings and the time-out messages carry these same numbers: "drop:7" leaves
// kListLanguages unanswered and the error then reads "Voxtane command 7 timed out". A changed code
// has to be changed in those strings as well.
constexpr std::uint16_t kInitialize = 1, kQueueText = 2, kSpeak = 3, kCancel = 4, kListLanguages = 7,
                        kSetVoiceAttributes = 10;

// The errors of a command whose host has gone away: which one it meets depends on whether the
// reader had closed the pipes before, during or after the command was written.
const Frame kInitializeRequest =
    request(1, kInitialize, join({littleEndian({10}), {'D', ':', '\\', 'v', 'o', 'x', 't', 'a', 'n', 'e'}}));

TEST(EmbeddedVoxtaneRuntime, SpeaksWithTheExactRequestBytes)
{
    // Taken before the engine is built, so that diagnosticsSince returns the entries of this start
    // and not those of earlier tests in the same process.
    const auto logStart = diagnosticsSize();
    StandInRuntime engine({});
    const Utterance first = speak(engine.runtime(), britishRequest("Hello"));
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.samples, engineSpeech(1));

    const auto frames = engine.transcript();
    // A hard stop, because the checks below index the list. The request numbers in them run from 1
    // to 5, one more than the index.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], kInitializeRequest);
    EXPECT_EQ(frames[1], request(2, kListLanguages));
    EXPECT_EQ(frames[2], request(3, kSetVoiceAttributes, littleEndian({44, 2, 50, 0, 50})));
    // en-GB is the 11th language of the stand-in's list; "Hello" plus the appended space.
    const auto queueText = join({
        littleEndian({112, 12}),
        littleEndian({0, 0, 0, 355}),
        littleEndian({0, 0, 12, 10}),
        littleEndian({0, 0, 7, 2}),
        littleEndian({0, 0, 1, 110}),
        littleEndian({0, 0, 5, 200}),
        littleEndian({0, 0, 6, 600}),
        littleEndian({5, 0, 14, 0x80000000}),
        {'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, ' ', 0},
    });
    // The 112 in the payload is the size of the seven 16-byte records (7 * 16), and the 12 is the
    // size of the text: six UTF-16 code units of two bytes for "Hello" and its space. The text
    // follows the records directly. A record added or dropped changes the first number, and a
    // longer text the second.
    EXPECT_EQ(frames[3], request(4, kQueueText, queueText));
    EXPECT_EQ(frames[4], request(5, kSpeak));

    EXPECT_THAT(diagnosticsSince(logStart),
                ElementsAre("Embedded runtime startup requested", "Embedded runtime initialized with 25 languages"));
}

// The stand-in lists the catalog's languages in catalog order, so every catalog voice is spoken
// with its language's position in that list.
TEST(EmbeddedVoxtaneRuntime, EveryCatalogVoiceFindsItsLanguage)
{
    // One engine serves the whole loop, so its transcript keeps growing and the frames of the
    // current voice are found from the end.
    StandInRuntime engine({});
    const auto& languages = voxtaneLanguages();
    for (const VoxtaneVoiceDefinition& voice : voxtaneVoices()) {
        auto utterance = britishRequest("Hi");
        utterance.country = voice.country;
        utterance.variant = voice.variant;
        ASSERT_EQ(speak(engine.runtime(), utterance).error, "") << voice.identifier;
        // Speak is the last request of an utterance and the queued text comes just before it,
        // hence the second frame from the end. An index from the front would not do, since voice
        // attributes are sent for some utterances and left out for others.
        const Frame queueText = engine.transcript().end()[-2];
        // The byte offsets below hold for a queue-text frame alone, so the command is checked
        // before the frame is cut up.
        ASSERT_EQ(commandCode(queueText), kQueueText);
        // The position counts from 0, as the engine expects it: the 11th language is sent as 10.
        const auto position = std::find_if(languages.begin(), languages.end(),
                                           [&](const auto& language) { return language.country == voice.country; })
            - languages.begin();
        // Records 2 and 3 (from offset 4 + 7 + 8 + 16): language position, then variant.
        EXPECT_EQ(std::vector<std::uint8_t>(queueText.begin() + 35, queueText.begin() + 67),
                  littleEndian({0, 0, 12, static_cast<std::uint32_t>(position), 0, 0, 7,
                                static_cast<std::uint32_t>(voice.variant)}))
            << voice.identifier;
    }
}

// The client remembers the attributes the engine last took and compares the next utterance with
// them. Four utterances here give three attribute requests: the first has nothing to compare with,
// the second is equal, the third changes the head size and the fourth the variant.
TEST(EmbeddedVoxtaneRuntime, SendsVoiceAttributesOnlyWhenTheyChange)
{
    StandInRuntime engine({});
    auto voice = britishRequest("One");
    EXPECT_EQ(speak(engine.runtime(), voice).samples, engineSpeech(1));
    EXPECT_EQ(speak(engine.runtime(), voice).samples, engineSpeech(2));
    voice.headSize = -100;
    EXPECT_EQ(speak(engine.runtime(), voice).error, "");
    voice.variant = 0;
    EXPECT_EQ(speak(engine.runtime(), voice).error, "");

    const auto frames = engine.transcript();
    EXPECT_THAT(commandCodes(frames), ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText, kSpeak,
                                                  kQueueText, kSpeak, kSetVoiceAttributes, kQueueText, kSpeak,
                                                  kSetVoiceAttributes, kQueueText, kSpeak));
    // Index 7 is the second attribute request, after the five frames of the first utterance and
    // the two of the second. The head size of -100 travels as a 32-bit two's complement number,
    // 0xFFFFFF9C, while the other four values stay as in the first request.
    EXPECT_EQ(frames[7], request(8, kSetVoiceAttributes, littleEndian({44, 2, 50, 0xFFFFFF9C, 50})));
}

TEST(EmbeddedVoxtaneRuntime, StraysAndDuplicatesOfResponsesAreHarmless)
{
    for (const char* scenario : {"duplicate", "unknown-id"}) {
        SCOPED_TRACE(scenario);
        StandInRuntime engine({.scenarios = {scenario}});
        EXPECT_EQ(speak(engine.runtime(), britishRequest("First")).samples, engineSpeech(1));
        // The second utterance matters most here: a leftover or unknown response taken for the
        // answer to a later request would put the two sides out of step, and its audio would be
        // missing or wrong.
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Second")).samples, engineSpeech(2));
    }
}

TEST(EmbeddedVoxtaneRuntime, TakesOnlyWellFormedAudio)
{
    StandInRuntime engine({.scenarios = {"audio:edges"}});
    const Utterance utterance = speak(engine.runtime(), britishRequest("Edges"));
    EXPECT_EQ(utterance.error, "");
    EXPECT_THAT(utterance.samples, ElementsAre(1901, 1902, 1903));
    // The clock stands still unless a test moves it, so zero elapsed time shows that the end
    // marker was recognised among the edge-case frames and that no deadline ended the utterance.
    EXPECT_EQ(engine.clock().elapsed().count(), 0) << "the end was found without waiting";
}

TEST(EmbeddedVoxtaneRuntime, ReadsAFrameOfTheLargestLength)
{
    StandInRuntime engine({.scenarios = {"audio:max-frame"}});
    const Utterance utterance = speak(engine.runtime(), britishRequest("Large"));
    EXPECT_EQ(utterance.error, "");
    // The length limit less 11 and 12 leaves 67,108,841 bytes. At two bytes a sample the integer
    // division drops the odd byte and gives 33,554,420 samples. A client whose limit was one too
    // low would refuse this frame.
    EXPECT_EQ(utterance.samples.size(), (67108864u - 11 - 12) / 2);
}

struct FailureCase {
    const char* name;
    std::vector<std::string> scenarios;
    std::string error;
};

TEST(EmbeddedVoxtaneRuntime, FailedStartIsFinal)
{
    // In the first row the engine's own message holds a broken byte sequence. The bad part becomes
    // U+FFFD, written here as its three UTF-8 bytes, and the bracket after it is kept, so a
    // damaged message still reaches the caller readable.
    const std::vector<FailureCase> cases = {
        {"initialize fails, ill-formed UTF-8 replaced", {"fail:1"}, "The engine could not load D:\\voxtane \xEF\xBF\xBD("},
        {"list-languages fails", {"fail:7"}, "No languages are installed"},
        {"no languages", {"languages:short"}, "Voxtane returned no languages"},
        {"entry cut short", {"languages:cut-entry"}, "Malformed Voxtane languages"},
        {"name cut short", {"languages:cut-name"}, "Malformed Voxtane language name"},
    };
    // Rows that fail at initialize leave one command in the transcript and the others leave two,
    // which is why the command check accepts a subset and not a fixed list.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logStart = diagnosticsSize();
        StandInRuntime engine({.scenarios = c.scenarios});
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, c.error);
        // The second call must get the stored error of the first start. Were it to start again,
        // another initialize request would be sent.
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, c.error);
        // One start, never retried, and no utterance reached the engine host.
        EXPECT_THAT(commandCodes(engine.transcript()), IsSubsetOf({kInitialize, kListLanguages}));
        EXPECT_EQ(engine.transcript().front(), kInitializeRequest);
        EXPECT_THAT(diagnosticsSince(logStart), Contains("Embedded runtime failed: " + c.error));
    }
}

TEST(EmbeddedVoxtaneRuntime, BundleWithoutItsParts)
{
    // The first pass has the engine but no zip, the second the zip but no engine, so either part
    // missing alone must be enough to refuse the start.
    for (const bool zip : {false, true}) {
        StandInRuntime engine({.bundleZip = zip, .bundleEngine = !zip});
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, "The bundled Voxtane runtime is incomplete");
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, "The bundled Voxtane runtime is incomplete");
        // Both parts are looked for before anything is copied, so a refused start leaves no
        // half-made engine copy behind.
        EXPECT_FALSE(std::filesystem::exists(engine.engineCopy()));
    }
}

TEST(EmbeddedVoxtaneRuntime, UtteranceFailures)
{
    // In these rows the error belongs to the utterance and not to the start. The last one differs
    // from "languages:short" in the table of failed starts: an empty list is accepted as a list,
    // and the failure shows when language 44 of the British request is looked up in it.
    const std::vector<FailureCase> cases = {
        {"voice attributes refused", {"fail:10"}, "Voice attributes rejected"},
        {"text refused", {"fail:2"}, "The text was rejected"},
        {"speak refused", {"fail:3"}, "The engine is busy"},
        {"no languages at all", {"languages:empty"}, "Voxtane language 44 is unavailable"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandInRuntime engine({.scenarios = c.scenarios});
        const Utterance utterance = speak(engine.runtime(), britishRequest("Hello"));
        EXPECT_EQ(utterance.error, c.error);
        // No handler call may come before the error, so a caller that sees a failure here has not
        // already played part of the utterance.
        EXPECT_TRUE(utterance.samples.empty());
    }
}

TEST(EmbeddedVoxtaneRuntime, TextWithoutUtf16FormIsRefusedBeforeSending)
{
    StandInRuntime engine({});
    // The text ends in a lead byte without its continuation byte, so it has no UTF-16 form. The
    // next call completes the same character and is spoken as engine utterance 1, which shows that
    // the refusal used up no utterance and left the connection working.
    EXPECT_EQ(speak(engine.runtime(), britishRequest("caf\xC3")).error, "Voxtane could not encode the text");
    EXPECT_EQ(speak(engine.runtime(), britishRequest("caf\xC3\xA9")).samples, engineSpeech(1));
    EXPECT_THAT(commandCodes(engine.transcript()),
                ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText, kSpeak));
}

TEST(EmbeddedVoxtaneRuntime, RefusedVoiceAttributesAreSentAgain)
{
    StandInRuntime engine({.scenarios = {"fail-once:10"}});
    // Attributes count as set once the engine has accepted them. If they were remembered when
    // sent, the second utterance would skip the request and be spoken with whatever voice the
    // engine had before.
    EXPECT_EQ(speak(engine.runtime(), britishRequest("One")).error, "Voice attributes rejected");
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Two")).samples, engineSpeech(1));
    EXPECT_THAT(commandCodes(engine.transcript()),
                ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kSetVoiceAttributes, kQueueText, kSpeak));
}

TEST(EmbeddedVoxtaneRuntime, RepeatedLanguageCodeTakesTheLaterPosition)
{
    const auto logStart = diagnosticsSize();
    StandInRuntime engine({.scenarios = {"languages:duplicate"}});
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Hi")).error, "");
    // The fourth frame: initialize, list-languages and voice attributes come before the text.
    const Frame queueText = engine.transcript().at(3);
    ASSERT_EQ(commandCode(queueText), kQueueText);
    // The second record is the language position: offset 4 + 7 + 8 + 16, value at +12.
    EXPECT_EQ(std::vector<std::uint8_t>(queueText.begin() + 35, queueText.begin() + 51), littleEndian({0, 0, 12, 1}));
    // Two list entries with the same code leave one known language, so the log counts 1, while the
    // position sent is 1, that of the second entry. The count is of distinct codes and the
    // positions are those in the engine's full list, so the two must not be mixed up.
    EXPECT_THAT(diagnosticsSince(logStart), Contains("Embedded runtime initialized with 1 languages"));
}

// `count` flags: each two code points and four UTF-16 code units, but one character.
std::string flags(int count)
{
    // One turn appends eight UTF-8 bytes, two regional indicators that join into a single flag.
    // 200 flags are thus 800 code units but 200 characters.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7";
    return text;
}

// One row of the time-limit table. The command also decides how the test knows that the wait has
// begun: a request seen by the host, or, for 0, the first audio.
struct TimeLimitCase {
    const char* name;
    std::vector<std::string> scenarios;
    std::string text;
    std::uint16_t command; // the unanswered command, 0 for the utterance's own deadline
    double seconds;
    std::string error;
};

// Each time limit, checked to the nanosecond on a clock that only moves when told to.
TEST(EmbeddedVoxtaneRuntime, TimeLimits)
{
    // The utterance's own limit is its character count with the appended space, divided by 8, but
    // at least 30 and at most 180 seconds. Five letters give 6 / 8 and are raised to 30; 2,000
    // give 250.125 and are cut to 180. In the last row 600 letters and 200 flags make 801 / 8 =
    // 100.125, where counting code units would give 1,401 / 8 = 175.125. An answer that is too
    // short counts as no answer.
    const std::vector<TimeLimitCase> cases = {
        {"initialize unanswered", {"drop:1"}, "Hi", kInitialize, 45, "Voxtane command 1 timed out"},
        {"initialize answered with 8 bytes", {"short:1"}, "Hi", kInitialize, 45, "Voxtane command 1 timed out"},
        {"list-languages unanswered", {"drop:7"}, "Hi", kListLanguages, 15, "Voxtane command 7 timed out"},
        {"voice attributes unanswered", {"drop:10"}, "Hi", kSetVoiceAttributes, 15, "Voxtane command 10 timed out"},
        {"text unanswered", {"drop:2"}, "Hi", kQueueText, 15, "Voxtane command 2 timed out"},
        {"speak unanswered", {"drop:3"}, "Hi", kSpeak, 30, "Voxtane command 3 timed out"},
        {"no end: five letters get 30 s", {"audio:no-end"}, "Hello", 0, 30, "Voxtane did not finish the utterance"},
        {"no end: 1,000 characters get 1,001 / 8 s", {"audio:no-end"}, std::string(1000, 'a'), 0, 125.125,
         "Voxtane did not finish the utterance"},
        {"no end: 2,000 characters get 180 s", {"audio:no-end"}, std::string(2000, 'a'), 0, 180,
         "Voxtane did not finish the utterance"},
        {"no end: characters, not code units, count", {"audio:no-end"}, std::string(600, 'a') + flags(200), 0, 100.125,
         "Voxtane did not finish the utterance"},
    };
    for (const TimeLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandInRuntime engine({.scenarios = c.scenarios});
        std::atomic<bool> heard = false;
        auto utterance = speakLater(engine.runtime(), britishRequest(c.text), &heard);
        // Once the host has the request (or audio flows), every earlier wait is over and the
        // one left is the limit under test.
        ASSERT_TRUE(c.command ? engine.awaitRequest(c.command) : awaitFlag(heard));
        // The clock has not moved since the engine was built, so the limit can be added to the
        // present time without allowing for earlier steps.
        const auto deadline = after(engine.clock(), c.seconds);
        // The client must already be waiting for this very deadline before the clock moves. If the
        // clock moved first, the client would work out its deadline from the later time and wait
        // on.
        ASSERT_TRUE(engine.clock().awaitDeadline(deadline));
        // A short wait in real time, while the test's clock stands still, shows that the utterance
        // has not given up early.
        EXPECT_EQ(utterance.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        engine.clock().advanceTo(deadline);
        EXPECT_EQ(finish(utterance).error, c.error);
    }
}

TEST(EmbeddedVoxtaneRuntime, SlowStartFailsTheWaitButNotTheStart)
{
    // The launch is held back, so the caller's 90-second wait for the start runs out while the
    // start itself is still going on.
    StandInRuntime engine({.holdLaunch = true});

    auto early = speakLater(engine.runtime(), britishRequest("Early"));
    ASSERT_TRUE(engine.clock().awaitDeadline(after(engine.clock(), 90)));
    engine.clock().advanceTo(after(engine.clock(), 90));
    EXPECT_EQ(finish(early).error, "The Voxtane runtime did not start");

    engine.releaseLaunch();
    // The late call joins the start that the early one gave up on. It gets engine utterance 1, so
    // the text of the early call was dropped and not spoken afterwards.
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Late")).samples, engineSpeech(1));
    EXPECT_THAT(commandCodes(engine.transcript()),
                ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText, kSpeak));
}

TEST(EmbeddedVoxtaneRuntime, CallersWaitForOneStartTogether)
{
    StandInRuntime engine({});
    std::vector<std::future<Utterance>> utterances;
    for (int i = 0; i < 4; ++i)
        utterances.push_back(speakLater(engine.runtime(), britishRequest("Together")));
    std::vector<std::int16_t> all;
    for (auto& utterance : utterances) {
        const Utterance spoken = finish(utterance);
        EXPECT_EQ(spoken.error, "");
        // A hard stop, because front() on an empty list is undefined. The full length also shows
        // that no utterance lost frames to another.
        ASSERT_EQ(spoken.samples.size(), 300u);
        all.push_back(spoken.samples.front());
    }
    // Each utterance got the audio of exactly one engine utterance, all different.
    std::sort(all.begin(), all.end());
    // The four callers may be served in whatever order their threads run, so the first samples are
    // sorted before they are compared.
    EXPECT_THAT(all, ElementsAre(1000, 2000, 3000, 4000));
    const auto codes = commandCodes(engine.transcript());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kInitialize), 1);
}

TEST(EmbeddedVoxtaneRuntime, CancelEndsTheUtteranceAndItsTailNeverReachesTheNext)
{
    StandInRuntime engine({.scenarios = {"audio:until-cancel"}, .manualClock = false});
    std::promise<void> arrived;
    // The handler runs once for each piece of audio, and a promise throws when it is set a second
    // time.
    std::once_flag arrivedOnce;
    auto firstAudio = arrived.get_future();
    std::vector<std::int16_t> firstSamples;
    std::mutex samplesLock;
    auto first = std::async(std::launch::async, [&] {
        engine.runtime().synthesize(britishRequest("Stop me"), [&](std::span<const std::int16_t> samples) {
            std::scoped_lock lock(samplesLock);
            firstSamples.insert(firstSamples.end(), samples.begin(), samples.end());
            std::call_once(arrivedOnce, [&] { arrived.set_value(); });
        });
    });
    // The cancel has to meet an utterance that is already sounding, so the test waits for its
    // first audio before calling it.
    ASSERT_EQ(firstAudio.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    engine.runtime().cancel();
    // A cancelled synthesize returns normally: the caller asked for the stop, so it is not
    // reported as an error.
    EXPECT_NO_THROW(finish(first));

    // The engine host answers the cancel, then lets out the stopped utterance's last sample
    // (999) with its end marker; none of it may reach the next utterance.
    const Utterance second = speak(engine.runtime(), britishRequest("Next"));
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.samples, engineSpeech(2));
    {
        std::scoped_lock lock(samplesLock);
        // Just the first frame of 100 samples was delivered. The handler adds to this list from
        // another thread, hence the lock for reading it.
        EXPECT_EQ(firstSamples, engineSpeech(1, 100));
    }
    const auto frames = engine.transcript();
    EXPECT_THAT(commandCodes(frames), ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText,
                                                  kSpeak, kCancel, kQueueText, kSpeak));
    EXPECT_EQ(frames[5], request(6, kCancel, littleEndian({3})));
}

TEST(EmbeddedVoxtaneRuntime, RacingCancelsNeverBreakTheNextUtterance)
{
    StandInRuntime engine({.manualClock = false});
    std::atomic<bool> stop = false;
    // Each cancel's request runs on a thread of its own, so their number stays bounded.
    std::thread canceller([&] {
        // A cancel may land before, during or after an utterance, at about one a millisecond, so
        // the loop below meets many different timings.
        for (int i = 0; i < 100 && !stop.load(); ++i) {
            engine.runtime().cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 10; ++i) {
        const Utterance utterance = speak(engine.runtime(), britishRequest("Race"));
        EXPECT_EQ(utterance.error, "");
        // Whatever part arrived belongs to one engine utterance alone (sample / 1000).
        if (!utterance.samples.empty()) {
            // Rounds down to the start of the utterance's range: 3250 gives 3000, and all samples
            // must then lie from 3000 to 3999. A mix of two utterances falls outside.
            const int first = utterance.samples.front() / 1000 * 1000;
            EXPECT_THAT(utterance.samples, Each(::testing::AllOf(::testing::Ge(first), ::testing::Lt(first + 1000))));
        }
    }
    // The canceller is stopped and joined before the last utterance, which could otherwise be cut
    // short. How many utterances the engine has counted by then depends on the race, so its length
    // is checked and not its values.
    stop = true;
    canceller.join();
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Calm")).samples.size(), 300u);
}

// The reader calls a copy of the handler outside the lock, so a cancel can land while it runs.
// synthesize must not return before that call is over: a handler may use what lives only as long
// as the synthesize call (the speak helper's own stack), and must never run into the next one.
TEST(EmbeddedVoxtaneRuntime, CancelWhileTheHandlerRunsWaitsForItsCallBeforeReturning)
{
    StandInRuntime engine({.manualClock = false});
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned = false;
    std::atomic<bool> calledAfterReturn = false;
    std::atomic<int> calls = 0;
    auto utterance = std::async(std::launch::async, [&] {
        engine.runtime().synthesize(britishRequest("Hold"), [&](std::span<const std::int16_t>) {
            if (returned)
                calledAfterReturn = true;
            // The first call blocks until released; a later one would go straight through and be
            // counted, which is how audio delivered after the cancel would show.
            if (calls++ == 0) {
                entered.set_value();
                released.wait();
            }
        });
        returned = true;
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    engine.runtime().cancel(); // does not wait for the handler
    // The cancel has returned, but the handler is still held, so synthesize must be waiting.
    // Returning now would free the captured variables while the handler could still use them.
    EXPECT_EQ(utterance.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "synthesize returned while its handler still ran";
    release.set_value();
    EXPECT_NO_THROW(finish(utterance));
    EXPECT_FALSE(calledAfterReturn);
    EXPECT_EQ(calls, 1) << "the cancelled utterance's later audio is dropped";
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Next")).samples, engineSpeech(2));
}

TEST(EmbeddedVoxtaneRuntime, UnansweredCancelHoldsTheNextUtteranceForTwoSeconds)
{
    StandInRuntime engine({.scenarios = {"drop:4"}});
    EXPECT_EQ(speak(engine.runtime(), britishRequest("First")).samples, engineSpeech(1));
    // The first utterance is already over, yet the cancel is still sent, and the next utterance
    // waits for its answer so that the tail of an old one cannot mix with it.
    engine.runtime().cancel();
    auto next = speakLater(engine.runtime(), britishRequest("Second"));
    ASSERT_TRUE(engine.clock().awaitDeadline(after(engine.clock(), 2)));
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // When the two seconds are over the wait is given up without an error, and the second
    // utterance is spoken in full.
    engine.clock().advanceTo(after(engine.clock(), 2));
    EXPECT_EQ(finish(next).samples, engineSpeech(2));
}

TEST(EmbeddedVoxtaneRuntime, CancelDuringTheStartGoesAmongTheStartRequests)
{
    StandInRuntime engine({.holdLaunch = true});
    engine.runtime().cancel(); // before the pipes exist: nothing to send
    auto utterance = speakLater(engine.runtime(), britishRequest("Hello"));
    engine.awaitLaunch();
    // Now the pipes exist but the host is not yet reading, so this request is the first in the
    // pipe and takes number 1, and initialize gets 2. The earlier cancel used no number. The start
    // must therefore not rely on having the first request number.
    engine.runtime().cancel();
    // The cancel's request is written once it waits for its answer.
    ASSERT_TRUE(engine.clock().awaitDeadline(after(engine.clock(), 2)));
    engine.releaseLaunch();
    EXPECT_EQ(finish(utterance).samples, engineSpeech(1));

    const auto frames = engine.transcript();
    EXPECT_THAT(commandCodes(frames), ElementsAre(kCancel, kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText, kSpeak));
    EXPECT_EQ(requestID(frames[0]), 1u);
    EXPECT_EQ(requestID(frames[1]), 2u);
}

TEST(EmbeddedVoxtaneRuntime, BadFrameLengthEndsTheConnection)
{
    for (const char* scenario : {"audio:zero-length", "audio:huge-length"}) {
        SCOPED_TRACE(scenario);
        StandInRuntime engine({.scenarios = {scenario}});
        // The waiting speak learns at once that no answer can come.
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Hello")).error, "Voxtane command 3 timed out");
        // The message speaks of a time-out, but the clock has not moved: the closed connection
        // ended the wait.
        EXPECT_EQ(engine.clock().elapsed().count(), 0);
        EXPECT_EQ(speak(engine.runtime(), britishRequest("Again")).error, "The Voxtane host is disconnected");
        // A cancel on a closed connection does nothing, as the transcript below shows: no cancel
        // request follows the speak.
        engine.runtime().cancel();
        EXPECT_THAT(commandCodes(engine.transcript()),
                    ElementsAre(kInitialize, kListLanguages, kSetVoiceAttributes, kQueueText, kSpeak));
    }
}

TEST(EmbeddedVoxtaneRuntime, EngineHostThatEndsIsNoticedAtOnceAndNamed)
{
    StandInRuntime engine({.scenarios = {"exit:10"}});
    const Utterance utterance = speak(engine.runtime(), britishRequest("Hello"));
    // The host answers the voice attributes and then ends, so the text, command 2, is the first
    // request left without an answer and the one named in the error.
    const std::string ended = "The Voxtane host ended before it answered command 2 (the engine host program exited with status 0)";
    EXPECT_EQ(utterance.error, ended);
    EXPECT_EQ(engine.clock().elapsed().count(), 0) << "no time limit was waited for";
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Again")).error, ended);
}

TEST(EmbeddedVoxtaneRuntime, HostEndingMidUtteranceEndsItWithoutError)
{
    StandInRuntime engine({.scenarios = {"audio:no-end", "exit:3"}});
    const Utterance utterance = speak(engine.runtime(), britishRequest("Hello"));
    // Speak was already answered, so a host that ends now merely cuts the audio short: the 100
    // samples that came are kept. The loss is reported by the next utterance, whose text gets no
    // answer.
    EXPECT_EQ(utterance.error, "");
    EXPECT_EQ(utterance.samples, engineSpeech(1, 100));
    EXPECT_EQ(engine.clock().elapsed().count(), 0);
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Again")).error,
              "The Voxtane host ended before it answered command 2 (the engine host program exited with status 0)");
}

TEST(EmbeddedVoxtaneRuntime, WriteThatCannotFinishTimesOut)
{
    // The host stops reading after the voice attributes; the text does not fit into the pipe.
    StandInRuntime engine({.scenarios = {"deaf:10"}});
    // With the appended space this is 80,002 bytes of UTF-16, more than the 65,536 a Linux pipe
    // holds by default, so the write blocks part of the way through.
    auto utterance = speakLater(engine.runtime(), britishRequest(std::string(40000, 'a')));
    // Writing the request and waiting for its answer have the same 15-second limit. The descriptor
    // kind makes sure that it is the blocked write that is being timed here.
    ASSERT_TRUE(engine.clock().awaitDeadline(after(engine.clock(), 15), ManualClock::Wait::descriptor));
    engine.clock().advanceTo(after(engine.clock(), 15));
    EXPECT_EQ(finish(utterance).error, "Voxtane command 2 timed out");
    // Half a frame is in the pipe: the connection cannot be used again.
    EXPECT_EQ(speak(engine.runtime(), britishRequest("Again")).error, "The Voxtane host is disconnected");
}

TEST(EmbeddedVoxtaneRuntime, StartThroughTheEmulatorFailsWhileItsEntryReturnsAtOnce)
{
    const auto logStart = diagnosticsSize();
    // Declared outside the block so that the checks run after the engine and then the streams
    // keeper are gone, in that order, as the reverse of their declaration.
    Utterance utterance;
    double waited;
    {
        // The bridge sends this process's output into the emulator's log.
        StandardStreamsKeeper streams;
        StandInRuntime engine({.throughEmulator = true});
        utterance = speak(engine.runtime(), britishRequest("Hello"));
        waited = engine.clock().elapsed().count();
    }
    // Not a time-out: the emulator ended, and the log says so.
    const std::string reason = "The Voxtane host ended before it answered command 1 (the emulator returned 0)";
    EXPECT_EQ(utterance.error, reason);
    EXPECT_THAT(diagnosticsSince(logStart), Contains("Embedded runtime failed: " + reason));
    EXPECT_EQ(waited, 0) << "the emulator's end was noticed without waiting for a time limit";
}

} // namespace
} // namespace voxtane::test
