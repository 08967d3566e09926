/*
 * Looks up stored secrets in per-group key files and reports each outcome as a status, not an
 * error. A lookup turns the access group into a path, loads that file under the shared GLib lock,
 * then checks and decodes the base64 value. Nothing is cached, so each call reads the file again.
 */
#include "Shared/Platform/KeychainItems.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "Shared/Platform/KeyFile.h"

namespace voxtane {

using keyfile::GBytesPtr;
using keyfile::GCharPtr;
using keyfile::KeyFilePtr;

std::string KeychainItems::folder() {
    if (const char* overridden = std::getenv("VOXTANE_KEYCHAIN_DIR"); overridden && *overridden)
        return overridden;
    std::scoped_lock lock(keyfile::glibMutex());
    return std::string(g_get_user_data_dir()) + "/voxtane-keychain";
}

std::string KeychainItems::fileForAccessGroup(const std::string& accessGroup) {
    if (accessGroup.empty() || accessGroup[0] == '.' || accessGroup.find('/') != std::string::npos)
        return {};
    return folder() + "/" + accessGroup + ".keychain";
}

KeychainResult KeychainItems::copyMatching(const std::string& accessGroup, const std::string& service,
                                           const std::string& account) {
    KeychainResult result;
    // The path comes before the lock because folder() may take the same non-recursive mutex;
    // locking first would deadlock.
    std::string path = fileForAccessGroup(accessGroup);
    if (path.empty())
        return result;
    std::scoped_lock lock(keyfile::glibMutex());
    KeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return result;
    GCharPtr encoded(
        g_key_file_get_string(file.get(), service.c_str(), account.c_str(), nullptr));
    // A missing file, service or account leaves the default itemNotFound.
    if (!encoded)
        return result;
    // Base64 keeps arbitrary item data intact in a text file; reject anything else.
    for (const char* c = encoded.get(); *c; ++c) {
        // g_base64_decode skips characters outside its alphabet, so without this check damaged
        // data would decode to wrong bytes.
        if (!g_ascii_isalnum(*c) && *c != '+' && *c != '/' && *c != '=') {
            result.status = KeychainStatus::decodeFailed;
            return result;
        }
    }
    gsize length = 0;
    GBytesPtr bytes(g_base64_decode(encoded.get(), &length));
    result.status = KeychainStatus::success;
    result.data.emplace(bytes.get(), bytes.get() + length);
    return result;
}

} // namespace voxtane
