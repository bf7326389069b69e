#pragma once

// Native message dialogs: a title, a message and one or more buttons; the
// answer says whether the first button was chosen.

#include "error.hpp"
#include "platform/messages.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

enum class DialogKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::info;
    std::vector<std::string> buttons;   // labels, left to right in reading order; at least one
    std::size_t default_button = 0;     // focused, and chosen by Return
    std::optional<std::string> parent;  // label of the window the dialog is modal to
};

// The application's About dialog: its name and version text.
struct AboutDialog {
    std::string name;
    std::string version;
    std::optional<std::string> parent;  // label of the window the dialog is modal to
};

inline constexpr const char* about_without_name_error = "an about dialog needs the application's name";

// Main thread. True exactly when the first button was chosen; closing the
// dialog (Escape, the window manager's close) counts as the last button, so
// a one-button dialog answers true however it is dismissed.
using DialogAnswer = std::function<void(bool accepted)>;

// What the backend reports: the index of the chosen button, or nothing when
// the dialog was closed without a button.
bool dialog_accepted(const MessageDialog& dialog, std::optional<std::size_t> chosen);

// The dialog's own rules (the parent is checked by App).
Result<void> check_message_dialog(const MessageDialog& dialog);

}  // namespace korvane::platform
