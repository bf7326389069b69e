#pragma once

// Printing the page: GTK's print dialog as a dialog of the window, modal to
// it and gone with it, with the application's key equivalents (Quit) working
// in it. WebKit's own dialog belongs to no window: it outlived the window,
// kept the process alive, and printing from it then used the web view after
// it was gone.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace korvane::platform::gtk {

// Shows the print dialog for `operation` modal to `parent`; printing starts
// when the user confirms. Holds its own reference on the operation until the
// dialog goes (answered, or destroyed with its window).
void show_print_dialog(GtkWindow* parent, WebKitPrintOperation* operation);

}  // namespace korvane::platform::gtk
