#include "VoxtaneSpeechProvider/ProviderDiagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "VoxtaneSpeechProvider/Platform/CachesDirectory.h"
#include "VoxtaneSpeechProvider/Platform/Text.h"

namespace voxtane::ProviderDiagnostics {

namespace {

// One process-wide lock around the whole of record: the size check and the append of one line
// are never split by another, and lines never interleave.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// "2026-12-17 19:43:56 +0000": the date always in UTC.
std::string dateDescription()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(text, length);
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the whole file under a temporary name beside it, then renames it into place, so that
// a reader never sees half of it.
void writeAtomically(const std::filesystem::path& file, std::string_view content)
{
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, content);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0)
        ::unlink(temporary.c_str());
}

void append(const std::filesystem::path& file, std::string_view line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    writeAll(fd, line);
    ::close(fd);
}

} // namespace

std::optional<std::filesystem::path> logPath()
{
    auto folder = platform::cachesDirectory();
    if (!folder)
        return std::nullopt;
    return *folder / kLogFileName;
}

namespace {

void recordLocked(std::string_view message)
{
    const auto file = logPath();
    if (!file)
        return; // no caches folder: the line is lost
    std::string line = dateDescription();
    // The file stays UTF-8 text even when a message carries stray bytes.
    line.append(": ").append(platform::decodeUtf8Lossy(message)).append("\n");

    struct stat info {};
    if (::stat(file->c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_size) > kSizeLimit)
        writeAtomically(*file, {});

    if (::access(file->c_str(), F_OK) == 0)
        append(*file, line);
    else
        writeAtomically(*file, line);
}

} // namespace

void record(std::string_view message) noexcept
{
    try {
        std::scoped_lock guard(lock());
        recordLocked(message);
    } catch (...) {
        // Out of memory or no lock: the line is lost, the caller goes on.
    }
}

} // namespace voxtane::ProviderDiagnostics
