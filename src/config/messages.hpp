#pragma once

// Texts of this module that users and peers see, in one place so tests can
// compare them exactly.

#include <string_view>

namespace korvane::config::messages {

// Start-up's report when the application context cannot be built; the
// error's description follows.
inline constexpr std::string_view start_failure_prefix = "Korvane failed to start: ";

// Names a plugin's settings entry in a registration error: "plugins.<name>".
inline constexpr std::string_view plugin_settings_key_prefix = "plugins.";

}  // namespace korvane::config::messages
