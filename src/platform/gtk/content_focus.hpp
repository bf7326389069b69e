#pragma once

// Which widget of a window takes the keyboard: the page's. It gets the focus
// when the window is made and again whenever a dialog of ours over the window
// closes, so that a page that focuses a field gets the user's typing without
// a click. Shared by the GTK layer and the WebKit module (the page's own
// dialogs), which know the window only as a GtkWindow.

#include <gtk/gtk.h>

namespace korvane::platform::gtk {

inline constexpr const char* content_widget_key = "korvane-content-widget";

// `content` is a descendant of `window` that lives as long as it.
inline void set_content_widget(GtkWindow* window, GtkWidget* content)
{
    g_object_set_data(G_OBJECT(window), content_widget_key, content);
    gtk_widget_grab_focus(content);
}

// For a dialog about to close: its parent's page takes the keyboard back.
inline void focus_parent_content(GtkWindow* dialog)
{
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    if (!parent) return;
    if (auto* content = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(parent), content_widget_key)))
        gtk_widget_grab_focus(content);
}

}  // namespace korvane::platform::gtk
