#pragma once
// A typed key-value store kept in one file of a group folder that several processes share.
// Every read loads the file afresh, so a value written by another process is seen at once;
// every write is a locked read-modify-write that replaces the file atomically (temporary file
// and rename), so readers never see a half-written file and writers never lose each other's keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxtane {

class UserDefaults {
public:
    // The store of an app group by its suite name, in $XDG_CONFIG_HOME/<suiteName>/ (or the
    // folder named by VOXTANE_APP_GROUP_DIR). Null when the folder cannot be made.
    static std::shared_ptr<UserDefaults> openSuite(const std::string& suiteName);
    // The store kept in an explicit folder; null when the folder cannot be made.
    static std::shared_ptr<UserDefaults> openFolder(const std::string& folder);

    // The group folder of a suite, as openSuite resolves it.
    static std::string suiteFolder(const std::string& suiteName);

    // True when any value is stored under the key.
    bool hasObject(const std::string& key) const;
    // Text of a string value, or the decimal form of a number; none for lists and absent keys.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Integer reading: integers as stored, reals truncated, booleans 0 or 1, texts by their
    // leading decimal integer; 0 for lists, texts without a number and absent keys.
    std::int64_t integerForKey(const std::string& key) const;

    // Writers return false when the file could not be replaced.
    bool setString(const std::string& key, const std::string& value);
    bool setInteger(const std::string& key, std::int64_t value);
    bool setDouble(const std::string& key, double value);
    bool setBool(const std::string& key, bool value);
    bool setStringList(const std::string& key, const std::vector<std::string>& value);
    bool removeObject(const std::string& key);

    // Writes are durable when their setter returns; kept for the callers' flush step.
    bool synchronize();

    const std::string& folder() const { return folder_; }
    const std::string& filePath() const { return filePath_; }

    explicit UserDefaults(std::string folder);

private:
    struct Value;
    std::optional<Value> load(const std::string& key) const;
    bool store(const std::string& key, const Value* value);

    std::string folder_;
    std::string filePath_;
    std::string lockPath_;
};

} // namespace voxtane
