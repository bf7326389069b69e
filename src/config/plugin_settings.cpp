/*
 * Holds JSON settings by plugin name, builds the compiled-in entries for two plugins and words the
 * error for an entry of the wrong shape.
 */
#include "config/plugin_settings.hpp"

#include "config/messages.hpp"

#include <build_settings.hpp>

#include <fmt/format.h>

namespace korvane::config {

PluginSettings::PluginSettings(std::map<std::string, nlohmann::json, std::less<>> entries)
    : m_entries(std::move(entries))
{}

std::optional<nlohmann::json> PluginSettings::plugin_settings(std::string_view name) const
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    // Returns a copy, so a caller's changes do not reach the stored entry.
    return found->second;
}

PluginSettings make_plugin_settings()
{
    // Only what is listed: the updater's switches for plain HTTP, invalid
    // certificates and invalid host names stay absent, hence off.
    nlohmann::json deep_link = {
        {"desktop", {{"schemes", nlohmann::json::array({std::string(url_scheme)})}}},
    };
    // json::array spells out the one-element list as an array instead of leaving that to the
    // reading of nested braces.
    nlohmann::json updater = {
        {"endpoints", nlohmann::json::array({std::string(build::update_endpoint)})},
        {"pubkey", std::string(build::update_public_key)},
        {"windows", {{"installMode", "passive"}}},
    };
    std::map<std::string, nlohmann::json, std::less<>> entries;
    entries.emplace(facility_names::deep_link, std::move(deep_link));
    entries.emplace(facility_names::updater, std::move(updater));
    return PluginSettings(std::move(entries));
}

Error plugin_settings_error(std::string_view plugin_name, std::string_view reason)
{
    // For "updater" and "no endpoints" the text is "plugins.updater: no endpoints".
    return Error{fmt::format("{}{}: {}", messages::plugin_settings_key_prefix, plugin_name, reason)};
}

}  // namespace korvane::config
