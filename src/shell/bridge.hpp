#pragma once

// The page bridge: the channel from page scripts of the main window to host
// commands, and the decision of every request it carries. This application
// grants nothing, so every command is refused with its text except the
// bridge's own channel fetch. A refusal changes no state and is not logged.
//
// A request is one JSON text posted on the channel:
//     {"cmd": "<command name>", "args": {...}}
// "args" may be left out (an empty object). A command addressed to a facility
// is named "plugin:<facility>|<command>"; any other name is an application
// command. The answer is the command's JSON value as text, or a failure with
// its one-line text.

#include "config/grants.hpp"
#include "error.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

// The page message channel's name (window.korvaneChannels.<name>) and the
// page-side object that posts on it.
inline constexpr std::string_view bridge_channel = "korvaneBridge";
inline constexpr std::string_view bridge_global = "__korvaneBridge";

inline constexpr std::string_view facility_command_prefix = "plugin:";
inline constexpr char facility_command_separator = '|';

// The bridge's own command that fetches data queued on a channel; it needs
// no grant.
inline constexpr std::string_view channel_fetch_command = "plugin:bridge|fetch_channel";

// A command name as the page sent it, split.
struct CommandName {
    enum class Kind { facility, application };
    Kind kind = Kind::application;
    std::string_view facility;  // facility commands only
    std::string_view command;   // within the facility; the full name for application commands
};

CommandName split_command_name(std::string_view full_command);

// A facility's answer to a command: its value or failure, or nothing when the
// facility does not handle that command.
using CommandHandler =
    std::function<std::optional<Result<nlohmann::json>>(std::string_view command, const nlohmann::json& args)>;

struct BridgeFacility {
    std::string name;
    CommandHandler handle;
};

// What the decision reads; each channel holds its own copy.
struct BridgeContext {
    config::ResolvedGrants grants;
    config::PermissionCatalog catalog;
    std::vector<BridgeFacility> facilities;
    std::map<std::string, CommandHandler, std::less<>> application_commands;
    std::string window_label;
    std::string web_view_label;
};

// The facilities of this application: the bridge itself (its channel fetch
// answers that nothing is queued, since no command ever queues anything), the
// event facility and the registered facilities (link receiver, dialogs, update
// client), none of which offers a command to pages. No application commands.
BridgeContext make_bridge_context(config::ResolvedGrants grants, config::PermissionCatalog catalog,
                                  std::string window_label, std::string web_view_label);

// Decides and answers one message from the page at `page` (the URL of the
// requesting document; local content when its scheme is the local-content
// scheme). The error is the text the page's call fails with.
Result<std::string> handle_bridge_message(std::string_view message, const url::Url& page, const BridgeContext& context);

// The document-start script, main frame only, that defines
// window.__korvaneBridge.invoke(cmd, args) -> Promise: it posts the request on
// the channel and resolves with the parsed answer, or rejects with the
// failure's text. window.alert, window.confirm and window.prompt are left to
// the web view's own dialogs.
extern const std::string_view bridge_script;

}  // namespace korvane::shell
