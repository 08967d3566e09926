#pragma once
// Turns a speech request's SSML into the plain text and the three prosody values the engine
// takes. The extractor is the delegate of an event-driven XML parse (parseSSML); the text gets
// word breaks at structural elements, and the last prosody element seen sets rate, pitch and
// volume for the whole request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxtane {

class SSMLTextExtractor {
public:
    using Attributes = std::map<std::string, std::string, std::less<>>;

    // Parser callbacks.
    void didStartElement(std::string_view elementName, const Attributes& attributes);
    void foundCharacters(std::string_view characters);
    void didEndElement(std::string_view elementName);

    // Filled by one parse, read-only afterwards (the work item and the audio handler read
    // rate, pitch and volume on other threads once the parse has returned).
    const std::string& text() const { return text_; }
    int64_t rate() const { return rate_; }
    int64_t pitch() const { return pitch_; }
    int64_t volume() const { return volume_; }

    // Appends one space unless the text is empty or already ends in white space.
    static void boundary(std::string& text);
    // Keeps the numeric characters and ".", "-", "+", then parses the rest as a C-locale
    // decimal; none when nothing parseable is left.
    static std::optional<double> number(std::string_view text);
    static int64_t percent(std::optional<std::string_view> value, int64_t fallback,
                           bool voiceOverScale);
    static int64_t pitchValue(std::optional<std::string_view> value, int64_t fallback);
    static int64_t volumeValue(std::optional<std::string_view> value, int64_t fallback);

private:
    std::string text_;
    int64_t rate_ = 50;
    int64_t pitch_ = 40;
    int64_t volume_ = 100;
};

// Parses UTF-8 SSML with the extractor as delegate. No DTD is loaded, no external entity is
// read and no network is touched: the markup comes from any app. The first error ends the parse;
// what was collected until then stays.
void parseSSML(std::string_view utf8, SSMLTextExtractor& delegate);

// Straight quotes for typographic ones, and word breaks at case changes inside letter runs, so
// that the engine reads "HTMLParser" as "HTML Parser".
std::string normalise(std::string_view text);

// Unicode lower case (root locale), UTF-8 in and out.
std::string lowercased(std::string_view text);

} // namespace voxtane
