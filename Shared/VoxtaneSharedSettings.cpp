/*
 * Connects the speech settings to the group's key-value store, a legacy keychain and a change
 * notification. Readers and writers obtain the store through defaults(), which prefers an active
 * override to the group store opened on first use. Integers pass through clamp in both directions,
 * so a value put into the file by other means is still brought into range on reading. Setters
 * store first and post afterwards, whereas migration fills absent keys from keychain items without
 * posting.
 */
#include "Shared/VoxtaneSharedSettings.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "Shared/Platform/KeychainItems.h"
#include "Shared/Platform/NotifyCenter.h"
#include "Shared/VoxtaneIdentifiers.h"

namespace voxtane::VoxtaneSharedSettings {

namespace {

std::mutex overrideMutex;
std::shared_ptr<UserDefaults> overrideStore; // guarded by overrideMutex
// A flag of its own is needed because a null overrideStore is a meaningful override: it stands for
// an absent store.
bool overridden = false;                      // guarded by overrideMutex

std::shared_ptr<UserDefaults> groupDefaults() {
    // A null result is kept as well, so a folder that could not be made is not tried again during
    // the life of the process.
    static const std::shared_ptr<UserDefaults> store =
        UserDefaults::openSuite(std::string("group.") + kIdentifierPrefix);
    return store;
}

// Only a success with data gives text, and only when the data is UTF-8.
std::optional<std::string> legacyString(const std::string& account) {
    KeychainResult result =
        KeychainItems::copyMatching(legacyAccessGroup(), std::string(kIdentifierPrefix) + ".settings", account);
    if (result.status != KeychainStatus::success || !result.data)
        return std::nullopt;
    std::string text(result.data->begin(), result.data->end());
    // With an explicit length the check also refuses zero bytes, so the text cannot be cut short
    // when it is later passed on as a C string.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;
    return text;
}

// An optional sign and at least one digit, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Catches both the empty text and a lone sign. For example "+7" gives 7, while "+", "7 " and
    // "7%" give nothing.
    if (digits == text.size())
        return std::nullopt;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    std::int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // The characters are known to be digits by now, so what can still fail here is the range, as
    // with 9223372036854775808.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The presence check comes first, so the keychain is consulted only for a key that is still
// absent. An empty legacy text is copied too, unlike in migrateInteger.
void migrateString(UserDefaults& store, const char* account, const char* key) {
    if (store.hasObject(key))
        return;
    if (std::optional<std::string> text = legacyString(account))
        store.setString(key, *text);
}

void migrateInteger(UserDefaults& store, const char* account, const char* key) {
    if (store.hasObject(key))
        return;
    std::optional<std::string> text = legacyString(account);
    if (!text || text->empty())
        return;
    // Text that is not a plain number leaves the key absent, so readers go on using the default. A
    // legacy "150" is stored as 100.
    if (std::optional<std::int64_t> value = parseDecimal(*text))
        store.setInteger(key, clamp(*value));
}

} // namespace

// Returns a shared copy, so a caller can go on using its store after an override ends. The mutex
// is released before the group store is opened, which may touch the disk.
std::shared_ptr<UserDefaults> defaults() {
    {
        std::scoped_lock lock(overrideMutex);
        if (overridden)
            return overrideStore;
    }
    return groupDefaults();
}

const std::string& changeNotification() {
    static const std::string name = std::string(kIdentifierPrefix) + ".settingsChanged";
    return name;
}

std::int64_t clamp(std::int64_t value) {
    return value < 0 ? 0 : value > 100 ? 100 : value;
}

std::optional<std::string> fallbackVoiceIdentifier() {
    std::shared_ptr<UserDefaults> store = defaults();
    if (!store)
        return std::nullopt;
    return store->stringForKey(kFallbackVoiceIdentifierKey);
}

std::int64_t integerValue(const IntegerSetting& setting) {
    std::shared_ptr<UserDefaults> store = defaults();
    // Presence first, so that a stored 0 reads as 0 and not as the default.
    if (!store || !store->hasObject(setting.key))
        return setting.defaultValue;
    // The entry may be of another kind: a text "250%" reads as 250 and becomes 100, and a list
    // reads as 0.
    return clamp(store->integerForKey(setting.key));
}

std::int64_t intonation() { return integerValue(kIntonation); }
std::int64_t headSize() { return integerValue(kHeadSize); }
std::int64_t voicing() { return integerValue(kVoicing); }
std::int64_t wordPause() { return integerValue(kWordPause); }
std::int64_t phrasePause() { return integerValue(kPhrasePause); }

// Every reader loads the file for itself, and an integer that is present takes two loads, one for
// presence and one for the value.
SpeechSettings readSpeechSettings() {
    SpeechSettings settings;
    settings.fallbackVoiceIdentifier = fallbackVoiceIdentifier();
    settings.intonation = intonation();
    settings.headSizePercent = headSize();
    settings.voicing = voicing();
    settings.wordPause = wordPause();
    settings.phrasePause = phrasePause();
    return settings;
}

void postChangeNotification() {
    NotifyCenter::darwin().post(changeNotification());
}

bool setFallbackVoiceIdentifier(const std::string& identifier) {
    std::shared_ptr<UserDefaults> store = defaults();
    if (!store)
        return false;
    store->setString(kFallbackVoiceIdentifierKey, identifier);
    store->synchronize();
    // Posted last, because receivers answer by reading the store again and must find the new value
    // there.
    postChangeNotification();
    return true;
}

bool setIntegerValue(const IntegerSetting& setting, std::int64_t value) {
    std::shared_ptr<UserDefaults> store = defaults();
    if (!store)
        return false;
    // The caller's number is clamped silently: 130 is stored as 100 and the call still returns
    // true.
    store->setInteger(setting.key, clamp(value));
    store->synchronize();
    postChangeNotification();
    return true;
}

std::string legacyAccessGroup() {
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv("VOXTANE_KEYCHAIN_ACCESS_GROUP"); configured && *configured)
        return configured;
    return std::string(kIdentifierPrefix) + ".shared";
}

// Can run at every start, since keys that already have a value are skipped.
void runLegacyMigrations() {
    std::shared_ptr<UserDefaults> store = defaults();
    if (!store)
        return;
    migrateString(*store, kFallbackVoiceIdentifierKey, kFallbackVoiceIdentifierKey);
    // Account and key are passed separately because they can differ: the item "headSize" fills the
    // key "headSizePercent".
    for (const IntegerSetting& setting : kIntegerSettings)
        migrateInteger(*store, setting.legacyAccount, setting.key);
}

// Overrides nest like a stack: each one saves the state it replaces and its destructor puts that
// back. They must therefore end in the reverse order of their creation, or a store that was
// already replaced comes back.
ScopedDefaultsOverride::ScopedDefaultsOverride(std::shared_ptr<UserDefaults> store) {
    std::scoped_lock lock(overrideMutex);
    previous_ = std::move(overrideStore);
    hadPrevious_ = overridden;
    overrideStore = std::move(store);
    overridden = true;
}

ScopedDefaultsOverride::~ScopedDefaultsOverride() {
    std::scoped_lock lock(overrideMutex);
    overrideStore = std::move(previous_);
    overridden = hadPrevious_;
}

} // namespace voxtane::VoxtaneSharedSettings
