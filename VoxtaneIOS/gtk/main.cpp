// voxtane-settings: the settings window of the speech provider.

#include <gtk/gtk.h>
#include <libintl.h>

#include <clocale>

#include "Shared/Platform/SpeechVoiceUpdates.h"
#include "VoxtaneIOS/ContentView.h"
#include "VoxtaneIOS/Localization.h"
#include "VoxtaneIOS/gtk/ContentWindow.h"
#include "VoxtaneIOS/gtk/GtkAnnouncer.h"

int main(int argc, char** argv) {
    using namespace voxtane;
    // The empty name takes the locale from the environment; in the "C" locale a program starts
    // with, gettext leaves messages untranslated.
    std::setlocale(LC_ALL, "");
    bindtextdomain(kSettingsTextDomain, VOXTANE_LOCALE_DIR);
    // GTK takes its text as UTF-8, whatever character set the locale uses.
    bind_textdomain_codeset(kSettingsTextDomain, "UTF-8");
    gtk_init(&argc, &argv);

    VoxtaneIOSApp app; // legacy settings are copied before the window exists
    LocaleServices locale = LocaleServices::current();
    SystemVoiceList voices;
    GtkAnnouncer announcer;
    // The view receives pointers to the locals above, which are declared first so that they are
    // destroyed after it.
    ContentView view(ContentViewServices{&voices, &locale, &announcer, &updateSpeechVoices,
                                         BundleInfo{VOXTANE_SHORT_VERSION, VOXTANE_BUILD_VERSION}});
    ContentWindow window(view, announcer);
    g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window.window());
    // Runs until the destroy handler calls gtk_main_quit.
    gtk_main();
    return 0;
}
