/*
 * Assembles the settings that describe the main window: its page, scripts, sizes, navigation
 * rules, bridge channel and icon. main_window_settings puts the whole together, and the other
 * functions each supply one piece or test. The rules and the channel handler are callbacks that
 * run after it has returned, so the lambdas here capture by value.
 */
#include "shell/main_window.hpp"

#include "config/shell_config.hpp"
#include "links/sign_in_link.hpp"
#include "config/window_icon.hpp"
#include "shell/messages.hpp"
#include "shell/page_object.hpp"

namespace korvane::shell {

// The newline keeps the bridge script from running on from the last line of the page object
// script, which would swallow its start if that line were a comment.
std::string main_window_script(std::string_view version)
{
    return page_object_script(version) + "\n" + std::string(bridge_script);
}

platform::MessageChannel bridge_message_channel(BridgeContext context)
{
    return platform::MessageChannel{
        .name = std::string(bridge_channel),
        .handler =
            [context = std::move(context)](platform::PageMessage message, platform::PageReply reply) {
                // Each message is decided before the handler returns and is settled once, by
                // either resolve or reject.
                auto answer = handle_bridge_message(message.body, message.page_url, context);
                if (answer)
                    reply.resolve(std::move(*answer));
                else
                    reply.reject(std::move(answer.error().description));
            },
        // Nothing that large is a request of ours.
        .oversize_error = std::string(messages::invalid_request),
    };
}

platform::WindowIcon main_window_icon()
{
    const auto image = config::default_window_icon();
    return platform::WindowIcon{
        .name = std::string(config::app_identifier),
        .image = platform::IconImage{.width = static_cast<int>(config::WindowIcon::width),
                                     .height = static_cast<int>(config::WindowIcon::height),
                                     .rgba = {image.rgba.begin(), image.rgba.end()}},
    };
}

// Only origin and path are compared, so a query or fragment on the target makes no difference.
bool is_sign_in_callback(const url::Url& target, const url::Url& studio)
{
    return target.origin() == studio.origin() && target.pathname() == links::callback_path;
}

platform::WindowSettings main_window_settings(url::Url first_page, std::string_view version, NavigationScope scope,
                                              std::shared_ptr<SystemOpener> opener, BridgeContext bridge)
{
    platform::WindowSettings settings;
    settings.label = std::string(main_window_label);
    settings.title = main_window_title;
    settings.content = std::move(first_page);
    settings.document_start_script = main_window_script(version);
    settings.width = main_window_width;
    settings.height = main_window_height;
    settings.min_width = main_window_min_width;
    settings.min_height = main_window_min_height;
    settings.uncached = [studio = scope.studio](const url::Url& target) { return is_sign_in_callback(target, studio); };
    // Adapts the two-argument arrival rule to the one-argument setting by fixing the arrival as a
    // server redirect.
    settings.redirect_rule = [rule = arrival_navigation_rule(scope, opener)](const url::Url& target) {
        return rule(target, Arrival::server_redirect);
    };
    // The last use of `scope`, hence the move; the two callbacks above need it intact, so this
    // line must stay below them. The same holds for `opener` on the next line.
    settings.navigation_rule = navigation_rule(std::move(scope), opener);
    settings.new_window_rule = new_window_rule(std::move(opener));
    settings.message_channels.push_back(bridge_message_channel(std::move(bridge)));
    settings.icon = main_window_icon();
    return settings;
}

}  // namespace korvane::shell
