#pragma once

// The compiled-in configuration record: identity, local content and the
// default window icon. Built once at start-up and only read afterwards;
// nothing in it comes from outside the executable. What only packaging reads
// (icons, the lowest macOS release) lives in packaging/packaging.cmake; the
// main window is made by start-up code, and no content policy, extra header
// or page permission exists to configure.

#include "config/window_icon.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvane::config {

inline constexpr std::string_view product_name = "Korvane";
inline constexpr std::string_view app_identifier = "com.brellic.korvane";
inline constexpr std::string_view frontend_directory = "frontend";

struct Identity {
    std::string product_name;
    std::string version;  // the text; PackageIdentity holds it parsed
    std::string identifier;
};

struct LocalContent {
    std::string frontend_directory;                     // relative to the project; compiled in
    std::optional<std::string> development_server_url;  // never set: local content is always compiled in
};

struct ShellConfig {
    Identity identity;
    LocalContent local_content;
    WindowIcon default_window_icon;
};

// Each group on its own, in the order start-up builds them.
Identity make_identity(std::string_view version_text);
LocalContent make_local_content();

ShellConfig make_shell_config(std::string_view version_text);

}  // namespace korvane::config
