/*
 * Gathers the compiled-in settings records into one context, and turns a failure to do so into a
 * one-line report plus an exit status.
 */
#include "config/app_context.hpp"

#include "config/messages.hpp"

#include <fmt/format.h>

namespace korvane::config {

Result<AppContext> build_app_context(std::string_view version_text)
{
    // Receives the version text before it has been parsed; the check comes with the package
    // identity below.
    ShellConfig config = make_shell_config(version_text);
    PluginSettings plugins = make_plugin_settings();
    KORVANE_TRY_ASSIGN(package, make_package_identity(version_text));
    return AppContext{
        .config = std::move(config),
        .plugins = std::move(plugins),
        .package = std::move(*package),
        .grants = make_resolved_grants(),
        .permission_catalog = make_permission_catalog(),
        .assets = make_asset_table(),
    };
}

int report_start_failure(const Error& error, std::FILE* err)
{
    // One line, whatever the description holds.
    std::string description = error.description;
    for (char& c : description) {
        // Replaced one for one, so "\r\n" becomes two spaces.
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    fmt::print(err, "{}{}\n", messages::start_failure_prefix, description);
    std::fflush(err);
    return start_failure_exit_status;
}

}  // namespace korvane::config
