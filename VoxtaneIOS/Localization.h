#pragma once
// Localisable texts of the settings screen: the key is the English text, looked up in the
// app's message catalog.

#include <cstdint>
#include <string>

namespace voxtane {

inline constexpr const char* kSettingsTextDomain = "voxtane-settings";

// The key's text in the user's language, or the key itself.
std::string localized(const char* key);
// The slider's accessibility value, key "%lld percent", with the number put in. The catalog's
// text is filled in by substitution, never used as a printf format.
std::string localizedPercent(std::int64_t value);

} // namespace voxtane
