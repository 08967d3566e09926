#pragma once
// Announcements for the screen reader over the accessibility bridge: a live status object whose
// text changes to the announcement, and a log line on standard error so that the announcement
// leaves a trace without a screen reader.

#include <gtk/gtk.h>

#include "VoxtaneIOS/AccessibilityAnnouncer.h"

namespace voxtane {

class GtkAnnouncer : public AccessibilityAnnouncer {
public:
    GtkAnnouncer();
    // The live status widget; the window packs it so that it is part of the accessible tree.
    GtkWidget* widget() const { return label_; }
    void announce(const std::string& text) override;

private:
    GtkWidget* label_;
};

} // namespace voxtane
