#include "platform/gtk/webkit/script_dialog.hpp"

#include "platform/gtk/content_focus.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <string>

namespace korvane::platform::gtk {
namespace {

// GTK lays a dialog's text out on the main thread, in time that grows
// faster than the text: a page's message of a hundred thousand characters
// would hold the whole application. Past this many characters it is cut,
// and an ellipsis shows where.
constexpr int shown_message_characters = 1000;

std::string shown_message(const char* message)
{
    if (!message) return "";
    const char* end = message;
    for (int i = 0; i < shown_message_characters && *end; ++i) end = g_utf8_next_char(end);
    if (!*end) return message;
    return std::string(message, end) + "\u2026";
}

struct Pending {
    WebKitScriptDialog* dialog;    // referenced
    GtkEntry* entry;               // prompt only, owned by the GTK dialog
    std::function<void()> stayed;  // leave-page question only
    std::function<void()> ended;
};

void on_response(GtkDialog* shown, int response, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
        if (!accepted && pending->stayed) pending->stayed();
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancel leaves the text unset, so prompt() returns null.
        if (accepted && pending->entry)
            webkit_script_dialog_prompt_set_text(pending->dialog, gtk_editable_get_text(GTK_EDITABLE(pending->entry)));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    focus_parent_content(GTK_WINDOW(shown));
    gtk_window_destroy(GTK_WINDOW(shown));
}

// However the dialog goes (answered, or destroyed with its window), the page
// gets its answer (unanswered: cancel) and our reference is dropped.
void on_destroy(GtkWidget* /*shown*/, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    if (pending->ended) pending->ended();
    delete pending;
}

}  // namespace

void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const std::array<std::string, 4>& leave_question,
                        std::function<void()> stayed, std::function<void()> ended)
{
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // A leave-page question is ours, as in a browser; the page's own text
    // is not shown.
    const std::string message = leaving ? leave_question[0] : shown_message(webkit_script_dialog_get_message(dialog));
    const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;

    GtkWidget* widget = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (leaving && !leave_question[1].empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", leave_question[1].c_str());
    // The page's text is shown as it is, never read as markup.
    if (const char* title = gtk_window_get_title(parent)) gtk_window_set_title(GTK_WINDOW(widget), title);
    // The application's key equivalents (quit, close) work from the dialog
    // too: a page that shows one dialog after another cannot keep the user in.
    if (GtkApplication* application = gtk_window_get_application(parent))
        gtk_window_set_application(GTK_WINDOW(widget), application);
    // Staying keeps everything as it is: it is the default.
    const int default_response = leaving ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
    if (leaving) {
        gtk_dialog_add_button(GTK_DIALOG(widget), leave_question[3].c_str(), GTK_RESPONSE_OK);
        gtk_dialog_add_button(GTK_DIALOG(widget), leave_question[2].c_str(), GTK_RESPONSE_CANCEL);
    } else {
        if (question) gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(widget), default_response);

    auto* pending =
        new Pending{webkit_script_dialog_ref(dialog), nullptr, leaving ? std::move(stayed) : nullptr, std::move(ended)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
        gtk_editable_set_text(GTK_EDITABLE(entry), initial ? initial : "");
        // Return in the field answers OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        gtk_box_append(GTK_BOX(area), entry);
        pending->entry = GTK_ENTRY(entry);
    }
    // Escape and the window manager's close arrive as a negative response:
    // cancel.
    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_window_present(GTK_WINDOW(widget));
    if (pending->entry)
        gtk_widget_grab_focus(GTK_WIDGET(pending->entry));
    else if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), default_response))
        gtk_widget_grab_focus(button);
}

}  // namespace korvane::platform::gtk
