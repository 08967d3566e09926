/*
 * Cleans text with ICU: curly quotation marks become ASCII ones, two regular-expression passes
 * insert spaces at case changes, and the result goes back to UTF-8.
 */
#include "VoxtaneSpeechProvider/SSML/SSMLTextExtractor.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace voxtane {
namespace {

// Replaces every match of an ASCII-class pattern; a pattern error leaves the text unchanged.
icu::UnicodeString replaceAll(const icu::UnicodeString& text, const char* pattern,
                              const char* replacement)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(pattern, -1, US_INV), 0, status);
    // A pattern that did not compile must not reach the matching below.
    if (U_FAILURE(status))
        return text;
    matcher.reset(text);
    icu::UnicodeString result =
        matcher.replaceAll(icu::UnicodeString(replacement, -1, US_INV), status);
    return U_FAILURE(status) ? text : result;
}

} // namespace

std::string normalise(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), u"'");
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x201C)), u"\"");
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x201D)), u"\"");
    // The last capital before a small letter opens the new word: "XMLFile" splits into "XML" and
    // "Fi" and becomes "XML File".
    unicode = replaceAll(unicode, "([A-Z]+)([A-Z][a-z])", "$1 $2");
    // Covers breaks after a small letter or digit, which the first pass cannot match: "MP3Player"
    // becomes "MP3 Player".
    unicode = replaceAll(unicode, "([a-z0-9])([A-Z])", "$1 $2");
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

} // namespace voxtane
