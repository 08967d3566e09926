#pragma once
// The provider's caches folder: $XDG_CACHE_HOME/<prefix>, else ~/.cache/<prefix>, private to the
// user (mode 0700 when this code creates it). VOXTANE_CACHES_DIR names the folder itself
// instead, so tests can point the provider at a scratch folder.

#include <filesystem>
#include <optional>

namespace voxtane::platform {

inline constexpr const char* kCachesDirectoryVariable = "VOXTANE_CACHES_DIR";

// The folder, created with its missing parents when needed; empty when no home folder is
// known or the folder cannot be made.
std::optional<std::filesystem::path> cachesDirectory();

} // namespace voxtane::platform
