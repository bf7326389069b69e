#pragma once

// Every setting that trades start-up time or memory against something else,
// in one place, so a benchmark can print them and they can be tuned without
// touching the rest of the layer. Each must keep the page fully working and
// WebKit's web-process sandbox on.

#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace korvane::platform::gtk {

// Process-wide choices that must be made before GTK initialises.
void apply_process_performance_settings();

// The variables apply_process_performance_settings will set because the
// user has not; call before it runs.
std::vector<std::string> process_settings_to_withhold();

// Choices on the web view's settings object. Defined in webkit/web_view.cpp,
// the part of this layer that may call WebKit.
void apply_web_view_performance_settings(WebKitSettings* settings);

// Name and value of each choice above, for a benchmark's header.
std::vector<std::pair<std::string, std::string>> performance_settings_in_use();

}  // namespace korvane::platform::gtk
