#include "VoxtaneIOS/gtk/ContentWindow.h"

#include <algorithm>
#include <cmath>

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

// The first toggle button among a widget's internal children, at any depth.
GtkWidget* innerToggleButton(GtkWidget* widget) {
    if (GTK_IS_TOGGLE_BUTTON(widget))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer result) {
                auto& button = *static_cast<GtkWidget**>(result);
                if (!button)
                    button = innerToggleButton(child);
            },
            &found);
    return found;
}

} // namespace

ContentWindow::ContentWindow(ContentView& view, GtkAnnouncer& announcer) : view_(view) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), view_.navigationTitle().c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 480, 720);
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);

    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(form, 16);
    gtk_widget_set_margin_end(form, 16);
    gtk_widget_set_margin_bottom(form, 16);
    // Plain boxes, not list boxes: a list box keeps Tab among its rows, and its rows are no
    // controls. The focus goes from control to control in the order of the form.
    for (const ContentView::Section& section : view_.body()) {
        gtk_box_pack_start(GTK_BOX(form), sectionHeader(section.header), FALSE, FALSE, 0);
        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        for (std::size_t i = 0; i < section.rows.size(); ++i) {
            if (i > 0)
                gtk_box_pack_start(GTK_BOX(rows), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(rows), padded(makeRow(section.rows[i])), FALSE, FALSE, 0);
        }
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_container_add(GTK_CONTAINER(frame), rows);
        gtk_box_pack_start(GTK_BOX(form), frame, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(form), announcer.widget(), FALSE, FALSE, 0);

    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller_), form);
    // The control that gets the focus is scrolled into view.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(form),
                                        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)));
    gtk_container_add(GTK_CONTAINER(window_), scroller_);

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
        g_signal_connect(picker_, "move-active", G_CALLBACK(&ContentWindow::keepVoice), nullptr);
        g_signal_connect(picker_, "scroll-event", G_CALLBACK(&ContentWindow::wheelScrollsForm), this);
        pickerTitle_ = row.label;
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
        GtkWidget* heading = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget* title = leftLabel(row.label);
        // The value in words, as the screen reader says it, beside the title.
        GtkWidget* value = gtk_label_new("");
        gtk_style_context_add_class(gtk_widget_get_style_context(value), "dim-label");
        gtk_box_pack_start(GTK_BOX(heading), title, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(heading), value, FALSE, FALSE, 0);
        GtkWidget* slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0.0, 100.0, 1.0);
        gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(title), slider);
        atk_object_set_name(gtk_widget_get_accessible(slider), row.label.c_str());
        g_object_set_data(G_OBJECT(slider), "voxtane-slider", GINT_TO_POINTER(row.slider));
        g_signal_connect(slider, "value-changed", G_CALLBACK(&ContentWindow::sliderMoved), this);
        g_signal_connect(slider, "scroll-event", G_CALLBACK(&ContentWindow::wheelScrollsForm), this);
        sliders_.at(row.slider) = slider;
        sliderValues_.at(row.slider) = value;
        gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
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
    describePickerButton();

    for (std::size_t i = 0; i < sliders_.size(); ++i) {
        const std::string value = view_.sliderAccessibilityValue(static_cast<int>(i));
        gtk_range_set_value(GTK_RANGE(sliders_[i]), view_.sliderValue(static_cast<int>(i)));
        gtk_label_set_text(GTK_LABEL(sliderValues_[i]), value.c_str());
        atk_object_set_description(gtk_widget_get_accessible(sliders_[i]), value.c_str());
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

// The picker's keyboard focus is on a button inside it, which the accessibility bridge shows as a
// nameless toggle button apart from the picker; so the button tells the screen reader what it is:
// a combo box with the picker's title, and the voice it shows as its description.
void ContentWindow::describePickerButton() {
    GtkWidget* button = innerToggleButton(picker_);
    if (!button)
        return;
    AtkObject* accessible = gtk_widget_get_accessible(button);
    atk_object_set_role(accessible, ATK_ROLE_COMBO_BOX);
    atk_object_set_name(accessible, pickerTitle_.c_str());
    const gchar* shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(picker_));
    atk_object_set_description(accessible, shown ? shown : "");
    g_free(const_cast<gchar*>(shown));
}

// The keys that would step through the voices of a closed picker do nothing: every step would be
// stored as the user's choice. The list opens with Space, Return or Alt+Down.
void ContentWindow::keepVoice(GtkComboBox* picker, GtkScrollType, gpointer) {
    g_signal_stop_emission_by_name(picker, "move-active");
}

// A wheel turned over a slider or the picker scrolls the form, as over any other part of it,
// instead of changing (and storing) the setting under the pointer.
gboolean ContentWindow::wheelScrollsForm(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* window = static_cast<ContentWindow*>(self);
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(window->scroller_));
    const double page = gtk_adjustment_get_page_size(adjustment);
    const double step = std::pow(page, 2.0 / 3.0); // the scrolled window's own wheel step
    double dx = 0, dy = 0;
    if (!gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy))
        dy = event->direction == GDK_SCROLL_UP ? -1.0 : event->direction == GDK_SCROLL_DOWN ? 1.0 : 0.0;
    const double lower = gtk_adjustment_get_lower(adjustment);
    const double top = std::max(lower, gtk_adjustment_get_upper(adjustment) - page);
    gtk_adjustment_set_value(adjustment, std::clamp(gtk_adjustment_get_value(adjustment) + dy * step, lower, top));
    return TRUE;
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
