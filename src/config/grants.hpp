#pragma once

// The page permission data: which commands page scripts may have carried out
// through the page bridge. Compiled in and never changed at run time; this
// application grants nothing, so every map is empty.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

// Whether a grant applies to the local content or to remote pages.
enum class GrantOrigin { local, remote };

// One grant of a command. Label and origin patterns are matched in full, or
// "*" for any.
struct CommandGrant {
    GrantOrigin origin = GrantOrigin::remote;
    std::vector<std::string> remote_origins;  // serialized origins, such as "https://studio.korvane.app"
    std::vector<std::string> window_labels;
    std::vector<std::string> web_view_labels;
    std::optional<std::string> scope;  // a key of command_scopes
};

// Values a command may use (allow) or must not use (deny).
struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Keys of the command maps are full command names as a page sends them.
struct ResolvedGrants {
    CommandGrants allowed_commands;
    CommandGrants denied_commands;
    std::map<std::string, ScopeValues, std::less<>> command_scopes;
    std::map<std::string, ScopeValues, std::less<>> global_scopes;
};

// The application's grants: none.
ResolvedGrants make_resolved_grants();

// Who is asking: the labels of the requesting window and web view, and the
// page's serialized origin and whether it is local content.
struct GrantRequest {
    std::string_view window_label;
    std::string_view web_view_label;
    std::string_view origin;
    GrantOrigin content = GrantOrigin::remote;
};

bool grant_matches(const CommandGrant& grant, const GrantRequest& request);

// True only when an allowed grant for `full_command` matches and no denied
// grant does.
bool is_command_allowed(const ResolvedGrants& grants, std::string_view full_command, const GrantRequest& request);

// Facilities a page command can be addressed to: the window shell's own core
// facilities and the facilities registered on it (facility_names).
namespace core_facilities {
inline constexpr std::string_view bridge = "bridge";  // the page bridge itself (channel fetch)
inline constexpr std::string_view event = "event";    // listening to events the shell emits
}  // namespace core_facilities

// The catalogue of permissions that could be granted, one entry per facility.
// It decides nothing while nothing is granted, except that it has no entry
// for the application's own commands.
enum class ApplicationEntry { absent, present };

struct PermissionCatalog {
    std::vector<std::string> facilities;
    ApplicationEntry application = ApplicationEntry::absent;
};

PermissionCatalog make_permission_catalog();

}  // namespace korvane::config
