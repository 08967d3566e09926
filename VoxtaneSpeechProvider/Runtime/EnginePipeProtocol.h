#pragma once
// The frames the provider and the engine host exchange over their two named pipes. Every frame
// is a 4-byte little-endian length N (1 to 64 MiB) and N bytes of body whose first byte is the
// frame type. Only the byte layout lives here; the conversation is EmbeddedVoxtaneRuntime's.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace voxtane {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kMaximumFrameLength = 0x4000000;

enum class FrameType : std::uint8_t { request = 1, response = 2, audio = 3 };

enum class HostCommand : std::uint16_t {
    initialize = 1,
    queueText = 2,
    speak = 3,
    cancel = 4,
    listLanguages = 7,
    setVoiceAttributes = 10,
};

// How long the provider waits for the response, in seconds, from the moment the request frame
// has been written.
double timeLimit(HostCommand command);

struct HostResponse {
    std::uint32_t status = 0; // 0 is success
    Bytes payload;            // the result, or a UTF-8 error text
};

// Engine audio arrives at this rate, signed 16-bit mono.
inline constexpr int kEngineSampleRate = 22050;

// The engine folder the engine host is told to load, as the guest sees it.
inline constexpr std::string_view kEngineFolderPath = "D:\\voxtane";

bool isValidFrameLength(std::uint32_t length);

// The 4-byte length prefix followed by the body.
Bytes lengthPrefixed(std::span<const std::uint8_t> body);

Bytes requestFrame(std::uint32_t requestID, HostCommand command,
                   std::span<const std::uint8_t> payload);

struct ResponseFrame {
    std::uint32_t requestID;
    HostResponse response;
};
// None for a body that is no response frame or is shorter than 9 bytes.
std::optional<ResponseFrame> parseResponseFrame(std::span<const std::uint8_t> body);

struct AudioFrame {
    std::vector<std::int16_t> samples;
    bool endOfUtterance = false;
};
// None for a body that is no audio frame, is cut short or has a format other than 1.
std::optional<AudioFrame> parseAudioFrame(std::span<const std::uint8_t> body);

// One 16-byte record of the parameter area of queueText.
struct ParameterRecord {
    std::uint32_t position; // index of a UTF-16 code unit of the text
    std::uint32_t tag;
    std::int32_t value;
};

enum ParameterTag : std::uint32_t {
    kRateTag = 0,
    kPitchTag = 1,
    kWordPauseTag = 5,
    kPhrasePauseTag = 6,
    kVariantTag = 7,
    kLanguageTag = 12,
    kEndOfTextTag = 14,
};

// The engine's scales, from the provider's: each argument is as the audio unit passes it.
struct UtteranceParameters {
    std::int64_t rate;          // 0 to 100
    std::int64_t pitch;         // 0 to 100
    std::uint32_t languagePosition;
    std::int64_t variant;
    std::int64_t wordPause;     // 0 to 100
    std::int64_t phrasePause;   // 0 to 100
};
std::int32_t engineRate(std::int64_t rate);
std::int32_t enginePitch(std::int64_t pitch);

// The seven records the provider always sends; the last marks the final code unit of a text of
// `codeUnits` UTF-16 code units (the appended space).
std::array<ParameterRecord, 7> parameterRecords(const UtteranceParameters& parameters,
                                                std::uint32_t codeUnits);

Bytes initializePayload();
// `text` is UTF-16LE without byte-order mark.
Bytes queueTextPayload(std::span<const ParameterRecord> records, std::span<const std::uint8_t> text);
Bytes voiceAttributesPayload(const std::array<std::int32_t, 5>& attributes);
Bytes cancelPayload();

// The list-languages result: engine language code to its position in the list. Throws
// EmbeddedVoxtaneError for a payload that is cut short.
std::map<std::uint32_t, std::uint32_t> parseLanguages(std::span<const std::uint8_t> payload);

// Little-endian field access for frame bodies; the caller has checked the bounds.
std::uint16_t readUInt16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t offset);
void appendUInt16(Bytes& bytes, std::uint16_t value);
void appendUInt32(Bytes& bytes, std::uint32_t value);

} // namespace voxtane
