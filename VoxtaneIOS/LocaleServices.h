#pragma once
// What the settings screen needs of a locale, over ICU: its identifier, display names of
// language tags, the ordering used for names in lists (digit runs by value) and the
// case-insensitive equality of names.

#include <memory>
#include <optional>
#include <string>

namespace voxtane {

class LocaleServices {
public:
    // The locale with this identifier ("en_US", "de-DE", ...).
    explicit LocaleServices(const std::string& localeIdentifier);
    // The process's current locale (from the environment, as ICU reads it).
    static LocaleServices current();
    ~LocaleServices();
    LocaleServices(LocaleServices&&) noexcept;
    LocaleServices& operator=(LocaleServices&&) noexcept;

    // The locale's identifier in its underscore form, "en_US".
    const std::string& identifier() const { return identifier_; }
    // "English (United Kingdom)" for "en-GB" in an English locale; none when the locale has
    // no name for the tag's language.
    std::optional<std::string> displayName(const std::string& languageTag) const;
    // Negative, zero or positive as a goes before, with or after b in a list shown to the
    // user: locale order, case and accents as tie-breakers, runs of digits by numeric value.
    int standardCompare(const std::string& a, const std::string& b) const;
    // Equal under the locale's comparison with case ignored (accents still count).
    bool equalsIgnoringCase(const std::string& a, const std::string& b) const;

private:
    struct Collators;
    std::string identifier_;
    std::unique_ptr<Collators> collators_;
};

} // namespace voxtane
