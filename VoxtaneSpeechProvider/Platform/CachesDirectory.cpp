/*
 * Chooses the caches folder and makes sure that it exists. cachesLocation goes through the
 * environment variables and then the home folder, and makePrivateDirectories creates what is
 * missing from the outermost folder inwards.
 */
#include "VoxtaneSpeechProvider/Platform/CachesDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Shared/VoxtaneIdentifiers.h"

namespace voxtane::platform {

namespace {

std::optional<std::filesystem::path> homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The call also returns 0 when the user has no entry, and then found is null. pw_dir points
    // into buffer, so it is copied into a path before the buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// Missing folders on the way are made private too, as the base-directory convention asks.
bool makePrivateDirectories(const std::filesystem::path& folder)
{
    struct stat info {};
    // An existing folder is accepted with the mode it has; only folders made here are set to 0700.
    if (stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    const std::filesystem::path parent = folder.parent_path();
    // The recursion ends at the first existing ancestor, or at the empty parent of a relative path
    // such as "scratch".
    if (parent != folder && !parent.empty() && !makePrivateDirectories(parent))
        return false;
    if (mkdir(folder.c_str(), 0700) == 0)
        return chmod(folder.c_str(), 0700) == 0; // the umask may have taken owner bits
    // Another process may have made the folder since the first stat; that is success as long as it
    // is a folder.
    return errno == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::filesystem::path> cachesLocation()
{
    if (const char* chosen = std::getenv(kCachesDirectoryVariable); chosen && chosen[0] != '\0')
        return std::filesystem::path(chosen);
    // A relative XDG_CACHE_HOME is invalid and is ignored.
    if (const char* base = std::getenv("XDG_CACHE_HOME"); base && base[0] == '/')
        return std::filesystem::path(base) / kIdentifierPrefix;
    if (auto home = homeDirectory())
        return *home / ".cache" / kIdentifierPrefix;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> cachesDirectory()
{
    auto folder = cachesLocation();
    // Normalised so that "a/b/../c" creates a/c without needing a/b; the caller still gets the
    // path as it was chosen.
    if (!folder || !makePrivateDirectories(folder->lexically_normal()))
        return std::nullopt;
    return folder;
}

} // namespace voxtane::platform
