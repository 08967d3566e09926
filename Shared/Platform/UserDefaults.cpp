/*
 * Keeps typed values in a GLib key file, one group per key, with the kind's name in one field and
 * the value in another. Setters fill a Value and hand it to store, removeObject hands store a null
 * pointer, and readers call load and convert the kind they find to the type asked for. Parsed
 * contents are not kept between calls, so the file is the only shared state. store takes the lock
 * file first and the GLib mutex second; load needs just the mutex, because a write swaps in a
 * whole new file.
 */
#include "Shared/Platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>

#include "Shared/Platform/KeyFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace voxtane {

namespace {

using keyfile::GCharPtr;
using keyfile::KeyFilePtr;
using keyfile::StrvPtr;

constexpr const char* kFileName = "defaults.ini";
// Locking uses a file of its own because each write replaces the data file by rename: a lock taken
// on the data file would stay with the replaced one and no longer exclude the next writer.
constexpr const char* kLockName = ".defaults.lock";
constexpr const char* kTypeField = "type";
constexpr const char* kValueField = "value";

enum class ValueKind { string, integer, real, boolean, list };

// Kind names as they appear in the file, one table for both directions.
struct KindName {
    ValueKind kind;
    const char* name;
};
// These names are part of the file format. Renaming one makes entries already written under it
// read as absent, and a ValueKind without a row here would leave store with no name to write.
constexpr KindName kKindNames[] = {
    {ValueKind::string, "string"}, {ValueKind::integer, "integer"}, {ValueKind::real, "real"},
    {ValueKind::boolean, "boolean"}, {ValueKind::list, "list"},
};

// A missing or unreadable file is an empty store: readers fall back to their defaults.
KeyFilePtr loadKeyFile(const std::string& path) {
    // The caller must hold the GLib mutex; load and store both take it before coming here.
    KeyFilePtr file(g_key_file_new());
    GError* error = nullptr;
    // Keeping comments matters to store, which writes the loaded contents back and would otherwise
    // drop them.
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        // A file that does not exist yet is the normal state before the first write, so it is not
        // reported.
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            std::fprintf(stderr, "UserDefaults: cannot read %s: %s\n", path.c_str(), error->message);
        g_error_free(error);
        // A new object is returned so that nothing parsed before the failure can show through.
        return KeyFilePtr(g_key_file_new());
    }
    return file;
}

// Succeeds when the folder already exists; missing parents are made too, open to the owner alone.
// The mutex is released on return, so store can take it again later.
bool makeFolder(const std::string& folder) {
    std::scoped_lock lock(keyfile::glibMutex());
    return !folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) == 0;
}

// The reading NSString-style texts get as integers: leading blanks, a sign, digits; saturates.
std::int64_t leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && g_ascii_isspace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Stays 0 when no digit follows, so "abc" and "-" both give 0, while " 42px" gives 42.
    std::int64_t value = 0;
    for (; i < text.size() && g_ascii_isdigit(text[i]); ++i) {
        int digit = text[i] - '0';
        // Negative numbers are built downwards, because the lowest 64-bit value has no positive
        // counterpart to negate.
        if (negative) {
            // Tests before multiplying, since signed overflow is undefined. With value at
            // -922337203685477580, a next digit 8 passes and gives exactly the minimum, while 9
            // moves the bound to -922337203685477579 and saturates.
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
                return std::numeric_limits<std::int64_t>::min();
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                return std::numeric_limits<std::int64_t>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

std::int64_t truncatedReal(double real) {
    // NaN fails both range tests below and would otherwise reach the cast, which is undefined for
    // it.
    if (std::isnan(real))
        return 0;
    // As a double this literal rounds up to 2^63, one past the largest integer, so >= stops the
    // first value the cast could not represent.
    if (real >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (real <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
}

// The shortest text that reads back as the same number, as a number's description gives it.
std::string realText(double real) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room. 50.0 gives "50" and 0.1 gives "0.1".
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
    // to_chars writes no terminating zero, so the end pointer marks the length.
    return std::string(buffer, result.ptr);
}

// Holds the writers' lock file for one read-modify-write.
class WriterLock {
public:
    // Each instance opens the file itself, and flock locks belong to the open file, so this
    // excludes other threads of the process as well as other processes. The file is left in place
    // afterwards: deleting it would let two writers lock different files of the same name.
    explicit WriterLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0)
            return;
        // Blocks until the current holder is done. A signal can interrupt the wait, which is then
        // simply resumed; on other errors the descriptor is closed and held() reports false.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~WriterLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    // A copy would close the same descriptor a second time and drop the lock early.
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

// One entry in memory. Only the member that matches kind carries meaning; the others keep their
// defaults and store ignores them.
struct UserDefaults::Value {
    using Kind = ValueKind;
    Kind kind = Kind::string;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::vector<std::string> list;
};


// Only works out the paths and touches no disk; openFolder makes the folder first, and store makes
// it again if it has gone.
UserDefaults::UserDefaults(std::string folder)
    : folder_(std::move(folder)), filePath_(folder_ + "/" + kFileName), lockPath_(folder_ + "/" + kLockName) {}

std::string UserDefaults::suiteFolder(const std::string& suiteName) {
    // The override ignores the suite name, so every suite then resolves to the same folder. An
    // empty variable counts as unset.
    if (const char* overridden = std::getenv("VOXTANE_APP_GROUP_DIR"); overridden && *overridden)
        return overridden;
    std::scoped_lock lock(keyfile::glibMutex());
    const char* configHome = g_get_user_config_dir(); // $XDG_CONFIG_HOME or ~/.config
    return std::string(configHome) + "/" + suiteName;
}

std::shared_ptr<UserDefaults> UserDefaults::openSuite(const std::string& suiteName) {
    // The name becomes a single path component, so a slash, a leading dot or an empty name is
    // refused. This holds even when the environment variable supplies the folder.
    if (suiteName.empty() || suiteName.find('/') != std::string::npos || suiteName[0] == '.')
        return nullptr;
    return openFolder(suiteFolder(suiteName));
}

std::shared_ptr<UserDefaults> UserDefaults::openFolder(const std::string& folder) {
    if (!makeFolder(folder))
        return nullptr;
    return std::make_shared<UserDefaults>(folder);
}

std::optional<UserDefaults::Value> UserDefaults::load(const std::string& key) const {
    std::scoped_lock glibLock(keyfile::glibMutex());
    KeyFilePtr file = loadKeyFile(filePath_);
    // No error is asked for: a missing group or type field gives null, which is all that is needed
    // to call the key absent.
    GCharPtr kindName(g_key_file_get_string(file.get(), key.c_str(), kTypeField, nullptr));
    if (!kindName)
        return std::nullopt;
    std::optional<Value::Kind> kind;
    for (const KindName& entry : kKindNames)
        if (std::string(entry.name) == kindName.get())
            kind = entry.kind;
    // A kind name outside the table also reads as absent.
    if (!kind)
        return std::nullopt;

    Value value;
    value.kind = *kind;
    // Shared by the getters below. The numeric and boolean ones return 0 or false on failure, so
    // only this pointer tells a damaged entry from a real zero.
    GError* error = nullptr;
    switch (*kind) {
    case Value::Kind::string: {
        GCharPtr text(g_key_file_get_string(file.get(), key.c_str(), kValueField, &error));
        if (text)
            value.text = text.get();
        break;
    }
    case Value::Kind::integer:
        value.integer = g_key_file_get_int64(file.get(), key.c_str(), kValueField, &error);
        break;
    case Value::Kind::real:
        value.real = g_key_file_get_double(file.get(), key.c_str(), kValueField, &error);
        break;
    case Value::Kind::boolean:
        value.boolean = g_key_file_get_boolean(file.get(), key.c_str(), kValueField, &error);
        break;
    case Value::Kind::list: {
        gsize length = 0;
        StrvPtr items(g_key_file_get_string_list(file.get(), key.c_str(), kValueField, &length, &error));
        for (gsize i = 0; items && i < length; ++i)
            value.list.emplace_back(items.get()[i]);
        break;
    }
    }
    if (error) { // a damaged entry reads as absent
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

// Writes the value under the key, or removes the key when value is null. The result tells whether
// the file was replaced.
bool UserDefaults::store(const std::string& key, const Value* value) {
    // Must come before the lock, whose file is created inside this folder.
    if (!makeFolder(folder_))
        return false;
    WriterLock lock(lockPath_);
    if (!lock.held())
        return false;
    // Taken only after the lock file is held, so a wait for another process does not block this
    // process's other users of the mutex.
    std::scoped_lock glibLock(keyfile::glibMutex());
    // Loaded under the writers' lock, so keys written by the previous holder are carried over into
    // the new file.
    KeyFilePtr file = loadKeyFile(filePath_);
    // Clears both fields before a new value goes in, and is the whole of a removal. A missing
    // group is no failure: the file is still rewritten.
    g_key_file_remove_group(file.get(), key.c_str(), nullptr);
    if (value) {
        const char* kindName = nullptr;
        for (const KindName& entry : kKindNames)
            if (entry.kind == value->kind)
                kindName = entry.name;
        g_key_file_set_string(file.get(), key.c_str(), kTypeField, kindName);
        switch (value->kind) {
        case Value::Kind::string:
            g_key_file_set_string(file.get(), key.c_str(), kValueField, value->text.c_str());
            break;
        case Value::Kind::integer:
            g_key_file_set_int64(file.get(), key.c_str(), kValueField, value->integer);
            break;
        case Value::Kind::real:
            g_key_file_set_double(file.get(), key.c_str(), kValueField, value->real);
            break;
        case Value::Kind::boolean:
            g_key_file_set_boolean(file.get(), key.c_str(), kValueField, value->boolean);
            break;
        case Value::Kind::list: {
            // Borrows the strings' buffers from value->list, which stays unchanged until the call
            // is over.
            std::vector<const gchar*> items;
            for (const std::string& item : value->list)
                items.push_back(item.c_str());
            g_key_file_set_string_list(file.get(), key.c_str(), kValueField, items.data(), items.size());
            break;
        }
        }
    }
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    GError* error = nullptr;
    // Temporary file and rename: readers see the old file or the new one, never a part.
    bool written = g_file_set_contents_full(filePath_.c_str(), data.get(), static_cast<gssize>(length),
                                            G_FILE_SET_CONTENTS_CONSISTENT,
                                            0600, &error);
    if (!written) {
        std::fprintf(stderr, "UserDefaults: cannot write %s: %s\n", filePath_.c_str(), error->message);
        g_error_free(error);
    }
    return written;
}

bool UserDefaults::hasObject(const std::string& key) const {
    return load(key).has_value();
}

// Booleans read as "1" or "0", not as words, which matches their integer reading.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::optional<Value> value = load(key);
    if (!value)
        return std::nullopt;
    switch (value->kind) {
    case Value::Kind::string:
        return value->text;
    case Value::Kind::integer:
        return std::to_string(value->integer);
    case Value::Kind::real:
        return realText(value->real);
    case Value::Kind::boolean:
        return std::string(value->boolean ? "1" : "0");
    case Value::Kind::list:
        return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    std::optional<Value> value = load(key);
    if (!value)
        return 0;
    switch (value->kind) {
    case Value::Kind::string:
        return leadingInteger(value->text);
    case Value::Kind::integer:
        return value->integer;
    case Value::Kind::real:
        return truncatedReal(value->real);
    case Value::Kind::boolean:
        return value->boolean ? 1 : 0;
    case Value::Kind::list:
        return 0;
    }
    return 0;
}

bool UserDefaults::setString(const std::string& key, const std::string& text) {
    Value value;
    value.kind = Value::Kind::string;
    value.text = text;
    return store(key, &value);
}

bool UserDefaults::setInteger(const std::string& key, std::int64_t integer) {
    Value value;
    value.kind = Value::Kind::integer;
    value.integer = integer;
    return store(key, &value);
}

bool UserDefaults::setDouble(const std::string& key, double real) {
    Value value;
    value.kind = Value::Kind::real;
    value.real = real;
    return store(key, &value);
}

bool UserDefaults::setBool(const std::string& key, bool boolean) {
    Value value;
    value.kind = Value::Kind::boolean;
    value.boolean = boolean;
    return store(key, &value);
}

bool UserDefaults::setStringList(const std::string& key, const std::vector<std::string>& list) {
    Value value;
    value.kind = Value::Kind::list;
    value.list = list;
    return store(key, &value);
}

bool UserDefaults::removeObject(const std::string& key) {
    return store(key, nullptr);
}

// Setters have already been through store when they return, so no pending changes are left to
// flush.
bool UserDefaults::synchronize() {
    return true;
}

} // namespace voxtane
