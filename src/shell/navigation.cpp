#include "shell/navigation.hpp"

#include <variant>

namespace korvane::shell {
namespace {

bool is_web_scheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

bool stays_inside_always(const std::string& scheme)
{
    return scheme == "about" || scheme == "blob" || scheme == "data" || scheme == app_scheme;
}

// The host compared as text, in full: no sub-domain or suffix matching.
bool is_checkout_host(const url::Url& target, const std::string& checkout_host)
{
    const auto& host = target.host_component();
    return host.has_value() && url::serialize_host(*host) == checkout_host;
}

}  // namespace

bool allow_navigation(const url::Url& target, const NavigationScope& scope, SystemOpener& opener)
{
    return allow_navigation(target, Arrival::request, scope, opener);
}

bool allow_navigation(const url::Url& target, Arrival arrival, const NavigationScope& scope, SystemOpener& opener)
{
    const std::string& scheme = target.scheme();
    // A server may redirect only to a web address: a studio response that
    // redirects to a script, a document made of data or a local file never
    // reaches the window.
    if (arrival == Arrival::server_redirect && !is_web_scheme(scheme)) return false;
    if (stays_inside_always(scheme)) return true;
    if (!is_web_scheme(scheme)) return false;
    if (target.origin() == scope.studio.origin()) return true;
    if (is_checkout_host(target, scope.checkout_host)) return true;
    open_in_browser(target, opener);
    return false;
}

void refuse_new_window(const url::Url& target, platform::UserGesture gesture, BrowserOpenLimit& limit,
                       SystemOpener& opener)
{
    if (is_web_scheme(target.scheme()) && limit.allow(gesture)) open_in_browser(target, opener);
}

platform::NavigationRule navigation_rule(NavigationScope scope, std::shared_ptr<SystemOpener> opener)
{
    return [scope = std::move(scope), opener = std::move(opener)](const url::Url& target) {
        return allow_navigation(target, scope, *opener);
    };
}

ArrivalNavigationRule arrival_navigation_rule(NavigationScope scope, std::shared_ptr<SystemOpener> opener)
{
    return [scope = std::move(scope), opener = std::move(opener)](const url::Url& target, Arrival arrival) {
        return allow_navigation(target, arrival, scope, *opener);
    };
}

platform::NewWindowRule new_window_rule(std::shared_ptr<SystemOpener> opener,
                                        std::function<BrowserOpenLimit::Clock::time_point()> now)
{
    // Main thread only, like every call of the rule: the limit needs no lock.
    return [opener = std::move(opener), limit = std::make_shared<BrowserOpenLimit>(std::move(now))](
               const url::Url& target, platform::UserGesture gesture) {
        refuse_new_window(target, gesture, *limit, *opener);
    };
}

}  // namespace korvane::shell
