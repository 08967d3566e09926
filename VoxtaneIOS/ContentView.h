#pragma once
// The settings screen without a toolkit: its state, the form's sections with their texts, the
// voice list and the choice of the fallback voice, the sliders' rounding, and the change
// handlers that write the shared store. A window draws body() and forwards user input to the
// setters; everything runs on the window's main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Shared/VoxtaneSharedSettings.h"
#include "VoxtaneIOS/AccessibilityAnnouncer.h"
#include "VoxtaneIOS/InstalledVoices.h"
#include "VoxtaneIOS/LocaleServices.h"

namespace voxtane {

// The app's version values; either may be missing.
struct BundleInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> version;
};

struct ContentViewServices {
    InstalledVoiceList* voices;
    const LocaleServices* locale;
    AccessibilityAnnouncer* announcer;
    // Asks the speech front end to read the providers' voice lists again.
    std::function<void()> updateSpeechVoices;
    BundleInfo bundle;
};

class ContentView {
public:
    static constexpr const char* kReadyStatus = "Voxtane is ready.";
    static constexpr const char* kRefreshedStatus = "Voxtane and fallback voices were refreshed.";
    static constexpr const char* kFallbackNotSavedStatus = "The fallback voice could not be saved.";
    static constexpr const char* kSettingNotSavedStatus = "The Voxtane voice setting could not be saved.";

    // The five sliders in form order; each writes its setting's key.
    struct Slider {
        const char* title; // shown verbatim
        VoxtaneSharedSettings::IntegerSetting setting;
    };
    static constexpr std::array<Slider, 5> kSliders = {{
        {"Intonation", VoxtaneSharedSettings::kIntonation},
        {"Head size", VoxtaneSharedSettings::kHeadSize},
        {"Voicing", VoxtaneSharedSettings::kVoicing},
        {"Word pause", VoxtaneSharedSettings::kWordPause},
        {"Phrase pause", VoxtaneSharedSettings::kPhrasePause},
    }};

    // One row of the form, texts ready to show.
    struct Row {
        enum class Kind {
            labeledValue, // label and a fixed value
            button,       // label is the title; its action is refreshVoices(true)
            status,       // value is the status line
            picker,       // label is the title; entries are fallbackVoices()
            text,         // an explanatory text in value
            slider,       // label is the title; slider indexes kSliders
        };
        Kind kind;
        std::string label;
        std::string value;
        int slider = -1;
        bool operator==(const Row&) const = default;
    };
    struct Section {
        std::string header;
        std::vector<Row> rows;
        bool operator==(const Section&) const = default;
    };

    // Reads the five values from the store; the voice list stays empty until the first refresh.
    explicit ContentView(ContentViewServices services);

    std::string navigationTitle() const;
    std::vector<Section> body() const;

    // The task run each time the screen comes into view.
    void appear() { refreshVoices(false); }
    // Reloads the provider voices, lists the installed system voices without the provider's
    // own, sorts them by display text, chooses the fallback voice and stores it.
    void refreshVoices(bool announceResult);

    const std::string& status() const { return status_; }
    const std::vector<InstalledVoice>& fallbackVoices() const { return fallbackVoices_; }
    bool pickerEnabled() const { return !fallbackVoices_.empty(); }
    const std::string& fallbackVoiceIdentifier() const { return fallbackVoiceIdentifier_; }
    // The picker's selection; a change runs the fallback voice's change handler.
    void setFallbackVoiceIdentifier(const std::string& identifier);

    std::int64_t value(int slider) const { return values_.at(slider); }
    // The five integer states by name, in form order.
    std::int64_t intonation() const { return values_[0]; }
    std::int64_t headSize() const { return values_[1]; }
    std::int64_t voicing() const { return values_[2]; }
    std::int64_t wordPause() const { return values_[3]; }
    std::int64_t phrasePause() const { return values_[4]; }
    // The slider's binding: reading gives the integer, writing rounds halves away from zero.
    double sliderValue(int slider) const { return static_cast<double>(value(slider)); }
    void setSliderValue(int slider, double value);
    // The integer state itself; a change runs the setting's change handler.
    void setValue(int slider, std::int64_t value);
    std::string sliderAccessibilityValue(int slider) const;
    // One slider row of the form: its title shown verbatim, bound to the integer state `slider`.
    Row settingSlider(const char* title, int slider) const;

    // "<language display name>, <voice name>".
    std::string voiceName(const InstalledVoice& voice) const;
    // "<short version> (<version>)", "Unknown" for a missing value.
    std::string version() const;

    // Called after every change of the state, so that a window can redraw.
    void setStateChangedHandler(std::function<void()> handler) { stateChanged_ = std::move(handler); }

private:
    std::optional<InstalledVoice> chooseFallbackVoice(const std::optional<std::string>& stored) const;
    void fallbackVoiceChanged(const std::string& identifier);
    void valueChanged(int slider, std::int64_t value);
    void setStatus(const char* text, bool announce);
    void notifyStateChanged();

    ContentViewServices services_;
    std::string status_ = kReadyStatus;
    std::vector<InstalledVoice> fallbackVoices_;
    std::string fallbackVoiceIdentifier_;
    std::array<std::int64_t, kSliders.size()> values_{};
    std::function<void()> stateChanged_;
};

// The app's entry: creating it copies the legacy settings into the store.
class VoxtaneIOSApp {
public:
    VoxtaneIOSApp();
};

} // namespace voxtane
