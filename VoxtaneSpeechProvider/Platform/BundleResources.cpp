/*
 * Finds resources in the bundle folder. bundleDirectory takes the folder from the environment, or
 * else from the place of the running executable, without testing that it exists; bundleResource
 * builds a path in it and returns it only when something is there.
 */
#include "VoxtaneSpeechProvider/Platform/BundleResources.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace voxtane::platform {

std::optional<std::filesystem::path> bundleDirectory()
{
    if (const char* chosen = std::getenv(kBundleDirectoryVariable); chosen && chosen[0] != '\0')
        return std::filesystem::path(chosen);
    std::error_code error;
    // The link leads to the executable itself, so the result does not depend on the working
    // directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty())
        return std::nullopt;
    return program.parent_path() / kBundleFolderName;
}

std::optional<std::filesystem::path> bundleResource(std::string_view name, std::string_view extension)
{
    auto folder = bundleDirectory();
    if (!folder || name.empty())
        return std::nullopt;
    // "zembrel" with "zip" gives "zembrel.zip"; "engine" without an extension stays "engine".
    std::string fileName(name);
    if (!extension.empty())
        fileName.append(".").append(extension);
    std::filesystem::path resource = *folder / fileName;
    std::error_code error;
    if (!std::filesystem::exists(resource, error))
        return std::nullopt;
    return resource;
}

} // namespace voxtane::platform
