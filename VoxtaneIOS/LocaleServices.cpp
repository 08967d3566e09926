/*
 * Wraps ICU to name languages and compare names in one locale. The constructor parses the
 * identifier first, then builds two collators from the resulting locale, one for list order and
 * one for equality without case. Both comparisons go through compareWith, which falls back to byte
 * order when a collator is null or reports an error.
 */
#include "VoxtaneIOS/LocaleServices.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace voxtane {

struct LocaleServices::Collators {
    icu::Locale locale;
    std::unique_ptr<icu::Collator> standard; // tertiary strength, numeric
    std::unique_ptr<icu::Collator> caseless; // secondary strength: case ignored, accents kept
};

namespace {

// A hyphen without an underscore marks a language tag: "de-DE" is parsed as BCP-47, while
// "en_US.UTF-8" holds both and is canonicalized instead. A tag that fails to parse yields the root
// locale.
icu::Locale localeFrom(const std::string& identifier) {
    if (identifier.find('-') != std::string::npos && identifier.find('_') == std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
        return U_SUCCESS(status) ? locale : icu::Locale::getRoot();
    }
    return icu::Locale::createCanonical(identifier.c_str());
}

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale, icu::Collator::ECollationStrength strength,
                                            bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status))
        return nullptr;
    collator->setStrength(strength);
    // Digit runs compare by value, so "Voice 2" sorts before "Voice 10". A failure here also
    // discards the collator.
    if (numeric)
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

int compareWith(const icu::Collator* collator, const std::string& a, const std::string& b) {
    if (!collator) // no collation data: byte order keeps the list usable
        return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compareUTF8(a, b, status);
    if (U_FAILURE(status))
        return a.compare(b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

} // namespace

LocaleServices::LocaleServices(const std::string& localeIdentifier)
    : collators_(std::make_unique<Collators>()) {
    collators_->locale = localeFrom(localeIdentifier);
    identifier_ = collators_->locale.getName();
    collators_->standard = makeCollator(collators_->locale, icu::Collator::TERTIARY, true);
    collators_->caseless = makeCollator(collators_->locale, icu::Collator::SECONDARY, false);
}

LocaleServices LocaleServices::current() {
    return LocaleServices(icu::Locale::getDefault().getName());
}

// Defaulted here, where Collators is complete, because unique_ptr needs that to delete it. A
// moved-from object has null collators_, so it may only be assigned to or destroyed.
LocaleServices::~LocaleServices() = default;
LocaleServices::LocaleServices(LocaleServices&&) noexcept = default;
LocaleServices& LocaleServices::operator=(LocaleServices&&) noexcept = default;

std::optional<std::string> LocaleServices::displayName(const std::string& languageTag) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale tagLocale = icu::Locale::forLanguageTag(languageTag, status);
    // An empty tag or "und" parses without error but leaves the language empty, so it gets no
    // name.
    if (U_FAILURE(status) || tagLocale.isBogus() || *tagLocale.getLanguage() == '\0')
        return std::nullopt;
    // Without a name for the language ICU gives its code back.
    icu::UnicodeString language;
    tagLocale.getDisplayLanguage(collators_->locale, language);
    if (language == icu::UnicodeString(tagLocale.getLanguage()))
        return std::nullopt;
    icu::UnicodeString name;
    tagLocale.getDisplayName(collators_->locale, name);
    std::string text;
    name.toUTF8String(text);
    return text;
}

int LocaleServices::standardCompare(const std::string& a, const std::string& b) const {
    return compareWith(collators_->standard.get(), a, b);
}

// If the caseless collator is missing, bytes decide and "Anna" no longer equals "anna".
bool LocaleServices::equalsIgnoringCase(const std::string& a, const std::string& b) const {
    return compareWith(collators_->caseless.get(), a, b) == 0;
}

} // namespace voxtane
