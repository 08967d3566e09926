/*
 * Builds the bodies of outgoing frames and takes incoming ones apart. On the way out, a payload
 * function's bytes go through requestFrame, which adds type, id and command, and lengthPrefixed
 * puts the size in front. On the way in, the parsers expect a body already stripped of that size.
 * They answer nullopt when the body does not fit, while parseLanguages throws. Nothing here keeps
 * state between calls.
 */
#include "VoxtaneSpeechProvider/Runtime/EnginePipeProtocol.h"

#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneError.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace voxtane {

namespace {

constexpr std::size_t kRequestHeaderSize = 7;  // type, id, command
constexpr std::size_t kResponseHeaderSize = 9; // type, id, status
constexpr std::size_t kAudioHeaderSize = 7;    // type, format, sample byte count
// The last four bytes of an event, from offset 8, are its value, the one field read here.
constexpr std::size_t kEventSize = 12;
constexpr std::size_t kEventValueOffset = 8;
constexpr std::uint16_t kPcm16Format = 1;
constexpr std::int32_t kCancelPayloadValue = 3;

std::int64_t clampPercent(std::int64_t value)
{
    return std::clamp<std::int64_t>(value, 0, 100);
}

} // namespace

double timeLimit(HostCommand command)
{
    switch (command) {
    case HostCommand::initialize: return 45;
    case HostCommand::queueText: return 15;
    case HostCommand::speak: return 30;
    case HostCommand::cancel: return 2;
    case HostCommand::listLanguages: return 15;
    case HostCommand::setVoiceAttributes: return 15;
    }
    // Reached only by a value outside the enumerators, such as one cast from a number.
    return 15;
}

bool isValidFrameLength(std::uint32_t length)
{
    // Zero is refused because a body needs at least its type byte.
    return length >= 1 && length <= kMaximumFrameLength;
}

std::uint16_t readUInt16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened to unsigned before the shift: a byte of 0x80 or more moved up 24 places
    // would not fit a signed int.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8
        | static_cast<std::uint32_t>(bytes[offset + 2]) << 16
        | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void appendUInt16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendUInt32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes lengthPrefixed(std::span<const std::uint8_t> body)
{
    Bytes framed;
    framed.reserve(4 + body.size());
    appendUInt32(framed, static_cast<std::uint32_t>(body.size()));
    framed.insert(framed.end(), body.begin(), body.end());
    return framed;
}

Bytes requestFrame(std::uint32_t requestID, HostCommand command, std::span<const std::uint8_t> payload)
{
    // This is the body alone, without the length prefix. An empty payload is fine and leaves the
    // bare 7 bytes, as for listLanguages.
    Bytes frame;
    frame.reserve(kRequestHeaderSize + payload.size());
    frame.push_back(static_cast<std::uint8_t>(FrameType::request));
    appendUInt32(frame, requestID);
    appendUInt16(frame, static_cast<std::uint16_t>(command));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<ResponseFrame> parseResponseFrame(std::span<const std::uint8_t> body)
{
    // The size is tested first, so an empty body never reaches body[0]. Exactly 9 bytes gives a
    // response with an empty payload.
    if (body.size() < kResponseHeaderSize || body[0] != static_cast<std::uint8_t>(FrameType::response))
        return std::nullopt;
    ResponseFrame frame;
    frame.requestID = readUInt32(body, 1);
    frame.response.status = readUInt32(body, 5);
    frame.response.payload.assign(body.begin() + kResponseHeaderSize, body.end());
    return frame;
}

std::optional<AudioFrame> parseAudioFrame(std::span<const std::uint8_t> body)
{
    // Sizes are kept in 64 bits so that a sample byte count near 4 GiB cannot wrap the sums below
    // and slip past the checks.
    const std::uint64_t length = body.size();
    if (length < kAudioHeaderSize + 4 || body[0] != static_cast<std::uint8_t>(FrameType::audio))
        return std::nullopt;
    if (readUInt16(body, 1) != kPcm16Format)
        return std::nullopt;
    const std::uint64_t sampleBytes = readUInt32(body, 3);
    // The extra 4 is the event byte count, which must be present even when no events follow. The
    // shortest accepted body is therefore 11 bytes.
    if (length < sampleBytes + kAudioHeaderSize + 4)
        return std::nullopt;

    AudioFrame frame;
    // An odd byte count loses its last byte: 5 bytes give 2 samples. The event area is still found
    // from the full 5.
    frame.samples.resize(sampleBytes / 2);
    if constexpr (std::endian::native == std::endian::little) {
        // A frame may hold 32 million samples; the wire order is already the host's.
        if (!frame.samples.empty())
            std::memcpy(frame.samples.data(), body.data() + kAudioHeaderSize, 2 * frame.samples.size());
    } else {
        for (std::size_t i = 0; i < frame.samples.size(); ++i)
            frame.samples[i] = static_cast<std::int16_t>(readUInt16(body, kAudioHeaderSize + 2 * i));
    }

    const std::uint64_t eventsOffset = kAudioHeaderSize + sampleBytes + 4;
    const std::uint64_t eventBytes = readUInt32(body, kAudioHeaderSize + sampleBytes);
    // When the events claim more bytes than the frame has, the audio is still handed on, but
    // without an end mark.
    if (eventBytes == 0 || length < eventsOffset + eventBytes)
        return frame;
    // An event that does not lie wholly inside the frame is skipped; the first negative value
    // ends the utterance and nothing behind it is looked at.
    for (std::uint64_t offset = eventsOffset; offset < eventsOffset + eventBytes; offset += kEventSize) {
        if (offset + kEventSize > length)
            continue;
        if (static_cast<std::int32_t>(readUInt32(body, offset + kEventValueOffset)) < 0) {
            frame.endOfUtterance = true;
            break;
        }
    }
    return frame;
}

std::int32_t engineRate(std::int64_t rate)
{
    // Maps 0 to 10, 50 to 355 and 100 to 700. Multiplying before dividing keeps the single steps.
    return static_cast<std::int32_t>(clampPercent(rate) * 690 / 100 + 10);
}

std::int32_t enginePitch(std::int64_t pitch)
{
    // Two straight lines that meet at 110: 0 gives 50, 25 gives 80, 50 gives 110, 75 gives 305.
    // The upper half is steeper, and values outside 0 to 100 stop at 50 and 500.
    if (pitch < 0)
        return 50;
    if (pitch <= 50)
        return static_cast<std::int32_t>(50 + 60 * pitch / 50);
    if (pitch < 100)
        return static_cast<std::int32_t>(110 + (390 * pitch - 19500) / 50);
    return 500;
}

std::array<ParameterRecord, 7> parameterRecords(const UtteranceParameters& parameters, std::uint32_t codeUnits)
{
    // codeUnits must be at least 1, since the last record sits at codeUnits - 1 and zero would
    // wrap to the largest position. The other records apply from position 0.
    const auto variant = static_cast<std::int32_t>(std::max<std::int64_t>(parameters.variant, 0));
    return {{
        {0, kRateTag, engineRate(parameters.rate)},
        {0, kLanguageTag, static_cast<std::int32_t>(parameters.languagePosition)},
        {0, kVariantTag, variant},
        {0, kPitchTag, enginePitch(parameters.pitch)},
        {0, kWordPauseTag, static_cast<std::int32_t>(clampPercent(parameters.wordPause) * 10)},
        {0, kPhrasePauseTag, static_cast<std::int32_t>(clampPercent(parameters.phrasePause) * 20)},
        {codeUnits - 1, kEndOfTextTag, INT32_MIN},
    }};
}

Bytes initializePayload()
{
    // The path is sent with its byte length and no closing zero: 4 + 10 bytes.
    Bytes payload;
    appendUInt32(payload, static_cast<std::uint32_t>(kEngineFolderPath.size()));
    payload.insert(payload.end(), kEngineFolderPath.begin(), kEngineFolderPath.end());
    return payload;
}

Bytes queueTextPayload(std::span<const ParameterRecord> records, std::span<const std::uint8_t> text)
{
    // Both area sizes come first, in bytes, so the reader can tell where the records end and the
    // text begins. Seven records make 112 bytes, and a text of 5 code units counts as 10.
    Bytes payload;
    payload.reserve(8 + 16 * records.size() + text.size());
    appendUInt32(payload, static_cast<std::uint32_t>(16 * records.size()));
    appendUInt32(payload, static_cast<std::uint32_t>(text.size()));
    for (const ParameterRecord& record : records) {
        appendUInt32(payload, record.position);
        appendUInt32(payload, 0);
        appendUInt32(payload, record.tag);
        appendUInt32(payload, static_cast<std::uint32_t>(record.value));
    }
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

Bytes voiceAttributesPayload(const std::array<std::int32_t, 5>& attributes)
{
    Bytes payload;
    for (std::int32_t value : attributes)
        appendUInt32(payload, static_cast<std::uint32_t>(value));
    return payload;
}

Bytes cancelPayload()
{
    Bytes payload;
    appendUInt32(payload, static_cast<std::uint32_t>(kCancelPayloadValue));
    return payload;
}

std::map<std::uint32_t, std::uint32_t> parseLanguages(std::span<const std::uint8_t> payload)
{
    // A count of zero is accepted and gives an empty map; only a payload too short for the count
    // itself is refused here.
    if (payload.size() < 4)
        throw EmbeddedVoxtaneError::failure("Voxtane returned no languages");
    const std::uint32_t count = readUInt32(payload, 0);
    std::map<std::uint32_t, std::uint32_t> positions;
    // The offset stays within the payload after each entry. As it has 64 bits, a huge name length
    // fails the check below instead of wrapping. An overstated count also ends in a throw, once
    // the bytes run out.
    std::uint64_t offset = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (payload.size() < offset + 8)
            throw EmbeddedVoxtaneError::failure("Malformed Voxtane languages");
        const std::uint32_t code = readUInt32(payload, offset);
        const std::uint32_t nameLength = readUInt32(payload, offset + 4);
        offset += 8 + static_cast<std::uint64_t>(nameLength);
        if (offset > payload.size())
            throw EmbeddedVoxtaneError::failure("Malformed Voxtane language name");
        // Names are stepped over, not kept. A code listed twice keeps its later position.
        positions[code] = i;
    }
    return positions;
}

} // namespace voxtane
