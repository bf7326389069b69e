#pragma once

// The main window: the application's one window, found by its label.

#include "config/main_window_label.hpp"
#include "platform/platform.hpp"
#include "shell/bridge.hpp"
#include "shell/navigation.hpp"
#include "shell/system_opener.hpp"
#include "url/url.hpp"

#include <memory>
#include <string_view>

namespace korvane::shell {

using config::main_window_label;

inline constexpr const char* main_window_title = "Korvane";
inline constexpr int main_window_width = 1440;
inline constexpr int main_window_height = 900;
inline constexpr int main_window_min_width = 800;
inline constexpr int main_window_min_height = 560;

// The main window's settings: `first_page` as content, the page object for
// `version` and the page bridge at document start, the navigation rule (told
// apart for server redirects) and the new-window rule, the bridge's channel
// answered by `bridge`, the window icon, and the studio's sign-in callback
// kept out of the web view's caches.
platform::WindowSettings main_window_settings(url::Url first_page, std::string_view version, NavigationScope scope,
                                              std::shared_ptr<SystemOpener> opener, BridgeContext bridge = {});

// The page object script followed by the bridge script: one document-start
// script of the top frame. The page object comes first and stands alone.
std::string main_window_script(std::string_view version);

// The bridge's channel: each message is decided by handle_bridge_message and
// answered with its JSON text, or refused with its one-line text.
platform::MessageChannel bridge_message_channel(BridgeContext context);

// The window icon: the installed theme icon named after the application
// identifier, else the compiled-in default image.
platform::WindowIcon main_window_icon();

// The studio's sign-in callback address (its origin, the callback path): its
// answer holds the token and is never kept in a cache.
bool is_sign_in_callback(const url::Url& target, const url::Url& studio);

}  // namespace korvane::shell
