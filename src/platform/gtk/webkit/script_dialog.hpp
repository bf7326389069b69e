#pragma once

// The page's alert, confirm, prompt and leave-page questions as native
// dialogs modal to the window, instead of WebKit's dialogs drawn inside the
// web view.

#include <gtk/gtk.h>
#include <array>
#include <functional>
#include <string>
#include <webkit/webkit.h>

namespace korvane::platform::gtk {

// Shows `dialog` modal to `parent` and answers it when the user does
// (Return takes the default button, Escape cancels). Holds its own reference
// on the script dialog until then.
// A leave-page question (beforeunload) shows `leave_question` (question,
// detail, stay, leave) with Stay the default; `stayed` runs when the user
// stays. `ended` runs when the dialog goes, however it goes.
void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const std::array<std::string, 4>& leave_question,
                        std::function<void()> stayed, std::function<void()> ended);

}  // namespace korvane::platform::gtk
