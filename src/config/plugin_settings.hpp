#pragma once

// Per-plugin settings as JSON, keyed by plugin name. A plugin without an
// entry gets nothing and starts with its own defaults.

#include "error.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::config {

namespace facility_names {
inline constexpr std::string_view deep_link = "deep-link";
inline constexpr std::string_view updater = "updater";
inline constexpr std::string_view single_instance = "single-instance";
inline constexpr std::string_view dialog = "dialog";
}  // namespace facility_names

inline constexpr std::string_view url_scheme = "korvane";

class PluginSettings {
public:
    explicit PluginSettings(std::map<std::string, nlohmann::json, std::less<>> entries);

    // The JSON value stored under the plugin's name, or nothing.
    std::optional<nlohmann::json> plugin_settings(std::string_view name) const;

    const std::map<std::string, nlohmann::json, std::less<>>& entries() const { return m_entries; }

private:
    std::map<std::string, nlohmann::json, std::less<>> m_entries;
};

// The application's entries: "deep-link" and "updater", from the build-time
// settings (update endpoint, update public key).
PluginSettings make_plugin_settings();

// The error a plugin reports when its entry does not have the shape it
// expects: "plugins.<name>: <reason>".
Error plugin_settings_error(std::string_view plugin_name, std::string_view reason);

}  // namespace korvane::config
