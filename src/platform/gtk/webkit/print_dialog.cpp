/*
 * Collects the user's print choices in a GTK dialog and passes them to a WebKit print operation.
 * The dialog opens with the operation's current settings, and both of its signals share one
 * heap-allocated Pending. An OK response copies the choices back and starts printing; any other
 * response prints nothing. Both paths then destroy the dialog, and that destruction frees the
 * Pending.
 */
#include "platform/gtk/webkit/print_dialog.hpp"

#include "platform/gtk/content_focus.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <gtk/gtkunixprint.h>

namespace korvane::platform::gtk {
namespace {

struct Pending {
    GObjectPtr<WebKitPrintOperation> operation;
};

void on_response(GtkDialog* shown, int response, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    if (response == GTK_RESPONSE_OK) {
        auto* dialog = GTK_PRINT_UNIX_DIALOG(shown);
        GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(dialog));
        // With no printer selected, the settings keep whatever printer entry the dialog gave them.
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
            gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(pending->operation.get(), settings.get());
        if (GtkPageSetup* page_setup = gtk_print_unix_dialog_get_page_setup(dialog))
            webkit_print_operation_set_page_setup(pending->operation.get(), page_setup);
        // Settings and page setup must be in place by now, since this call prints with them and
        // asks nothing more.
        webkit_print_operation_print(pending->operation.get());
    }
    // As after our other dialogs, the page takes the keyboard back.
    focus_parent_content(GTK_WINDOW(shown));
    // This runs on_destroy, so `pending` is dangling afterwards and must not be used.
    gtk_window_destroy(GTK_WINDOW(shown));
}

// The one place that frees the Pending, so it also covers a dialog destroyed with its parent
// without any response.
void on_destroy(GtkWidget* /*shown*/, gpointer data)
{
    delete static_cast<Pending*>(data);
}

}  // namespace

void show_print_dialog(GtkWindow* parent, WebKitPrintOperation* operation)
{
    GtkWidget* widget = gtk_print_unix_dialog_new(nullptr, parent);
    auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    // The application's key equivalents (Quit) work from the dialog too.
    if (GtkApplication* application = gtk_window_get_application(parent))
        gtk_window_set_application(GTK_WINDOW(widget), application);
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    // Declares what the application's side can do itself; without a flag, the dialog offers that
    // option only where the printing system handles it.
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_GENERATE_PS |
                                                  GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                  GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE));
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
        gtk_print_unix_dialog_set_settings(dialog, settings);
    if (GtkPageSetup* page_setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(dialog, page_setup);

    auto* pending = new Pending{ref_object(operation)};
    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace korvane::platform::gtk
