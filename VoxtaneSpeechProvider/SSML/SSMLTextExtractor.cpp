/*
 * Collects character data into one string and turns prosody attributes into integers from 0 to
 * 100. Start and end events of structural elements ask for a space, and character data is appended
 * between them as it arrives. Each prosody attribute has its own conversion, but all three share
 * the number reading and the final rounding. They take the current value as fallback, so a missing
 * or unreadable attribute changes nothing. Element names are compared in lower case, attribute
 * names exactly as written.
 */
#include "VoxtaneSpeechProvider/SSML/SSMLTextExtractor.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace voxtane {
namespace {

// A break element is listed here but not among the end boundaries: it is normally empty, so its
// end would come right after the space its start has added.
constexpr std::array<std::string_view, 7> kBoundaryAtStart = {
    "voice", "lang", "p", "s", "paragraph", "sentence", "break"};
constexpr std::array<std::string_view, 6> kBoundaryAtEnd = {
    "voice", "lang", "p", "s", "paragraph", "sentence"};

template <size_t N>
bool isMember(const std::array<std::string_view, N>& set, std::string_view name)
{
    for (std::string_view member : set) {
        if (member == name)
            return true;
    }
    return false;
}

std::optional<std::string_view> attribute(const SSMLTextExtractor::Attributes& attributes,
                                          std::string_view key)
{
    auto found = attributes.find(key);
    if (found == attributes.end())
        return std::nullopt;
    return std::string_view(found->second);
}

// Rounds halves away from zero and clamps to 0...100 while still a double, so that numbers of
// any size (or infinities from very long digit runs) never reach an integer conversion.
int64_t roundAndClamp(double value, int64_t fallback)
{
    // NaN compares false with both limits below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(value))
        return fallback;
    double rounded = std::round(value);
    if (rounded < 0.0)
        return 0;
    if (rounded > 100.0)
        return 100;
    return static_cast<int64_t>(rounded);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// An attribute value in lower case with its number; none when the attribute is absent or holds
// no number, which leaves the current value in place.
struct ProsodyNumber {
    std::string text;
    double value;
};

std::optional<ProsodyNumber> prosodyNumber(std::optional<std::string_view> attributeValue)
{
    if (!attributeValue)
        return std::nullopt;
    std::string lower = lowercased(*attributeValue);
    std::optional<double> parsed = SSMLTextExtractor::number(lower);
    if (!parsed)
        return std::nullopt;
    return ProsodyNumber{std::move(lower), *parsed};
}

// Fixes the decimal point to "." whatever locale the process has set; under a comma locale "1.5"
// would stop parsing at the point and be rejected.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::string lowercased(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps language rules out: Turkish ones would turn "VOICE" into "voıce",
    // which matches no element name.
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

void SSMLTextExtractor::didStartElement(std::string_view elementName,
                                        const Attributes& attributes)
{
    std::string name = lowercased(elementName);
    if (name == "prosody") {
        rate_ = percent(attribute(attributes, "rate"), rate_, true);
        pitch_ = pitchValue(attribute(attributes, "pitch"), pitch_);
        volume_ = volumeValue(attribute(attributes, "volume"), volume_);
    }
    if (isMember(kBoundaryAtStart, name))
        boundary(text_);
}

void SSMLTextExtractor::foundCharacters(std::string_view characters)
{
    text_.append(characters);
}

void SSMLTextExtractor::didEndElement(std::string_view elementName)
{
    if (isMember(kBoundaryAtEnd, lowercased(elementName)))
        boundary(text_);
}

void SSMLTextExtractor::boundary(std::string& text)
{
    if (text.empty())
        return;
    // Step back to the first byte of the last code point.
    int32_t end = static_cast<int32_t>(text.size());
    int32_t start = end;
    UChar32 last = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, start, last);
    if (last >= 0 && u_isUWhiteSpace(last))
        return;
    text.push_back(' ');
}

std::optional<double> SSMLTextExtractor::number(std::string_view text)
{
    std::string kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        int32_t start = index;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, index, length, codePoint);
        // Letters and units drop out, so "+10%" leaves "+10"; ill-formed bytes come back as a
        // negative code point and are skipped.
        bool keep = codePoint == '.' || codePoint == '-' || codePoint == '+' ||
                    (codePoint >= 0 &&
                     u_getIntPropertyValue(codePoint, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
        if (keep)
            kept.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    if (kept.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(kept.c_str(), &end, cLocale());
    // The whole remainder must parse: "x-slow" leaves only "-", and "1-2" stops after "1", so both
    // give none.
    if (end != kept.c_str() + kept.size())
        return std::nullopt;
    return value;
}

int64_t SSMLTextExtractor::percent(std::optional<std::string_view> value, int64_t fallback,
                                   bool voiceOverScale)
{
    std::optional<ProsodyNumber> parsed = prosodyNumber(value);
    if (!parsed)
        return fallback;
    double v = parsed->value;
    // With the sign, 200% gives 50 and 400% reaches the limit of 100; a number without it is used
    // as it is.
    if (voiceOverScale && contains(parsed->text, "%"))
        v *= 0.25;
    return roundAndClamp(v, fallback);
}

int64_t SSMLTextExtractor::pitchValue(std::optional<std::string_view> value, int64_t fallback)
{
    std::optional<ProsodyNumber> parsed = prosodyNumber(value);
    if (!parsed)
        return fallback;
    const std::string& lower = parsed->text;
    double v = parsed->value;
    // The centre is 40: "+12st" gives 12 × 4.1667 × 0.5 + 40 = 65, as do "+50%" and "100%", while
    // "50%" gives 40. The signed percent test must come before the plain one, which would match
    // the same text. A value with no unit, such as "60", passes unchanged.
    if (contains(lower, "st"))
        v = v * 4.166666666666667 * 0.5 + 40.0;
    else if (contains(lower, "%") && (lower.starts_with('+') || lower.starts_with('-')))
        v = v * 0.5 + 40.0;
    else if (contains(lower, "%"))
        v = (v - 50.0) * 0.5 + 40.0;
    return roundAndClamp(v, fallback);
}

int64_t SSMLTextExtractor::volumeValue(std::optional<std::string_view> value, int64_t fallback)
{
    std::optional<ProsodyNumber> parsed = prosodyNumber(value);
    if (!parsed)
        return fallback;
    double v = parsed->value;
    // Decibels are read as an amplitude ratio to full volume: "-6db" gives about 50.1, rounded to
    // 50, while "+6db" gives about 199.5 and is clamped to 100.
    if (contains(parsed->text, "db"))
        v = std::pow(10.0, v / 20.0) * 100.0;
    return roundAndClamp(v, fallback);
}

} // namespace voxtane
