/*
 * Pins how plain text is wrapped into an SSML document and how damaged SSML is repaired and
 * diagnosed. plainTextAsSSML is compared with exact documents, and its results go through
 * markupProblem to show that they parse; markupProblem gives nothing for a well-formed document
 * and otherwise a message.
 */
#include "tools/voxtane-say/PlainText.h"

#include <gtest/gtest.h>

#include <string>

namespace voxtane::say {
namespace {

struct PlainTextCase {
    const char* name;
    // A std::string, so that an input can hold a zero byte; such a case must pass its length.
    std::string input;
    std::string body; // what lies between <speak> and </speak>
};

TEST(PlainText, EveryCharacterReachesTheDocument)
{
    // Invalid UTF-8 becomes U+FFFD once per broken sequence, not per byte: E2 82 before a blank
    // gives a single EF BF BD.
    const PlainTextCase cases[] = {
        {"ascii", "Hello world", "Hello world"},
        {"markup characters", "Tom & Jerry <3 a>b", "Tom &amp; Jerry &lt;3 a&gt;b"},
        {"entity-like text stays text", "&amp; &#0;", "&amp;amp; &amp;#0;"},
        {"latin-1 byte", "caf\xE9 au lait", "caf\xEF\xBF\xBD au lait"},
        {"truncated sequence then text", "a\xE2\x82 b", "a\xEF\xBF\xBD b"},
        {"utf-8 kept", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80"},
        {"form feed and control bytes", "one\ftwo\x01three\x7Fz", "one two three\x7Fz"},
        {"tab and line breaks kept", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        {"colour escapes dropped", "\x1B[1;31mred\x1B[0m alert", "red alert"},
        {"title escape dropped", "\x1B]0;title\x07shown", "shown"},
        {"title escape ended by ST", "\x1B]2;t\x1B\\shown", "shown"},
        {"two-character escape dropped", "a\x1B" "7b", "ab"},
        {"lone escape at the end", "end\x1B", "end"},
        {"unterminated control sequence", "x\x1B[12", "x"},
        {"non-characters", "a\xEF\xBF\xBE b", "a\xEF\xBF\xBD b"},
        {"nul byte", std::string("a\0b", 3), "a b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainTextAsSSML(c.input), "<speak>" + c.body + "</speak>") << c.name;
}

TEST(PlainText, EveryDocumentIsWellFormed)
{
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.push_back(static_cast<char>(byte));
    // XML forbids "]]>" in text, so the result parses only if the bracket is escaped.
    for (const std::string& input : {everyByte, std::string("<speak>&bogus;</speak>"), std::string("]]>")})
        EXPECT_EQ(markupProblem(plainTextAsSSML(input)), std::nullopt);
}

TEST(PlainText, SSMLIsRepairedAndItsErrorsLocated)
{
    EXPECT_EQ(repairedSSML("<speak>caf\xE9</speak>"), "<speak>caf\xEF\xBF\xBD</speak>");
    EXPECT_EQ(markupProblem("<speak><s>One</s> two</speak>"), std::nullopt);

    const auto unclosed = markupProblem("<speak>\n<s>One</speak>");
    ASSERT_TRUE(unclosed);
    EXPECT_TRUE(unclosed->starts_with("line 2, column ")) << *unclosed;
    // A form feed is not a legal XML 1.0 character, even in otherwise correct markup.
    EXPECT_TRUE(markupProblem("<speak>a\fb</speak>"));
    EXPECT_TRUE(markupProblem("plain words"));
    EXPECT_TRUE(markupProblem(""));
}

} // namespace
} // namespace voxtane::say
