#pragma once

// The application context that start-up hands to the window shell: every
// compiled-in record, built in one step before the event loop starts.

#include "config/assets.hpp"
#include "config/grants.hpp"
#include "config/package_identity.hpp"
#include "config/plugin_settings.hpp"
#include "config/shell_config.hpp"
#include "error.hpp"

#include <build_settings.hpp>

#include <cstdio>
#include <optional>
#include <string_view>

namespace korvane::config {

// The process's exit status when the application cannot be built.
inline constexpr int start_failure_exit_status = 101;

struct AppContext {
    ShellConfig config;
    PluginSettings plugins;
    PackageIdentity package;
    ResolvedGrants grants;  // the page permission data: nothing granted
    PermissionCatalog permission_catalog;
    AssetTable assets;  // the local content, compressed

    std::optional<nlohmann::json> plugin_settings(std::string_view name) const { return plugins.plugin_settings(name); }
};

// Builds, in order: identity, local content, plugin settings, the package
// identity with the version parsed, then the page permission data and the
// local content table. Fails only when the version text is not a semantic
// version. Reads nothing from outside the executable.
Result<AppContext> build_app_context(std::string_view version_text = build::version);

// Writes "Korvane failed to start: <description>" as one line to `err` and
// returns the exit status for it (101).
int report_start_failure(const Error& error, std::FILE* err);

}  // namespace korvane::config
