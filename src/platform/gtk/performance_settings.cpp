#include "platform/gtk/performance_settings.hpp"

namespace korvane::platform::gtk {

// Nothing is tuned yet: the layer runs with GTK's and WebKit's defaults.

void apply_process_performance_settings() {}

void apply_web_view_performance_settings(WebKitSettings* /*settings*/) {}

std::vector<std::pair<std::string, std::string>> performance_settings_in_use()
{
    return {{"renderer", "GTK default"}, {"web view", "WebKit defaults"}};
}

} // namespace korvane::platform::gtk
