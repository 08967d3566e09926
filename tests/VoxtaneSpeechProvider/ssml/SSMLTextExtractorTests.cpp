/*
 * Feeds SSML strings to a parser and checks the plain text, rate, pitch and volume that come out.
 * Whole documents go through extract, which pairs a new SSMLTextExtractor with parseSSML, so no
 * state passes from one case to the next. The number and spacing helpers are also called directly
 * as static functions, which pins rounding and clamping without any XML. The separate normalise
 * function has its own tests.
 */
#include "VoxtaneSpeechProvider/SSML/SSMLTextExtractor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace voxtane {
namespace {

struct Extraction {
    std::string text;
    int64_t rate;
    int64_t pitch;
    int64_t volume;
};

// A parse error is not reported here; it shows as text that stops early.
Extraction extract(std::string_view ssml)
{
    SSMLTextExtractor extractor;
    parseSSML(ssml, extractor);
    return {extractor.text(), extractor.rate(), extractor.pitch(), extractor.volume()};
}

struct SSMLCase {
    const char* name;
    const char* ssml;
    Extraction expected;
};

// Cases without a usable prosody value expect 50, 40 and 100, the values an extractor starts with.
// In NestedProsodyLastWins, +10% turns pitch 40 into 45 and -6dB turns volume 100 into 50, while
// the later rate 70 replaces 20.
const SSMLCase kSSMLCases[] = {
    {"BreakBetweenWords", "<speak>Hello<break/>world</speak>", {"Hello world", 50, 40, 100}},
    {"SentencesEndWithSpace", "<speak><s>One</s><s>Two</s></speak>", {"One Two ", 50, 40, 100}},
    {"BreakAfterSpaceAddsNothing", "<speak>Hello <break time=\"1s\"/>world</speak>",
     {"Hello world", 50, 40, 100}},
    {"PlainSpeakHasNoBoundary", "<speak>a<emphasis>b</emphasis>c</speak>",
     {"abc", 50, 40, 100}},
    {"UpperCaseNames", "<speak><PROSODY rate=\"200%\">Hi</PROSODY><Break/>there</speak>",
     {"Hi there", 50, 40, 100}},
    {"CapitalisedAttributeIgnored", "<speak><prosody Rate=\"10\" PITCH=\"90\">x</prosody></speak>",
     {"x", 50, 40, 100}},
    // The last prosody element seen holds for the whole request, also after it has ended.
    {"NestedProsodyLastWins",
     "<speak><prosody rate=\"20\" pitch=\"+10%\">a <prosody volume=\"-6dB\">b</prosody></prosody>"
     "<prosody rate=\"70\">c</prosody></speak>",
     {"a bc", 70, 45, 50}},
    {"PredefinedAndCharacterEntities", "<speak>Tom &amp; Jerry &#x41;&#66; &lt;3&gt;</speak>",
     {"Tom & Jerry AB <3>", 50, 40, 100}},
    // Declared entities are never expanded: the reference is undefined and ends the parse.
    {"DeclaredEntityEndsParse",
     "<!DOCTYPE speak [<!ENTITY who \"world\">]><speak>Hello &who; there</speak>",
     {"Hello ", 50, 40, 100}},
    {"CDATAIsCharacterData", "<speak>Say <![CDATA[<b>this</b>]]> now</speak>",
     {"Say <b>this</b> now", 50, 40, 100}},
    {"ParseErrorKeepsWhatCameBefore", "<speak><s>Good</s> bad <s></speak> never",
     {"Good  bad ", 50, 40, 100}},
    {"UnknownEntityEndsParse", "<speak>Before &nbsp; after</speak>", {"Before ", 50, 40, 100}},
    {"NotXMLAtAll", "just some words", {"", 50, 40, 100}},
    {"HugeNumbersClamped",
     "<speak><prosody rate=\"99999999999999999999999999%\" pitch=\"-99999999999999999999999999\" "
     "volume=\"1000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "dB\">x</prosody></speak>",
     {"x", 100, 0, 100}},
    {"MalformedNumbersLeaveValues",
     "<speak><prosody rate=\"fast\" pitch=\"1-2\" volume=\"-\">x</prosody></speak>",
     {"x", 50, 40, 100}},
    {"WhitespaceKept", "<speak>\n  <p>Line</p>\n</speak>", {"\n  Line \n", 50, 40, 100}},
    {"NonAsciiText", "<speak><voice name=\"x\">Grüße</voice><s>日本</s></speak>",
     {"Grüße 日本 ", 50, 40, 100}},
};

class SSMLCaseTest : public testing::TestWithParam<SSMLCase> {};

TEST_P(SSMLCaseTest, ExtractsTextAndProsody)
{
    const SSMLCase& c = GetParam();
    Extraction got = extract(c.ssml);
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(got.rate, c.expected.rate);
    EXPECT_EQ(got.pitch, c.expected.pitch);
    EXPECT_EQ(got.volume, c.expected.volume);
}

// The names become part of GoogleTest test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SSMLCaseTest, testing::ValuesIn(kSSMLCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SSMLSafety, ExternalEntitiesAndDTDsAreNeverRead)
{
    // A readable local file: its content must not show up in the text.
    std::string ssml =
        "<!DOCTYPE speak SYSTEM \"file:///etc/hostname\" ["
        "<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
        "<speak>Start &secret; end</speak>";
    Extraction got = extract(ssml);
    // A Unix passwd file normally has a root entry. The exact match below also shows that the
    // parse ends at the reference.
    EXPECT_EQ(got.text.find("root"), std::string::npos);
    EXPECT_EQ(got.text, "Start ");
}

TEST(SSMLSafety, EntityExpansionBombIsStopped)
{
    std::string ssml = "<!DOCTYPE speak [<!ENTITY a \"aaaaaaaaaa\">";
    char previous = 'a';
    // Here b holds ten references to a, c ten to b, and so on up to k. With ten characters in a, b
    // would expand to 100 and k to 10^11, from about 500 bytes of input.
    for (char name = 'b'; name <= 'k'; ++name, ++previous) {
        ssml += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            ssml += std::string("&") + previous + ";";
        ssml += "\">";
    }
    ssml += "]><speak>&k;</speak>";
    Extraction got = extract(ssml);
    EXPECT_LT(got.text.size(), 100000000u);
}

struct ValueCase {
    // The Rate test turns null into an empty optional; Pitch and Volume pass the pointer straight
    // on, so their tables need real strings.
    const char* value; // nullptr: attribute absent
    int64_t fallback;
    int64_t expected;
};

// With the last argument true a percentage is divided by four: 200% gives 50, and 50% gives 12.5,
// rounded to 13. A bare number is taken as it is and clamped, so 150 becomes 100 and -20 becomes
// 0.
TEST(SSMLProsody, Rate)
{
    const ValueCase cases[] = {
        {"200%", 50, 50}, {"50%", 50, 13}, {"150", 50, 100}, {"fast", 50, 50},
        {nullptr, 33, 33}, {"-20", 50, 0}, {"2.5", 50, 3}, {"x-slow", 70, 70},
    };
    for (const ValueCase& c : cases) {
        auto value = c.value ? std::optional<std::string_view>(c.value) : std::nullopt;
        EXPECT_EQ(SSMLTextExtractor::percent(value, c.fallback, true), c.expected)
            << (c.value ? c.value : "(none)");
    }
    EXPECT_EQ(SSMLTextExtractor::percent("80%", 50, false), 80);
}

// A signed percentage moves the fallback by half its number, so +10% on 40 gives 45. A semitone
// moves it by 2, so -3st gives 34. A bare number replaces it.
TEST(SSMLProsody, Pitch)
{
    const ValueCase cases[] = {
        {"+10%", 40, 45}, {"-20%", 40, 30}, {"80%", 40, 55}, {"2st", 40, 44},
        {"60", 40, 60},   {"high", 22, 22}, {"-3st", 40, 34}, {"500Hz", 40, 100},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(SSMLTextExtractor::pitchValue(c.value, c.fallback), c.expected) << c.value;
}

// Decibels act as a ratio of 10^(dB/20) on a scale of 100: -6dB gives 50.1, rounded to 50, and
// +6dB about 199.5, capped at 100.
TEST(SSMLProsody, Volume)
{
    const ValueCase cases[] = {
        {"-6dB", 100, 50}, {"+6dB", 100, 100}, {"0dB", 100, 100}, {"30", 100, 30},
        {"loud", 70, 70},  {"-200dB", 100, 0}, {"-6DB", 100, 50}, {"45.5", 100, 46},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(SSMLTextExtractor::volumeValue(c.value, c.fallback), c.expected) << c.value;
}

TEST(SSMLProsody, Number)
{
    EXPECT_EQ(SSMLTextExtractor::number("+12.5%"), 12.5);
    EXPECT_EQ(SSMLTextExtractor::number(" 7 st "), 7.0);
    EXPECT_EQ(SSMLTextExtractor::number("-"), std::nullopt);
    EXPECT_EQ(SSMLTextExtractor::number("1-2"), std::nullopt);
    EXPECT_EQ(SSMLTextExtractor::number("1.2.3"), std::nullopt);
    EXPECT_EQ(SSMLTextExtractor::number("abc"), std::nullopt);
    // Non-ASCII numerals are kept by the filter but do not parse.
    EXPECT_EQ(SSMLTextExtractor::number("٣"), std::nullopt);
}

TEST(SSMLBoundary, AddsOneSpaceOnlyAfterNonWhitespace)
{
    std::string text;
    SSMLTextExtractor::boundary(text);
    EXPECT_EQ(text, "");
    text = "a";
    SSMLTextExtractor::boundary(text);
    SSMLTextExtractor::boundary(text);
    EXPECT_EQ(text, "a ");
    text = "a\n";
    SSMLTextExtractor::boundary(text);
    EXPECT_EQ(text, "a\n");
    text = "a\u00A0"; // no-break space is white space
    // In UTF-8 this character ends in byte 0xA0, so testing the last byte for an ASCII space would
    // miss it.
    SSMLTextExtractor::boundary(text);
    EXPECT_EQ(text, "a\u00A0");
}

// A space goes between a lower-case letter or digit and a following capital, and before the last
// capital of a run that a lower-case letter follows, so HTMLParser splits before P.
TEST(Normalise, Cases)
{
    const std::pair<const char*, const char*> cases[] = {
        {"HTMLParser", "HTML Parser"},
        {"camelCase", "camel Case"},
        {"iPhone12Pro", "i Phone12 Pro"},
        {"\u201CIt\u2019s\u201D", "\"It's\""},
        {"already fine", "already fine"},
        {"ABC", "ABC"},
        {"ÄBc", "ÄBc"}, // classes are ASCII only
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalise(input), expected) << input;
}

// A matcher whose recursion grows with the input could exhaust the stack here. The one added space
// goes before B.
TEST(Normalise, LongInputDoesNotRecurse)
{
    std::string text(200000, 'a');
    text += "B";
    EXPECT_EQ(normalise(text).size(), text.size() + 1);
}

} // namespace
} // namespace voxtane
