#pragma once

// The compiled-in configuration record: identity, local content, windows,
// security and packaging. Built once at start-up and only read afterwards;
// nothing in it comes from outside the executable.

#include "config/window_icon.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A window created from configuration. The list stays empty: the main window
// is made by start-up code.
struct DeclaredWindow {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
};

struct WindowDeclarations {
    std::vector<DeclaredWindow> declared_windows;
};

enum class FreezePrototype { no, yes };

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> development_content_security_policy;
    std::vector<std::pair<std::string, std::string>> extra_response_headers;
    FreezePrototype freeze_prototype = FreezePrototype::no;
    std::vector<std::string> capabilities;  // no page permission is granted
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    int x = 0;
    int y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct DiskImageLayout {
    Size window;
    Position application_icon;
    Position applications_link;
};

// Read when the bundle and disk image are produced, not at run time.
struct PackagingSettings {
    std::vector<std::string> icons;  // relative to the project, in bundle order
    std::string minimum_macos_version;
    DiskImageLayout disk_image;
    std::optional<std::string> category;
    std::optional<std::string> publisher;
    std::optional<std::string> home_page;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::optional<std::string> licence;
};

struct ShellConfig {
    Identity identity;
    LocalContent local_content;
    WindowDeclarations windows;
    SecuritySettings security;
    PackagingSettings packaging;
    WindowIcon default_window_icon;
};

// Each group on its own, in the order start-up builds them.
Identity make_identity(std::string_view version_text);
LocalContent make_local_content();
WindowDeclarations make_window_declarations();
SecuritySettings make_security_settings();
PackagingSettings make_packaging_settings();

ShellConfig make_shell_config(std::string_view version_text);

}  // namespace korvane::config
