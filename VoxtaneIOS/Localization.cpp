/*
 * Looks up settings texts through gettext and inserts a number by plain text replacement.
 */
#include "VoxtaneIOS/Localization.h"

#include <libintl.h>

namespace voxtane {

std::string localized(const char* key) {
    return dgettext(kSettingsTextDomain, key);
}

std::string localizedPercent(std::int64_t value) {
    static constexpr std::string_view kPlaceholder = "%lld";
    std::string text = localized("%lld percent");
    std::string::size_type at = text.find(kPlaceholder);
    // A translation without the placeholder is returned unchanged, so the number is absent.
    if (at != std::string::npos)
        text.replace(at, kPlaceholder.size(), std::to_string(value));
    return text;
}

} // namespace voxtane
