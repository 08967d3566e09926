#pragma once
// A WAV file of 32-bit float mono samples, written to a descriptor as the audio arrives. The
// header has the extended format chunk and the fact chunk that float data asks for. Its sizes
// are unknown while the audio streams; a descriptor that can seek gets them fixed at the end,
// a pipe keeps the streaming values (all bits set), which readers take as "up to the end".

#include <cstdint>
#include <span>
#include <string>

namespace voxtane::say {

class WaveStream {
public:
    // Writes nothing yet; the header goes out with the first samples.
    WaveStream(int descriptor, std::uint32_t sampleRate);

    // False once a write has failed; error() then tells why.
    bool append(std::span<const float> samples);
    // Writes the header if no samples came, and fixes the sizes where the descriptor can seek.
    bool finish();

    bool started() const { return headerWritten; }
    const std::string& error() const { return failure; }

    static constexpr std::size_t kHeaderSize = 58;
    // The header for a given number of samples; the streaming header when `frames` is none.
    static std::string header(std::uint32_t sampleRate, const std::uint64_t* frames);

private:
    bool writeAll(const void* bytes, std::size_t count);
    bool writeHeader();

    int descriptor;
    std::uint32_t sampleRate;
    bool headerWritten = false;
    bool seekable = false;
    std::int64_t start = 0; // where the header begins, for a descriptor that can seek
    std::uint64_t frames = 0;
    std::string failure;
};

} // namespace voxtane::say
