#include "VoxtaneIOS/gtk/ContentWindow.h"

namespace voxtane {

namespace {

GtkWidget* leftLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

GtkWidget* sectionHeader(const std::string& text) {
    GtkWidget* label = leftLabel(text);
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_widget_set_margin_top(label, 12);
    return label;
}

// A row of a form: content with the usual padding.
GtkWidget* padded(GtkWidget* content) {
    gtk_widget_set_margin_start(content, 12);
    gtk_widget_set_margin_end(content, 12);
    gtk_widget_set_margin_top(content, 6);
    gtk_widget_set_margin_bottom(content, 6);
    return content;
}

} // namespace

ContentWindow::ContentWindow(ContentView& view, GtkAnnouncer& announcer) : view_(view) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), view_.navigationTitle().c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 480, 720);

    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(form, 16);
    gtk_widget_set_margin_end(form, 16);
    gtk_widget_set_margin_bottom(form, 16);
    for (const ContentView::Section& section : view_.body()) {
        gtk_box_pack_start(GTK_BOX(form), sectionHeader(section.header), FALSE, FALSE, 0);
        GtkWidget* list = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
        for (const ContentView::Row& row : section.rows) {
            GtkWidget* item = gtk_list_box_row_new();
            gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(item), FALSE);
            // Rows hold controls; only the controls take keyboard focus.
            gtk_widget_set_can_focus(item, FALSE);
            gtk_container_add(GTK_CONTAINER(item), padded(makeRow(row)));
            gtk_container_add(GTK_CONTAINER(list), item);
        }
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_container_add(GTK_CONTAINER(frame), list);
        gtk_box_pack_start(GTK_BOX(form), frame, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(form), announcer.widget(), FALSE, FALSE, 0);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), form);
    gtk_container_add(GTK_CONTAINER(window_), scroller);

    g_signal_connect(window_, "map", G_CALLBACK(&ContentWindow::mapped), this);
    view_.setStateChangedHandler([this] { refresh(); });
    refresh();
}

GtkWidget* ContentWindow::makeRow(const ContentView::Row& row) {
    using Kind = ContentView::Row::Kind;
    switch (row.kind) {
    case Kind::labeledValue: {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_box_pack_start(GTK_BOX(box), leftLabel(row.label), TRUE, TRUE, 0);
        GtkWidget* value = gtk_label_new(row.value.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(value), "dim-label");
        gtk_box_pack_end(GTK_BOX(box), value, FALSE, FALSE, 0);
        return box;
    }
    case Kind::button: {
        GtkWidget* button = gtk_button_new_with_label(row.label.c_str());
        g_signal_connect(button, "clicked", G_CALLBACK(&ContentWindow::refreshClicked), this);
        return button;
    }
    case Kind::status:
        statusLabel_ = leftLabel(row.value);
        return statusLabel_;
    case Kind::picker: {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget* title = leftLabel(row.label);
        picker_ = gtk_combo_box_text_new();
        gtk_label_set_mnemonic_widget(GTK_LABEL(title), picker_); // names the picker for assistive tools
        g_signal_connect(picker_, "changed", G_CALLBACK(&ContentWindow::pickerChanged), this);
        gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(box), picker_, TRUE, TRUE, 0);
        return box;
    }
    case Kind::text: {
        GtkWidget* text = leftLabel(row.value);
        gtk_style_context_add_class(gtk_widget_get_style_context(text), "dim-label");
        return text;
    }
    case Kind::slider: {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        GtkWidget* title = leftLabel(row.label);
        GtkWidget* slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0.0, 100.0, 1.0);
        gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(title), slider);
        atk_object_set_name(gtk_widget_get_accessible(slider), row.label.c_str());
        g_object_set_data(G_OBJECT(slider), "voxtane-slider", GINT_TO_POINTER(row.slider));
        g_signal_connect(slider, "value-changed", G_CALLBACK(&ContentWindow::sliderMoved), this);
        sliders_.at(row.slider) = slider;
        gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), slider, FALSE, FALSE, 0);
        return box;
    }
    }
    return gtk_label_new("");
}

void ContentWindow::refresh() {
    updating_ = true;
    gtk_label_set_text(GTK_LABEL(statusLabel_), view_.status().c_str());

    std::vector<std::string> identifiers;
    for (const InstalledVoice& voice : view_.fallbackVoices())
        identifiers.push_back(voice.identifier);
    if (identifiers != listedIdentifiers_) {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(picker_));
        for (const InstalledVoice& voice : view_.fallbackVoices())
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(picker_), voice.identifier.c_str(),
                                      view_.voiceName(voice).c_str());
        listedIdentifiers_ = std::move(identifiers);
    }
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(picker_), view_.fallbackVoiceIdentifier().c_str());
    gtk_widget_set_sensitive(picker_, view_.pickerEnabled());

    for (std::size_t i = 0; i < sliders_.size(); ++i) {
        gtk_range_set_value(GTK_RANGE(sliders_[i]), view_.sliderValue(static_cast<int>(i)));
        atk_object_set_description(gtk_widget_get_accessible(sliders_[i]),
                                   view_.sliderAccessibilityValue(static_cast<int>(i)).c_str());
    }
    updating_ = false;
}

void ContentWindow::refreshClicked(GtkButton*, gpointer self) {
    static_cast<ContentWindow*>(self)->view_.refreshVoices(true);
}

void ContentWindow::pickerChanged(GtkComboBox* picker, gpointer self) {
    auto* window = static_cast<ContentWindow*>(self);
    if (window->updating_)
        return;
    const gchar* identifier = gtk_combo_box_get_active_id(picker);
    window->view_.setFallbackVoiceIdentifier(identifier ? identifier : "");
}

void ContentWindow::sliderMoved(GtkRange* range, gpointer self) {
    auto* window = static_cast<ContentWindow*>(self);
    if (window->updating_)
        return;
    int slider = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(range), "voxtane-slider"));
    window->view_.setSliderValue(slider, gtk_range_get_value(range));
}

// Each time the form comes into view the voices are refreshed, after the window is drawn.
void ContentWindow::mapped(GtkWidget*, gpointer self) {
    g_idle_add(
        [](gpointer window) -> gboolean {
            static_cast<ContentWindow*>(window)->view_.appear();
            return G_SOURCE_REMOVE;
        },
        self);
}

} // namespace voxtane
