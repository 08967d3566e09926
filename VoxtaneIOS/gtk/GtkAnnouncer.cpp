#include "VoxtaneIOS/gtk/GtkAnnouncer.h"

#include <cstdio>

namespace voxtane {

GtkAnnouncer::GtkAnnouncer() : label_(gtk_label_new("")) {
    // Invisible on screen but showing for assistive technology, which reads a notification's
    // new text aloud.
    gtk_widget_set_opacity(label_, 0.0);
    AtkObject* accessible = gtk_widget_get_accessible(label_);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
}

void GtkAnnouncer::announce(const std::string& text) {
    std::fprintf(stderr, "voxtane-settings: announcement: %s\n", text.c_str());
    std::fflush(stderr);
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    AtkObject* accessible = gtk_widget_get_accessible(label_);
    atk_object_set_name(accessible, text.c_str());
    g_signal_emit_by_name(accessible, "visible-data-changed");
}

} // namespace voxtane
