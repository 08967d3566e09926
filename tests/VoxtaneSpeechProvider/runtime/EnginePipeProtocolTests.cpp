// The frame codec on its own: byte layouts and the rules for short or odd frames.

#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneError.h"
#include "VoxtaneSpeechProvider/Runtime/EnginePipeProtocol.h"

#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxtane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using test::join;
using test::littleEndian;

// An audio frame body: type 3, format, S, the sample bytes, E, the event bytes.
Bytes audioFrame(std::uint16_t format, const Bytes& samples, std::uint32_t eventCountField, const Bytes& events)
{
    // S is computed from the sample bytes, but E is whatever the caller passes, so a case can make
    // E disagree with the event bytes that follow. The header takes 7 bytes, so E starts at offset
    // 7 + S, and a frame without samples or events is 11 bytes long.
    return join({Bytes{3, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(format >> 8)},
                 littleEndian({static_cast<std::uint32_t>(samples.size())}), samples, littleEndian({eventCountField}),
                 events});
}

Bytes event(std::int32_t value)
{
    // Twelve bytes per event. The first two words are filler that should not affect the outcome;
    // the last is the value in two's complement, so -1 becomes FF FF FF FF.
    return littleEndian({0xAAAAAAAA, 0xBBBBBBBB, static_cast<std::uint32_t>(value)});
}

TEST(EnginePipeProtocol, FrameLengthsFromOneByteToSixtyFourMebibytes)
{
    // 67108864 is 64 * 1024 * 1024, and the limit itself is still accepted. The largest 32-bit
    // value must count as too long and not as -1, as it would in a signed comparison.
    EXPECT_FALSE(isValidFrameLength(0));
    EXPECT_TRUE(isValidFrameLength(1));
    EXPECT_TRUE(isValidFrameLength(67108864));
    EXPECT_FALSE(isValidFrameLength(67108865));
    EXPECT_FALSE(isValidFrameLength(0xFFFFFFFF));
}

TEST(EnginePipeProtocol, RequestFrameLayout)
{
    const Bytes payload = {0xDE, 0xAD};
    // The four id bytes all differ, so any wrong byte order shows. The length prefix is 9 = 1 type
    // + 4 id + 2 command + 2 payload bytes; it does not count its own four bytes.
    const Bytes frame = requestFrame(0x01020304, HostCommand::setVoiceAttributes, payload);
    EXPECT_THAT(frame, ElementsAre(1, 0x04, 0x03, 0x02, 0x01, 10, 0, 0xDE, 0xAD));
    EXPECT_THAT(lengthPrefixed(frame), ElementsAre(9, 0, 0, 0, 1, 0x04, 0x03, 0x02, 0x01, 10, 0, 0xDE, 0xAD));
}

TEST(EnginePipeProtocol, CommandPayloads)
{
    // The leading 10 is the byte count of the path that follows, which has no terminating zero.
    EXPECT_THAT(initializePayload(), ElementsAre(10, 0, 0, 0, 'D', ':', '\\', 'v', 'o', 'x', 't', 'a', 'n', 'e'));
    EXPECT_THAT(cancelPayload(), ElementsAre(3, 0, 0, 0));
    // Negative attributes travel as two's complement: -100 is 2^32 - 100 = 0xFFFFFF9C.
    EXPECT_EQ(voiceAttributesPayload({44, 2, 50, -100, 7}), littleEndian({44, 2, 50, 0xFFFFFF9C, 7}));
}

TEST(EnginePipeProtocol, TimeLimitsPerCommand)
{
    EXPECT_EQ(timeLimit(HostCommand::initialize), 45);
    EXPECT_EQ(timeLimit(HostCommand::queueText), 15);
    EXPECT_EQ(timeLimit(HostCommand::speak), 30);
    EXPECT_EQ(timeLimit(HostCommand::cancel), 2);
    EXPECT_EQ(timeLimit(HostCommand::listLanguages), 15);
    EXPECT_EQ(timeLimit(HostCommand::setVoiceAttributes), 15);
}

TEST(EnginePipeProtocol, ResponseFrames)
{
    // Nine bytes are the smallest response: type, four id bytes, four status bytes. The same frame
    // one byte shorter is refused below.
    const Bytes nineBytes = {2, 7, 0, 0, 0, 0, 0, 0, 0};
    const auto empty = parseResponseFrame(nineBytes);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->requestID, 7u);
    EXPECT_EQ(empty->response.status, 0u);
    EXPECT_TRUE(empty->response.payload.empty());

    // The id's top byte is 0x80, which would expose sign extension when the bytes are put
    // together. The status bytes 5, 1, 0, 0 read as 0x105; a status other than 0 still parses, and
    // what follows it is the payload.
    const Bytes failed = {2, 1, 0, 0, 0x80, 5, 1, 0, 0, 'n', 'o'};
    const auto parsed = parseResponseFrame(failed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->requestID, 0x80000001u);
    EXPECT_EQ(parsed->response.status, 0x105u);
    EXPECT_THAT(parsed->response.payload, ElementsAre('n', 'o'));

    EXPECT_FALSE(parseResponseFrame(Bytes{2, 7, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(parseResponseFrame(Bytes{3, 7, 0, 0, 0, 0, 0, 0, 0}));
}

struct AudioCase {
    const char* name;
    Bytes frame;
    std::vector<std::int16_t> samples; // expected, when the frame is taken
    // When this is false the parser must return nothing, and the expected samples and end are not
    // compared.
    bool taken;
    bool end;
};

TEST(EnginePipeProtocol, AudioFrames)
{
    const Bytes twoSamples = {0x01, 0x00, 0xFF, 0xFF};
    // With S = 3 the bytes 34 12 give one sample, 0x1234, and 0x99 is dropped, yet E is still
    // found at 7 + 3 = 10. With E = 13 a second event begins at event offset 12, inside the count:
    // it is read whole if the frame holds all 12 bytes, as with 24 event bytes, and skipped if
    // only 13 are there.
    const std::vector<AudioCase> cases = {
        {"plain samples, no events", audioFrame(1, twoSamples, 0, {}), {1, -1}, true, false},
        {"S = 3 gives one sample, E still at offset 10", audioFrame(1, {0x34, 0x12, 0x99}, 12, event(-1)), {0x1234}, true, true},
        {"S = 1 gives none", audioFrame(1, {0x7F}, 0, {}), {}, true, false},
        {"format 2 gives neither samples nor end", audioFrame(2, twoSamples, 12, event(-1)), {}, false, false},
        {"E = 12 with 7 event bytes keeps the samples", audioFrame(1, twoSamples, 12, Bytes(7, 0xFF)), {1, -1}, true, false},
        {"first event ends, the rest unread", audioFrame(1, {}, 36, join({event(-1), event(5), event(-7)})), {}, true, true},
        {"non-negative events do not end", audioFrame(1, {}, 24, join({event(0), event(0x7FFFFFFF)})), {}, true, false},
        {"end behind ordinary events", audioFrame(1, {}, 24, join({event(3), event(INT32_MIN)})), {}, true, true},
        {"event count not a multiple of 12: last event wholly in frame", audioFrame(1, {}, 13, join({event(4), event(-1)})), {}, true, true},
        {"event count not a multiple of 12: last event cut by the frame end", audioFrame(1, {}, 13, join({event(4), Bytes{0}})), {}, true, false},
        {"ten bytes are too short", Bytes{3, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false, false},
        {"samples past the frame end", join({Bytes{3, 1, 0}, littleEndian({100}), Bytes{1, 2, 3, 4}}), {}, false, false},
        {"response type is no audio", Bytes{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false, false},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseAudioFrame(c.frame);
        // An assertion, since the parsed value is used below; a mismatch ends the whole test,
        // including the cases after it.
        ASSERT_EQ(parsed.has_value(), c.taken);
        if (!parsed)
            continue;
        EXPECT_THAT(parsed->samples, ElementsAreArray(c.samples));
        EXPECT_EQ(parsed->endOfUtterance, c.end);
    }
}

TEST(EnginePipeProtocol, RateAndPitchScales)
{
    // Inputs outside 0 to 100 give the same results as the nearest end. Between them the scale is
    // straight: 50 gives 10 + 690 * 50 / 100 = 355.
    const std::vector<std::pair<std::int64_t, std::int32_t>> rates = {{-5, 10}, {0, 10}, {50, 355}, {100, 700}, {1000, 700}};
    for (auto [rate, engine] : rates)
        EXPECT_EQ(engineRate(rate), engine) << "rate " << rate;
    // Two straight pieces meet at 50. Below it, 40 gives 50 + 60 * 40 / 50 = 98; above it, 51
    // gives 110 + 390 * 1 / 50 = 117.8, expected as 117, so fractions are cut and not rounded.
    const std::vector<std::pair<std::int64_t, std::int32_t>> pitches = {
        {-1, 50}, {0, 50}, {40, 98}, {50, 110}, {51, 117}, {99, 492}, {100, 500}, {250, 500}};
    for (auto [pitch, engine] : pitches)
        EXPECT_EQ(enginePitch(pitch), engine) << "pitch " << pitch;
}

TEST(EnginePipeProtocol, QueueTextPayloadOfFiveLetters)
{
    const UtteranceParameters parameters = {
        .rate = 50, .pitch = 40, .languagePosition = 10, .variant = -3, .wordPause = 150, .phrasePause = 30};
    const auto records = parameterRecords(parameters, 6);
    const Bytes text = {'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, ' ', 0};
    // The two leading sizes are in bytes: seven records of four 32-bit words make 112, and six
    // UTF-16 units make 12. 355 and 98 are the scaled rate 50 and pitch 40. The negative variant
    // appears in no record as it stands, and the last record starts with 5, one below the 6 passed
    // in.
    const Bytes expected = join({
        littleEndian({112, 12}),
        littleEndian({0, 0, 0, 355}),
        littleEndian({0, 0, 12, 10}),
        littleEndian({0, 0, 7, 0}),
        littleEndian({0, 0, 1, 98}),
        littleEndian({0, 0, 5, 1000}),
        littleEndian({0, 0, 6, 600}),
        littleEndian({5, 0, 14, 0x80000000}),
        text,
    });
    EXPECT_EQ(queueTextPayload(records, text), expected);
}

struct LanguagesCase {
    const char* name;
    Bytes payload;
    std::map<std::uint32_t, std::uint32_t> positions;
    // Null when the list must parse; otherwise the exact error text, and positions goes unused.
    const char* error;
};

TEST(EnginePipeProtocol, LanguageLists)
{
    // An entry is the code, the name's length in bytes, then the name. An empty name, as in the
    // second entry, is valid.
    const Bytes english = join({littleEndian({44, 7}), Bytes{'E', 'n', 'g', 'l', 'i', 's', 'h'}});
    const Bytes welsh = join({littleEndian({10044, 0})});
    // The short header case leaves 7 of the 8 bytes an entry needs before its name. The huge
    // length checks that adding it to an offset does not wrap round and pass the bounds test.
    const std::vector<LanguagesCase> cases = {
        {"count 0 is valid", littleEndian({0}), {}, nullptr},
        {"positions in list order", join({littleEndian({2}), english, welsh}), {{44, 0}, {10044, 1}}, nullptr},
        {"a repeated code takes the later position", join({littleEndian({3}), english, welsh, english}), {{44, 2}, {10044, 1}}, nullptr},
        {"bytes after the last entry are ignored", join({littleEndian({1}), welsh, Bytes{1, 2, 3}}), {{10044, 0}}, nullptr},
        {"fewer than 4 bytes", Bytes{1, 0, 0}, {}, "Voxtane returned no languages"},
        {"entry header cut short", join({littleEndian({2}), english, Bytes{1, 2, 3, 4, 5, 6, 7}}), {}, "Malformed Voxtane languages"},
        {"name cut short", join({littleEndian({1, 1, 20}), Bytes{'E', 'n'}}), {}, "Malformed Voxtane language name"},
        {"huge name length", join({littleEndian({1, 1, 0xFFFFFFFF})}), {}, "Malformed Voxtane language name"},
    };
    for (const LanguagesCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                parseLanguages(c.payload);
                // Reached only when the call returned without throwing. An exception of another
                // type passes the handler below and fails the test through the framework.
                ADD_FAILURE() << "no error";
            } catch (const EmbeddedVoxtaneError& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
        } else {
            EXPECT_EQ(parseLanguages(c.payload), c.positions);
        }
    }
}

} // namespace
} // namespace voxtane
