#pragma once
// Test helpers for code over the shared settings store: a private folder for the group store,
// the notify center and the legacy keychain of this test process, a recorder of notifications
// that waits with a time limit, and a writer of legacy keychain items.

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Platform/KeychainItems.h"
#include "Shared/Platform/NotifyCenter.h"
#include "Shared/Platform/UserDefaults.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "Shared/VoxtaneSharedSettings.h"

namespace voxtane::test {

// Must run before the first use of the process-wide notify center, which reads its folder once.
inline const std::string& isolatedRoot() {
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "voxtane-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("VOXTANE_NOTIFY_DIR", (pattern + "/notify").c_str(), 1);
        ::setenv("VOXTANE_KEYCHAIN_DIR", (pattern + "/keychain").c_str(), 1);
        ::setenv("VOXTANE_APP_GROUP_DIR", (pattern + "/group").c_str(), 1);
        ::unsetenv("VOXTANE_KEYCHAIN_ACCESS_GROUP");
        static std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return root;
}

// A fresh store folder per call, so that tests in one process do not see each other's values.
inline std::string freshStoreFolder() {
    static int counter = 0;
    return isolatedRoot() + "/store-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Counts deliveries of one name on a center; waits with a limit so that a lost notification
// fails the test instead of hanging it.
class NotificationRecorder {
public:
    NotificationRecorder(NotifyCenter& center, std::string name) : center_(center), name_(std::move(name)) {
        registered_ = center_.addObserver(this, &NotificationRecorder::received, name_);
    }
    ~NotificationRecorder() { center_.removeEveryObserver(this); }

    bool registered() const { return registered_; }
    int count() {
        std::scoped_lock lock(mutex_);
        return count_;
    }
    bool waitForCount(int wanted, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= wanted; });
    }

private:
    static void received(NotifyCenter&, void* observer, const std::string&) {
        auto* self = static_cast<NotificationRecorder*>(observer);
        std::scoped_lock lock(self->mutex_);
        ++self->count_;
        self->changed_.notify_all();
    }

    NotifyCenter& center_;
    std::string name_;
    bool registered_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0; // guarded by mutex_
};

// Tells whether a name was posted between two points: posts a probe name afterwards and, once
// the probe arrived (one delivery thread keeps order), reads the recorder.
inline int countAfterProbe(NotificationRecorder& recorder, NotifyCenter& center) {
    NotificationRecorder probe(center, "probe");
    center.post("probe");
    probe.waitForCount(1);
    return recorder.count();
}

// Writes the legacy items of the default access group: account -> raw item bytes.
inline void writeLegacyItems(const std::map<std::string, std::string>& items) {
    std::string path = KeychainItems::fileForAccessGroup(VoxtaneSharedSettings::legacyAccessGroup());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    GKeyFile* file = g_key_file_new();
    std::string service = std::string(kIdentifierPrefix) + ".settings";
    for (const auto& [account, data] : items) {
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
        g_key_file_set_string(file, service.c_str(), account.c_str(), encoded);
        g_free(encoded);
    }
    g_key_file_save_to_file(file, path.c_str(), nullptr);
    g_key_file_free(file);
}

inline void removeLegacyItems() {
    std::error_code ignored;
    std::filesystem::remove(KeychainItems::fileForAccessGroup(VoxtaneSharedSettings::legacyAccessGroup()), ignored);
}

} // namespace voxtane::test
