#include "Shared/Platform/KeychainItems.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

namespace voxtane {

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

} // namespace

std::string KeychainItems::folder() {
    if (const char* overridden = std::getenv("VOXTANE_KEYCHAIN_DIR"); overridden && *overridden)
        return overridden;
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
    std::string path = fileForAccessGroup(accessGroup);
    if (path.empty())
        return result;
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return result;
    std::unique_ptr<gchar, GFreeDeleter> encoded(
        g_key_file_get_string(file.get(), service.c_str(), account.c_str(), nullptr));
    if (!encoded)
        return result;
    // Base64 keeps arbitrary item data intact in a text file; reject anything else.
    for (const char* c = encoded.get(); *c; ++c) {
        if (!g_ascii_isalnum(*c) && *c != '+' && *c != '/' && *c != '=') {
            result.status = KeychainStatus::decodeFailed;
            return result;
        }
    }
    gsize length = 0;
    std::unique_ptr<guchar, GFreeDeleter> bytes(g_base64_decode(encoded.get(), &length));
    result.status = KeychainStatus::success;
    result.data.emplace(bytes.get(), bytes.get() + length);
    return result;
}

} // namespace voxtane
