/*
 * Decides and answers the JSON requests that page scripts post to the host, and holds the script
 * that posts them. handle_bridge_message parses a message, splits its command name, tests the
 * grants, and only then looks for a handler. A handler has three outcomes: nothing when it does
 * not know the command, a failure, or a JSON value, and `answer` turns the last two into the
 * reply. The context is only read, so no decision here depends on an earlier message.
 */
#include "shell/bridge.hpp"

#include "config/assets.hpp"
#include "config/plugin_settings.hpp"
#include "platform/page_channel.hpp"
#include "shell/messages.hpp"
#include "text/display_line.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvane::shell {

namespace {

struct Request {
    std::string command;
    nlohmann::json args;
};

// Strict on shape: an unknown key, or a known key with a value of the wrong type, rejects the
// whole message. {"cmd":"a","x":1} and {"cmd":"a","args":[]} both fail, while {"cmd":"a"} passes
// with empty arguments.
std::optional<Request> parse_request(std::string_view message)
{
    // A page message is small; anything larger is not a request of ours.
    if (message.size() > platform::max_page_message_size) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is not an object, so the
    // next test rejects it too.
    nlohmann::json document = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    Request request;
    for (auto& [key, value] : document.items()) {
        if (key == "cmd" && value.is_string()) {
            request.command = value.get<std::string>();
        } else if (key == "args" && value.is_object()) {
            request.args = std::move(value);
        } else {
            return std::nullopt;
        }
    }
    // Covers both a missing "cmd" and an empty one.
    if (request.command.empty()) return std::nullopt;
    if (request.args.is_null()) request.args = nlohmann::json::object();
    return request;
}

Result<std::string> answer(Result<nlohmann::json> value)
{
    if (!value) return std::unexpected(value.error());
    // Compact output, with invalid UTF-8 replaced by U+FFFD; under the default error handler dump
    // would throw on such a string.
    return value->dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// The bridge's own facility: nothing is ever queued, because no command is
// carried out that could queue anything.
std::optional<Result<nlohmann::json>> bridge_facility(std::string_view command, const nlohmann::json& args)
{
    // Handlers receive the name without its facility, so the constant is cut after the separator:
    // "plugin:bridge|fetch_channel" is compared as "fetch_channel".
    if (command != channel_fetch_command.substr(channel_fetch_command.find('|') + 1)) return std::nullopt;
    const auto id = args.find("id");
    // An id of 3 is accepted; -1, 1.5, "3" or no id at all is an invalid request. The test also
    // makes the 64-bit read below exact.
    if (id == args.end() || !id->is_number_unsigned()) return fail(std::string(messages::invalid_request));
    return fail(fmt::format(messages::nothing_queued, id->get<std::uint64_t>()));
}

// A facility that offers no command to pages.
std::optional<Result<nlohmann::json>> no_page_commands(std::string_view, const nlohmann::json&)
{
    return std::nullopt;
}

}  // namespace

// The returned views point into `full_command`, which must outlive the result.
// "plugin:dialog|open" splits into "dialog" and "open"; only the first separator counts, so
// "plugin:a|b|c" gives "a" and "b|c". With no separator, as in "plugin:dialog", the command is
// empty.
CommandName split_command_name(std::string_view full_command)
{
    if (!full_command.starts_with(facility_command_prefix)) {
        return CommandName{.kind = CommandName::Kind::application, .facility = {}, .command = full_command};
    }
    const std::string_view rest = full_command.substr(facility_command_prefix.size());
    const auto separator = rest.find(facility_command_separator);
    if (separator == std::string_view::npos) {
        return CommandName{.kind = CommandName::Kind::facility, .facility = rest, .command = {}};
    }
    return CommandName{
        .kind = CommandName::Kind::facility,
        .facility = rest.substr(0, separator),
        .command = rest.substr(separator + 1),
    };
}

BridgeContext make_bridge_context(config::ResolvedGrants grants, config::PermissionCatalog catalog,
                                  std::string window_label, std::string web_view_label)
{
    std::vector<BridgeFacility> facilities;
    facilities.push_back({std::string(config::core_facilities::bridge), bridge_facility});
    // Registering these names, though they handle nothing, decides which error a granted command
    // gets: command not found, where an unregistered name gives facility not found.
    for (const std::string_view name : {config::core_facilities::event, config::facility_names::deep_link,
                                        config::facility_names::dialog, config::facility_names::updater}) {
        facilities.push_back({std::string(name), no_page_commands});
    }
    return BridgeContext{
        .grants = std::move(grants),
        .catalog = std::move(catalog),
        .facilities = std::move(facilities),
        .application_commands = {},
        .window_label = std::move(window_label),
        .web_view_label = std::move(web_view_label),
    };
}

Result<std::string> handle_bridge_message(std::string_view message, const url::Url& page, const BridgeContext& context)
{
    auto request = parse_request(message);
    if (!request) return fail(std::string(messages::invalid_request));

    // `full` and the views in `name` refer to the string inside `request`, so the request must
    // stay in place and unchanged until the reply is built.
    const std::string& full = request->command;
    const CommandName name = split_command_name(full);
    const bool local = page.scheme() == config::local_content_scheme;
    const std::string origin = page.origin().serialize();
    const config::GrantRequest asking{
        .window_label = context.window_label,
        .web_view_label = context.web_view_label,
        .origin = origin,
        .content = local ? config::GrantOrigin::local : config::GrantOrigin::remote,
    };

    if (name.kind == CommandName::Kind::facility) {
        // The exemption compares the whole name, so any other command of the bridge facility still
        // needs a grant. Testing before the lookup means that an ungranted command gets the same
        // refusal whether or not its facility exists.
        if (full != channel_fetch_command && !config::is_command_allowed(context.grants, full, asking)) {
            return fail(fmt::format(messages::not_allowed, text::line_for_display(full)));
        }
        const auto facility = std::ranges::find(context.facilities, name.facility, &BridgeFacility::name);
        if (facility == context.facilities.end())
            return fail(fmt::format(messages::facility_not_found, text::line_for_display(name.facility)));
        auto value = facility->handle(name.command, request->args);
        // An empty optional means the facility does not know the command; a failure it reports
        // itself is inside the optional and goes through `answer`.
        if (!value) return fail(fmt::format(messages::command_not_found, text::line_for_display(name.command)));
        return answer(std::move(*value));
    }

    // Local content skips the permission test for application commands while
    // the catalogue has no entry for them; everyone else goes through it.
    const bool exempt = local && context.catalog.application == config::ApplicationEntry::absent;
    if (!exempt && !config::is_command_allowed(context.grants, full, asking)) {
        return fail(fmt::format(messages::not_allowed, text::line_for_display(full)));
    }
    // make_bridge_context leaves this map empty, so with such a context even an exempt local
    // request ends in command not found.
    const auto command = context.application_commands.find(full);
    if (command == context.application_commands.end())
        return fail(fmt::format(messages::command_not_found, text::line_for_display(full)));
    // Unlike a facility handler, this one is given the full name, which is also its key in the
    // map.
    auto value = command->second(full, request->args);
    if (!value) return fail(fmt::format(messages::command_not_found, text::line_for_display(full)));
    return answer(std::move(*value));
}

// Posts through the window's page channel (window.korvaneChannels.<name>,
// defined before this script runs), whose postMessage returns a promise of
// the host's answer. The object is frozen and its property can be neither
// replaced nor deleted by the page. The page object window.korvaneDesktop is
// a separate script and is not touched here.
const std::string_view bridge_script = R"js((() => {
  "use strict";
  const channels = window.korvaneChannels;
  const channel = channels && channels.korvaneBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const settle = Promise.resolve.bind(Promise);
  const refuse = Promise.reject.bind(Promise);
  const text = (failure) =>
    failure !== null && typeof failure === "object" && typeof failure.message === "string"
      ? failure.message
      : String(failure);
  const invoke = (cmd, args) => {
    let reply;
    try {
      reply = post(stringify(args === undefined ? { cmd } : { cmd, args }));
    } catch (failure) {
      return refuse(text(failure));
    }
    return settle(reply).then((answer) => parse(answer), (failure) => refuse(text(failure)));
  };
  Object.defineProperty(window, "__korvaneBridge", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

}  // namespace korvane::shell
