#pragma once
// Read-only resources installed with the provider: a bundle folder "voxtane-bundle" beside the
// running program, or the folder VOXTANE_BUNDLE_DIR names. It holds the guest root image
// "zembrel.zip" and the engine folder "engine" (with "voxtane/zk4.dll" and
// "voxtane/vorl.exe" in it).

#include <filesystem>
#include <optional>
#include <string_view>

namespace voxtane::platform {

inline constexpr const char* kBundleDirectoryVariable = "VOXTANE_BUNDLE_DIR";
inline constexpr const char* kBundleFolderName = "voxtane-bundle";

// The bundle folder; empty when the program's own location cannot be read.
std::optional<std::filesystem::path> bundleDirectory();

// The path of the resource `name` with the name extension `extension` (none when empty),
// when a file or folder of that name exists in the bundle.
std::optional<std::filesystem::path> bundleResource(std::string_view name,
                                                    std::string_view extension = {});

} // namespace voxtane::platform
