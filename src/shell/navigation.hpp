#pragma once

// The navigation policy of the main window: which addresses load inside it,
// and what becomes of new-window requests. Every web address that may not
// load inside goes to the system opener.

#include "platform/shell.hpp"
#include "shell/system_opener.hpp"
#include "url/url.hpp"

#include <memory>
#include <string>

namespace korvane::shell {

// The scheme under which the window shell serves the application's own
// embedded files (the app origin). Its addresses always stay inside.
inline constexpr const char* app_scheme = "korvane-app";

// What the rule holds: its own copy of the studio address, and the exact
// host name of the payment provider's checkout pages.
struct NavigationScope {
    url::Url studio;
    std::string checkout_host;
};

// True lets `target` load inside the window. A refused http(s) address is
// handed to `opener`; a refused address of any other scheme is dropped.
bool allow_navigation(const url::Url& target, const NavigationScope& scope, SystemOpener& opener);

// A new-window request: an http(s) address goes to `opener`; no window is
// ever created.
void refuse_new_window(const url::Url& target, SystemOpener& opener);

// The two rules as the window shell takes them, each holding its own copies.
platform::NavigationRule navigation_rule(NavigationScope scope, std::shared_ptr<SystemOpener> opener);
platform::NewWindowRule new_window_rule(std::shared_ptr<SystemOpener> opener);

}  // namespace korvane::shell
