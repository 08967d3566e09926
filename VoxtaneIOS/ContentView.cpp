/*
 * Builds a settings screen as plain sections of rows and handles the edits made on it. body()
 * derives the rows from the view's current status, fallback voice and slider values, while edits
 * update that state first, then save it through the shared settings, and finally call the change
 * listener so the screen can be drawn again. Refreshing the voices rebuilds the list of fallback
 * candidates and may change the selection, which then takes the same saving path as a user's
 * choice. The app object's constructor only runs the settings migration.
 */
#include "VoxtaneIOS/ContentView.h"

#include <algorithm>
#include <cmath>

#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneIOS/Localization.h"

namespace voxtane {

namespace settings = VoxtaneSharedSettings;

// A slider's index in kSliders is also its index in values_. Absent settings start at their
// defaults.
ContentView::ContentView(ContentViewServices services) : services_(std::move(services)) {
    for (std::size_t i = 0; i < kSliders.size(); ++i)
        values_[i] = settings::integerValue(kSliders[i].setting);
}

std::string ContentView::navigationTitle() const {
    return localized("Voxtane");
}

std::vector<ContentView::Section> ContentView::body() const {
    using Kind = Row::Kind;
    // Labels, headers and titles are localisable; fixed values, the status and slider titles
    // are shown as they are.
    auto fixed = [](const char* label, const char* value) { return Row{Kind::labeledValue, localized(label), value}; };
    std::vector<Section> sections;
    sections.push_back({localized("Status"),
                        {fixed("Engine", "Ready"), fixed("Languages", "25"), fixed("Voices", "52"),
                         fixed("Processing", "On device")}});
    sections.push_back({localized("VoiceOver"),
                        {Row{Kind::button, localized("Refresh Voxtane Voices"), ""}, Row{Kind::status, "", status_}}});
    sections.push_back({localized("Fallback"),
                        {Row{Kind::picker, localized("Fallback Voice"), fallbackVoiceIdentifier_},
                         Row{Kind::text, "", localized("This voice is used only if Voxtane cannot produce speech.")}}});
    Section controls{localized("Voice Controls"),
                     {fixed("Rate", "VoiceOver"), fixed("Pitch", "VoiceOver"), fixed("Volume", "VoiceOver")}};
    // The index stored in each row is what setSliderValue and the accessibility text expect back.
    for (std::size_t i = 0; i < kSliders.size(); ++i)
        controls.rows.push_back(settingSlider(kSliders[i].title, static_cast<int>(i)));
    controls.rows.push_back(Row{Kind::text, "",
                                localized("Changes apply to the next spoken utterance. Word and phrase pause are "
                                          "percentages of Voxtane's supported pause ranges.")});
    sections.push_back(std::move(controls));
    sections.push_back({localized("About"),
                        {Row{Kind::labeledValue, localized("Speech engine"), "Voxtane"},
                         Row{Kind::labeledValue, localized("Version"), version()}}});
    return sections;
}

// Needs the voices and locale services, and the announcer too when announceResult is true or a
// save fails; only updateSpeechVoices may be left unset.
void ContentView::refreshVoices(bool announceResult) {
    // Runs before the query below, so that the list can reflect the update.
    if (services_.updateSpeechVoices)
        services_.updateSpeechVoices();

    std::vector<InstalledVoice> voices = services_.voices->speechVoices();
    const std::string prefix = kIdentifierPrefix;
    // Voices under the app's own prefix are dropped: the fallback speaks when Voxtane cannot, so
    // it has to come from elsewhere.
    std::erase_if(voices, [&](const InstalledVoice& voice) { return voice.identifier.starts_with(prefix); });
    std::vector<std::string> names; // display texts, computed once per voice
    // Positions are sorted instead of the voices, because names is matched to voices by index and
    // moving the voices would break that pairing.
    std::vector<std::size_t> order(voices.size());
    for (std::size_t i = 0; i < voices.size(); ++i) {
        names.push_back(voiceName(voices[i]));
        order[i] = i;
    }
    // Stable, so voices with equal display texts keep the order in which the platform listed them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return services_.locale->standardCompare(names[a], names[b]) < 0;
    });
    fallbackVoices_.clear();
    // Each position occurs once in order, so no voice is moved from twice.
    for (std::size_t i : order)
        fallbackVoices_.push_back(std::move(voices[i]));

    std::optional<InstalledVoice> chosen = chooseFallbackVoice(settings::fallbackVoiceIdentifier());
    std::string previous = fallbackVoiceIdentifier_;
    // With no candidates the previous selection and the stored identifier are left alone.
    // Otherwise the choice is stored even if unchanged, so an identifier whose voice is gone gives
    // way to the substitute.
    if (chosen) {
        fallbackVoiceIdentifier_ = chosen->identifier;
        settings::setFallbackVoiceIdentifier(chosen->identifier);
    }
    if (announceResult)
        setStatus(kRefreshedStatus, true);
    // The picker's selection changed: its handler runs after the refresh, as for any change.
    if (fallbackVoiceIdentifier_ != previous)
        fallbackVoiceChanged(fallbackVoiceIdentifier_);
    notifyStateChanged();
}

// Tries ever looser criteria and returns a copy of the first match. With nothing stored, no "Kate"
// and a de_DE locale, a "de" voice wins over an "en-GB" one.
std::optional<InstalledVoice> ContentView::chooseFallbackVoice(const std::optional<std::string>& stored) const {
    const std::vector<InstalledVoice>& voices = fallbackVoices_;
    // Searches in display order, so among several matches the one listed first is taken.
    auto first = [&](auto&& matches) -> std::optional<InstalledVoice> {
        auto it = std::find_if(voices.begin(), voices.end(), matches);
        return it == voices.end() ? std::nullopt : std::optional<InstalledVoice>(*it);
    };
    // A stored voice that is no longer installed falls through to the next criteria.
    if (stored)
        if (auto voice = first([&](const InstalledVoice& v) { return v.identifier == *stored; }))
            return voice;
    if (auto voice = first([&](const InstalledVoice& v) { return services_.locale->equalsIgnoringCase(v.name, "Kate"); }))
        return voice;
    // The voice whose tag is the locale's, else the first of the locale's language, as the
    // provider chooses: system voices often carry a bare language ("de") for a "de_DE" user.
    if (auto voice = platform::voiceWithLanguage(voices, services_.locale->identifier()))
        return voice;
    if (auto voice = first([](const InstalledVoice& v) { return v.language == "en-GB"; }))
        return voice;
    // Accepts any voice, so the result is empty only when the list is.
    return first([](const InstalledVoice&) { return true; });
}

void ContentView::setFallbackVoiceIdentifier(const std::string& identifier) {
    if (identifier == fallbackVoiceIdentifier_)
        return;
    fallbackVoiceIdentifier_ = identifier;
    fallbackVoiceChanged(identifier);
    notifyStateChanged();
}

void ContentView::fallbackVoiceChanged(const std::string& identifier) {
    // An empty identifier means no voice is selected and must not overwrite the stored one.
    if (identifier.empty())
        return;
    // Without a store the new selection stays on screen, and the status says that it was not
    // saved.
    if (!settings::defaults()) {
        setStatus(kFallbackNotSavedStatus, true);
        return;
    }
    settings::setFallbackVoiceIdentifier(identifier);
}

void ContentView::setSliderValue(int slider, double value) {
    // NaN would pass through the clamp unchanged and has no integer to round to, so non-finite
    // input is ignored.
    if (!std::isfinite(value))
        return;
    // Halves away from zero; the clamp keeps the conversion defined for any double.
    setValue(slider, std::llround(std::clamp(value, -1e15, 1e15)));
}

void ContentView::setValue(int slider, std::int64_t value) {
    // at() throws on a bad index before anything has changed, so the plain indexing below is
    // within bounds. An equal value stops here, without a write or a notification.
    if (values_.at(slider) == value)
        return;
    // Set before valueChanged, whose failure path already calls the listener; a redraw at that
    // point must see the new number.
    values_[slider] = value;
    valueChanged(slider, value);
    notifyStateChanged();
}

void ContentView::valueChanged(int slider, std::int64_t value) {
    if (!settings::defaults()) {
        setStatus(kSettingNotSavedStatus, true);
        return;
    }
    settings::setIntegerValue(kSliders.at(slider).setting, value);
}

ContentView::Row ContentView::settingSlider(const char* title, int slider) const {
    return Row{Row::Kind::slider, title, std::to_string(value(slider)), slider};
}

// Gives a localized percentage, where the row itself carries the bare number.
std::string ContentView::sliderAccessibilityValue(int slider) const {
    return localizedPercent(value(slider));
}

// Also the sort key in refreshVoices: putting the language first groups the voices by language. A
// tag the locale cannot name is shown as it is.
std::string ContentView::voiceName(const InstalledVoice& voice) const {
    return services_.locale->displayName(voice.language).value_or(voice.language) + ", " + voice.name;
}

// For example "1.2 (34)"; each missing part is replaced by "Unknown" on its own.
std::string ContentView::version() const {
    const BundleInfo& bundle = services_.bundle;
    return bundle.shortVersion.value_or("Unknown") + " (" + bundle.version.value_or("Unknown") + ")";
}

// Calls the listener itself, so a caller that changes more state afterwards has to notify again.
void ContentView::setStatus(const char* text, bool announce) {
    status_ = text;
    if (announce)
        services_.announcer->announce(text);
    notifyStateChanged();
}

// The listener is optional and runs inside this call, so callers must finish updating their state
// first.
void ContentView::notifyStateChanged() {
    if (stateChanged_)
        stateChanged_();
}

// ContentView reads the sliders' settings in its constructor, so a view shows migrated values only
// if it is created after this has run.
VoxtaneIOSApp::VoxtaneIOSApp() {
    settings::runLegacyMigrations();
}

} // namespace voxtane
