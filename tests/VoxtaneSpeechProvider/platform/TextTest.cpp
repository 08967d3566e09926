#include "VoxtaneSpeechProvider/Platform/Text.h"

#include <gtest/gtest.h>

using namespace voxtane::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Text, EncodesUtf16LittleEndianWithSurrogatePairs)
{
    const struct {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"", {}},
        {"A ", {0x41, 0x00, 0x20, 0x00}},
        {"\u00e9", {0xE9, 0x00}},
        {"\u20ac", {0xAC, 0x20}},
        {"\U0001F600", {0x3D, 0xD8, 0x00, 0xDE}}, // outside the basic plane: a surrogate pair
        {"a\U00010348b", {0x61, 0x00, 0x00, 0xD8, 0x48, 0xDF, 0x62, 0x00}},
    };
    for (const auto& c : cases) {
        const auto encoded = encodeUtf16LittleEndian(c.text);
        ASSERT_TRUE(encoded) << c.text;
        EXPECT_EQ(*encoded, c.expected) << c.text;
    }
}

TEST(Text, RefusesToEncodeIllFormedUtf8)
{
    for (const char* text : {"\xFF", "ab\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(encodeUtf16LittleEndian(text)) << testing::PrintToString(std::string(text));
}

TEST(Text, DecodesUtf8ReplacingEachIllFormedPart)
{
    const std::string r = "\uFFFD";
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82" "A", r + "A"},              // truncated sequence: one replacement
        {"\xF0\x9F\x98", r},                    // truncated at the end
        {"\xC0\xAF", r + r},                    // overlong: no valid prefix, each byte alone
        {"\xED\xA0\x80", r + r + r},            // encoded surrogate
        {"\x80\x80", r + r},                    // stray continuation bytes
        {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    const Bytes raw = {0x68, 0x69, 0xFE};
    EXPECT_EQ(decodeUtf8Lossy(std::span(raw)), "hi" + r);
}

TEST(Text, CountsUserPerceivedCharacters)
{
    const struct {
        const char* text;
        std::size_t expected;
    } cases[] = {
        {"", 0},
        {"Hello ", 6},
        {"e\u0301", 1},                                  // combining acute
        {"e\u0301\u0323x", 2},                           // two combining marks, then a letter
        {"\r\n", 1},
        {"\u1100\u1161\u11A8", 1},                       // Hangul jamo syllable
        {"\U0001F44D\U0001F3FD", 1},                     // emoji with skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1}, // family joined by ZWJ
        {"\U0001F1EC\U0001F1E7\U0001F1EB\U0001F1F7", 2},   // two flags
        {"a\U0001F600b", 3},
        {"\xFF\xFE", 2},                                  // ill-formed bytes count as replacements
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.expected) << testing::PrintToString(std::string(c.text));
}

} // namespace
