#pragma once
// The user's speech settings, shared by the settings app (which writes them) and the speech
// provider (which reads them): the fallback voice identifier and five prosody values in
// percent, kept in the app group's defaults, clamped to 0..100 on read and on write, with one
// change notification that carries no data (receivers read the store again).
//
// No instances: the group's store and the notification name are made once, on first use, from
// any thread. Readers and writers take no lock of their own; the store is safe across threads
// and processes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Platform/UserDefaults.h"

namespace voxtane::VoxtaneSharedSettings {

inline constexpr const char* kFallbackVoiceIdentifierKey = "fallbackVoiceIdentifier";

// The five integer settings in the order every reader, the snapshot and the migration take
// them (the voice identifier comes before them). Earlier versions kept the head size under the
// account "headSize".
struct IntegerSetting {
    const char* key;
    const char* legacyAccount;
    std::int64_t defaultValue;
};
inline constexpr IntegerSetting kIntonation{"intonation", "intonation", 100};
inline constexpr IntegerSetting kHeadSize{"headSizePercent", "headSize", 50};
inline constexpr IntegerSetting kVoicing{"voicing", "voicing", 100};
inline constexpr IntegerSetting kWordPause{"wordPause", "wordPause", 0};
inline constexpr IntegerSetting kPhrasePause{"phrasePause", "phrasePause", 12};
inline constexpr IntegerSetting kIntegerSettings[] = {kIntonation, kHeadSize, kVoicing, kWordPause,
                                                      kPhrasePause};

// The provider's snapshot of all six values, each integer already clamped.
struct SpeechSettings {
    std::optional<std::string> fallbackVoiceIdentifier;
    std::int64_t intonation = kIntonation.defaultValue;
    std::int64_t headSizePercent = kHeadSize.defaultValue;
    std::int64_t voicing = kVoicing.defaultValue;
    std::int64_t wordPause = kWordPause.defaultValue;
    std::int64_t phrasePause = kPhrasePause.defaultValue;
    bool operator==(const SpeechSettings&) const = default;
};

// The app group's store ("group." + prefix); null when the platform refuses it.
std::shared_ptr<UserDefaults> defaults();
// Prefix + ".settingsChanged", posted on NotifyCenter::darwin().
const std::string& changeNotification();

// Readers: the default (none for the identifier) when the store or the key is absent.
std::optional<std::string> fallbackVoiceIdentifier();
std::int64_t intonation();
std::int64_t headSize();
std::int64_t voicing();
std::int64_t wordPause();
std::int64_t phrasePause();
// One integer setting read and clamped; the readers above are this for their table entry.
std::int64_t integerValue(const IntegerSetting& setting);
// The six readers in table order.
SpeechSettings readSpeechSettings();

// v below 0 becomes 0, above 100 becomes 100.
std::int64_t clamp(std::int64_t value);

// Stores the identifier, flushes and posts the change notification; false (and nothing
// posted) when the store is absent.
bool setFallbackVoiceIdentifier(const std::string& identifier);
// Stores one of the five integers clamped, flushes and posts; false when the store is absent.
bool setIntegerValue(const IntegerSetting& setting, std::int64_t value);
void postChangeNotification();

// The keychain access group of the legacy items: VOXTANE_KEYCHAIN_ACCESS_GROUP, or
// prefix + ".shared" when unset.
std::string legacyAccessGroup();
// Copies settings from the legacy items into keys the store does not have yet, in table order;
// never overwrites, never deletes an item, neither flushes nor posts.
void runLegacyMigrations();

// Replaces the group's store (null: absent) for the life of the object; for tests.
class ScopedDefaultsOverride {
public:
    explicit ScopedDefaultsOverride(std::shared_ptr<UserDefaults> store);
    ~ScopedDefaultsOverride();
    ScopedDefaultsOverride(const ScopedDefaultsOverride&) = delete;
    ScopedDefaultsOverride& operator=(const ScopedDefaultsOverride&) = delete;

private:
    std::shared_ptr<UserDefaults> previous_;
    bool hadPrevious_;
};

} // namespace voxtane::VoxtaneSharedSettings
