/*
 * Converts and measures UTF-8 text with ICU. Strict encoding to UTF-16 refuses ill-formed input,
 * while lossy decoding replaces it. Counting user-visible characters uses a break iterator kept
 * for each thread, with a plain code point count to fall back on.
 */
#include "VoxtaneSpeechProvider/Platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace voxtane::platform {

std::optional<std::vector<std::uint8_t>> encodeUtf16LittleEndian(std::string_view text)
{
    std::vector<std::uint8_t> encoded;
    // Two output bytes for each input byte is the most that can be needed: ASCII doubles, and
    // longer sequences grow less or not at all.
    encoded.reserve(text.size() * 2);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
        // One ill-formed sequence rejects the whole text; an empty text gives an empty vector, not
        // an empty optional.
        if (codePoint < 0)
            return std::nullopt;
        UChar units[2];
        int32_t count = 0;
        UBool unused = false;
        // Code points above U+FFFF become two units: U+1F600 gives D83D DE00, stored low byte
        // first as 3D D8 00 DE.
        U16_APPEND(units, count, 2, codePoint, unused);
        for (int32_t i = 0; i < count; ++i) {
            encoded.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
            encoded.push_back(static_cast<std::uint8_t>(units[i] >> 8));
        }
    }
    return encoded;
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string decoded;
    // A starting size only: a single bad byte grows to the three bytes of U+FFFD, as when 41 FF 42
    // becomes "A", U+FFFD, "B".
    decoded.reserve(bytes.size());
    const std::size_t length = bytes.size();
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t start = offset;
        UChar32 codePoint;
        // U8_NEXT skips exactly one maximal ill-formed part, so each part gets one U+FFFD.
        U8_NEXT(bytes.data(), offset, length, codePoint);
        if (codePoint < 0)
            decoded.append(kReplacement);
        else
            decoded.append(reinterpret_cast<const char*>(bytes.data() + start), offset - start);
    }
    return decoded;
}

std::string decodeUtf8Lossy(std::string_view bytes)
{
    return decodeUtf8Lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Each ill-formed part counts as one, since U8_NEXT moves past it in one step.
std::size_t codePointCount(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < length; ++count) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
    }
    return count;
}

} // namespace

std::size_t graphemeCount(std::string_view text)
{
    if (text.empty())
        return 0;
    // An iterator per thread: making one reads ICU's rule data, and they are not thread-safe.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        // The root locale keeps the count independent of the user's language. A failure leaves a
        // null iterator for the rest of the thread's life, and the code point count is used
        // instead.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        utext_close(utext);
        return codePointCount(text); // without rule data, each code point stands alone
    }
    iterator->setText(utext, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        // From the start, each boundary that next reports closes one character: "e" followed by
        // U+0301 has a single boundary after it and counts as 1, where codePointCount would give
        // 2.
        iterator->first();
        while (iterator->next() != icu::BreakIterator::DONE)
            ++count;
    }
    // The iterator keeps a shallow copy of the UText; detach it before the text goes away.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    return count;
}

} // namespace voxtane::platform
