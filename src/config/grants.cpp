/*
 * Decides whether a page may run a command by matching the request against allow and deny grants.
 * A command passes when some allow grant fits and no deny grant does; a grant fits when its
 * content kind, window label, web view label and, for remote pages, origin match. The
 * application's own grants are empty, so with them the answer is always no.
 */
#include "config/grants.hpp"

#include "config/plugin_settings.hpp"

#include <algorithm>

namespace korvane::config {
namespace {

bool matches_any(const std::vector<std::string>& patterns, std::string_view value)
{
    // An empty list matches nothing. "*" counts only as the whole pattern: "main*" is compared
    // literally.
    return std::ranges::any_of(patterns, [&](const std::string& p) { return p == "*" || p == value; });
}

bool any_grant_matches(const CommandGrants& grants, std::string_view full_command, const GrantRequest& request)
{
    const auto found = grants.find(full_command);
    return found != grants.end() &&
           std::ranges::any_of(found->second, [&](const CommandGrant& g) { return grant_matches(g, request); });
}

}  // namespace

ResolvedGrants make_resolved_grants()
{
    return ResolvedGrants{};
}

bool grant_matches(const CommandGrant& grant, const GrantRequest& request)
{
    if (grant.origin != request.content) return false;
    // Local grants skip the origin list, so it may stay empty for them.
    if (grant.origin == GrantOrigin::remote && !matches_any(grant.remote_origins, request.origin)) return false;
    return matches_any(grant.window_labels, request.window_label) &&
           matches_any(grant.web_view_labels, request.web_view_label);
}

bool is_command_allowed(const ResolvedGrants& grants, std::string_view full_command, const GrantRequest& request)
{
    return any_grant_matches(grants.allowed_commands, full_command, request) &&
           !any_grant_matches(grants.denied_commands, full_command, request);
}

PermissionCatalog make_permission_catalog()
{
    return PermissionCatalog{
        .facilities = {std::string(core_facilities::bridge), std::string(core_facilities::event),
                       std::string(facility_names::deep_link), std::string(facility_names::dialog),
                       std::string(facility_names::updater)},
        .application = ApplicationEntry::absent,
    };
}

}  // namespace korvane::config
