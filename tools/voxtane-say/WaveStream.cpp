/*
 * Streams float samples to a descriptor behind a fixed-size WAV header. The first append, or
 * finish when no samples came, writes the header with placeholder sizes, and each successful
 * append adds to the frame count. On a seekable file, finish then overwrites the header in place
 * with the real sizes. The first write failure is remembered, and append and finish return false
 * from then on. The descriptor stays open and remains the caller's to close.
 */
#include "tools/voxtane-say/WaveStream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtane::say {
namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint16_t kFloatFormat = 3; // WAVE_FORMAT_IEEE_FLOAT
constexpr std::uint32_t kBytesPerSample = 4;

void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// Low half first, giving little-endian order: 0x12345678 goes out as 78 56 34 12.
void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Sizes past 32 bits saturate at the streaming value instead of wrapping to a small number.
std::uint32_t clamped(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kUnknownSize));
}

} // namespace

std::string WaveStream::header(std::uint32_t sampleRate, const std::uint64_t* frames)
{
    std::string out;
    out.reserve(kHeaderSize);
    const std::uint64_t dataBytes = frames ? *frames * kBytesPerSample : 0;
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 22050 frames make 88200 data bytes and
    // a size of 88250.
    put32(out, frames ? clamped(kHeaderSize - 8 + dataBytes) : kUnknownSize);
    out += "WAVE";
    out += "fmt ";
    // 16 bytes of format fields plus the 2-byte extension length. The whole header is 12 + 26 + 12
    // + 8 = 58 bytes, which must match kHeaderSize.
    put32(out, 18);
    put16(out, kFloatFormat);
    put16(out, 1); // channels
    put32(out, sampleRate);
    put32(out, sampleRate * kBytesPerSample);
    put16(out, kBytesPerSample); // block alignment
    put16(out, 32);              // bits per sample
    put16(out, 0);               // no extension
    out += "fact";
    put32(out, 4);
    put32(out, frames ? clamped(*frames) : kUnknownSize);
    out += "data";
    put32(out, frames ? clamped(dataBytes) : kUnknownSize);
    return out;
}

WaveStream::WaveStream(int descriptor, std::uint32_t sampleRate) : descriptor(descriptor), sampleRate(sampleRate)
{
    // A positioned write into a file opened for appending would land at its end instead.
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 && !(flags & O_APPEND)) {
        // The current offset may not be zero, so finish patches the header here and not at the
        // beginning of the file.
        start = lseek(descriptor, 0, SEEK_CUR);
        seekable = start >= 0;
    }
}

bool WaveStream::writeAll(const void* bytes, std::size_t count)
{
    if (!failure.empty())
        return false;
    const auto* cursor = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = write(descriptor, cursor, count);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero return counts as failure, since retrying could loop forever; errno says nothing
        // in that case.
        if (written <= 0) {
            failure = written < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        cursor += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WaveStream::writeHeader()
{
    // Set before the write, so a failed header is not sent twice; the recorded failure stops later
    // calls.
    headerWritten = true;
    const std::string bytes = header(sampleRate, nullptr);
    return writeAll(bytes.data(), bytes.size());
}

bool WaveStream::append(std::span<const float> samples)
{
    if (!headerWritten && !writeHeader())
        return false;
    // The samples go out as little-endian IEEE floats, the host's own layout.
    static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == kBytesPerSample);
    static_assert(std::endian::native == std::endian::little);
    if (!writeAll(samples.data(), samples.size_bytes()))
        return false;
    // Counted only after the whole span is out, so the final header does not claim samples from a
    // failed write.
    frames += samples.size();
    return true;
}

bool WaveStream::finish()
{
    if (!headerWritten && !writeHeader())
        return false;
    // Without seeking there is nothing to patch, and the streaming header stands as a success.
    if (!failure.empty() || !seekable)
        return failure.empty();
    const std::string bytes = header(sampleRate, &frames);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite leaves the file offset after the samples, and a short write resumes at start +
        // done.
        const ssize_t written = pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(start + static_cast<std::int64_t>(done)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failure = written < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace voxtane::say
