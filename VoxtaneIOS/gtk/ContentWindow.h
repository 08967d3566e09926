#pragma once
// The settings form as a GTK window over the toolkit-free ContentView: it lays out body() once,
// forwards the button, picker and slider input to the view, and redraws the status, the voice
// list and the slider positions whenever the view's state changes. Tab and Shift+Tab go from
// control to control, the wheel scrolls the form and never a control under the pointer, and a
// voice is stored only when the user picks it from the open list.

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

#include "VoxtaneIOS/ContentView.h"
#include "VoxtaneIOS/gtk/GtkAnnouncer.h"

namespace voxtane {

class ContentWindow {
public:
    ContentWindow(ContentView& view, GtkAnnouncer& announcer);
    GtkWidget* window() const { return window_; }

private:
    GtkWidget* makeRow(const ContentView::Row& row);
    void refresh();
    void describePickerButton();

    static void refreshClicked(GtkButton*, gpointer self);
    static void pickerChanged(GtkComboBox* picker, gpointer self);
    static void sliderMoved(GtkRange* range, gpointer self);
    static void keepVoice(GtkComboBox* picker, GtkScrollType, gpointer);
    static gboolean wheelScrollsForm(GtkWidget*, GdkEventScroll* event, gpointer self);
    static void mapped(GtkWidget*, gpointer self);

    ContentView& view_;
    GtkWidget* window_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* picker_ = nullptr;
    std::string pickerTitle_;
    std::array<GtkWidget*, ContentView::kSliders.size()> sliders_{};
    std::array<GtkWidget*, ContentView::kSliders.size()> sliderValues_{}; // the value shown beside each title
    std::vector<std::string> listedIdentifiers_; // what the picker holds now
    bool updating_ = false; // set while refresh() moves widgets, so their signals are not input
};

} // namespace voxtane
