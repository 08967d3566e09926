#pragma once
// A small text log of the provider's own events, "voxtane-provider.log" in the caches folder:
// one line per event, "<date>: <message>". Logging never fails its caller; a line that cannot be
// written is lost. The message is written as given (it is never a format).

#include <filesystem>
#include <optional>
#include <string_view>

namespace voxtane::ProviderDiagnostics {

inline constexpr const char* kLogFileName = "voxtane-provider.log";
// A file larger than this is emptied before the next line is added.
inline constexpr unsigned long long kSizeLimit = 65536;

void record(std::string_view message) noexcept;

// Where record writes; empty when there is no caches folder.
std::optional<std::filesystem::path> logPath();

} // namespace voxtane::ProviderDiagnostics
