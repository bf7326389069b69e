#pragma once

// The navigation policy of the main window: which addresses load inside it,
// and what becomes of new-window requests. Every web address that may not
// load inside goes to the system opener.

#include "config/assets.hpp"
#include "platform/platform.hpp"
#include "shell/browser_open_limit.hpp"
#include "shell/system_opener.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <string>

namespace korvane::shell {

// The scheme under which the window shell serves the application's own
// embedded files (the app origin). Its addresses always stay inside.
inline constexpr std::string_view app_scheme = config::local_content_scheme;

// How a navigation request reached the rule. A server redirect is decided as
// fetch decides redirects: only to an http(s) address; "about", "blob",
// "data", the app scheme, "javascript", "file" and every other scheme are
// refused there, and nothing is opened for them.
enum class Arrival { request, server_redirect };

// What the rule holds: its own copy of the studio address, and the exact
// host name of the payment provider's checkout pages.
struct NavigationScope {
    url::Url studio;
    std::string checkout_host;
};

// True lets `target` load inside the window. A refused http(s) address is
// handed to `opener`; a refused address of any other scheme is dropped. False
// means: cancel this navigation and keep the window on the document it shows
// (for a redirect, the whole load ends without committing anything, not even
// an error page).
bool allow_navigation(const url::Url& target, const NavigationScope& scope, SystemOpener& opener);
bool allow_navigation(const url::Url& target, Arrival arrival, const NavigationScope& scope, SystemOpener& opener);

// A new-window request: an http(s) address goes to `opener` when `limit`
// allows it (see browser_open_limit.hpp); no window is ever created.
void refuse_new_window(const url::Url& target, platform::UserGesture gesture, BrowserOpenLimit& limit,
                       SystemOpener& opener);

// The two rules as the window shell takes them, each holding its own copies.
platform::NavigationRule navigation_rule(NavigationScope scope, std::shared_ptr<SystemOpener> opener);
// The navigation rule told how the request arrived, for a window shell that
// reports server redirects.
using ArrivalNavigationRule = std::function<bool(const url::Url& target, Arrival arrival)>;
ArrivalNavigationRule arrival_navigation_rule(NavigationScope scope, std::shared_ptr<SystemOpener> opener);
// The new-window rule holds its own limit, with the clock given.
platform::NewWindowRule
new_window_rule(std::shared_ptr<SystemOpener> opener,
                std::function<BrowserOpenLimit::Clock::time_point()> now = BrowserOpenLimit::Clock::now);

}  // namespace korvane::shell
