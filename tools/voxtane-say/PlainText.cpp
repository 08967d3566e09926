/*
 * Turns input into SSML text and describes where markup breaks. Plain text is first decoded into
 * well-formed UTF-8, then split into code points and passed over once, dropping escape sequences,
 * escaping markup characters and replacing what XML cannot hold. SSML only has its encoding
 * repaired, so its markup faults remain for the libxml2 check to describe. The functions share no
 * state between calls.
 */
#include "tools/voxtane-say/PlainText.h"

#include "VoxtaneSpeechProvider/Platform/Text.h"

#include <libxml/parser.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace voxtane::say {
namespace {

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kBell = 0x07;

bool allowedInXML(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code points of well-formed UTF-8.
std::u32string codePoints(std::string_view utf8)
{
    std::u32string result;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::size_t length = utf8.size();
    for (std::size_t offset = 0; offset < length;) {
        // U8_NEXT moves the offset past at least one byte even on ill-formed input, so the loop
        // ends; it signals such input with a negative value.
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        result.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return result;
}

void appendUtf8(std::string& text, char32_t c)
{
    std::uint8_t units[4];
    std::size_t count = 0;
    UBool unused = false;
    // Four bytes hold any code point up to U+10FFFF, and the callers pass only XML characters or
    // U+FFFD, so the error flag needs no check.
    U8_APPEND(units, count, 4, static_cast<UChar32>(c), unused);
    text.append(reinterpret_cast<const char*>(units), count);
}

// The index just past the escape sequence that begins at `start` (an ESC): a control sequence
// ESC [ params final, an operating-system command ESC ] ... BEL or ESC \, or ESC and one more
// character.
std::size_t escapeSequenceEnd(const std::u32string& text, std::size_t start)
{
    std::size_t index = start + 1;
    if (index >= text.size())
        return index;
    if (text[index] == U'[') {
        for (++index; index < text.size(); ++index) {
            if (text[index] >= 0x40 && text[index] <= 0x7E)
                return index + 1;
            // Bytes 0x20 to 0x3F are parameters and intermediates. ESC [ 3 1 m at 0 ends at index
            // 5; a line feed in place of the m ends it at 4 and stays in the text.
            if (text[index] < 0x20 || text[index] > 0x3F)
                return index; // not a control sequence after all: keep what follows
        }
        return index;
    }
    if (text[index] == U']') {
        for (++index; index < text.size(); ++index) {
            if (text[index] == kBell)
                return index + 1;
            if (text[index] == kEscape && index + 1 < text.size() && text[index + 1] == U'\\')
                return index + 2;
        }
        return index;
    }
    // A control or non-ASCII character after ESC is kept, and only the ESC goes.
    return text[index] >= 0x20 && text[index] <= 0x7E ? index + 1 : index;
}

struct DocumentDeleter {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
// Freeing the parser context does not free the document it built, hence two deleters.
struct ParserDeleter {
    void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

} // namespace

std::string plainTextAsSSML(std::string_view bytes)
{
    const std::u32string text = codePoints(platform::decodeUtf8Lossy(bytes));
    std::string ssml = "<speak>";
    for (std::size_t index = 0; index < text.size();) {
        const char32_t c = text[index];
        if (c == kEscape) {
            index = escapeSequenceEnd(text, index);
            continue;
        }
        // Advanced only here, because the escape branch sets its own index.
        ++index;
        switch (c) {
        case U'&': ssml += "&amp;"; break;
        case U'<': ssml += "&lt;"; break;
        case U'>': ssml += "&gt;"; break;
        default:
            if (allowedInXML(c))
                appendUtf8(ssml, c);
            else if (c < 0x20)
                ssml.push_back(' '); // form feeds, vertical tabs and the like separate words
            else
                appendUtf8(ssml, 0xFFFD); // U+FFFE and U+FFFF
        }
    }
    return ssml + "</speak>";
}

std::string repairedSSML(std::string_view bytes)
{
    return platform::decodeUtf8Lossy(bytes);
}

std::optional<std::string> markupProblem(std::string_view utf8)
{
    // libxml2 takes the length as an int, so a larger size would not survive the cast below.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX))
        return "the document is too large";
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser)
        return std::nullopt;
    // No DTD is loaded, no entity substituted and no network touched: only the syntax counts.
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlCtxtReadMemory(parser.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // The error belongs to the parser context, so its message is copied while the context lives.
    const xmlError* error = xmlCtxtGetLastError(parser.get());
    // Warnings do not count, but an error does even when a document was built.
    if (document && (!error || error->level < XML_ERR_ERROR))
        return std::nullopt;
    if (!error || !error->message)
        return "the document is not well-formed";
    std::string message = error->message;
    // libxml2 ends its messages with a newline, which would split the caller's line.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    // For parser errors, int2 holds the column.
    return "line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) + ": " + message;
}

} // namespace voxtane::say
