#include "platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace korvane::platform {
namespace {

Result<void> check_icon(const WindowIcon& icon)
{
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    };
    if (icon.name.empty() || icon.name.front() == '.' || !std::ranges::all_of(icon.name, allowed))
        return fail(std::string(messages::icon_name_error) + icon.name);
    if (icon.image) {
        const auto& image = *icon.image;
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            return fail(std::string(messages::icon_image_error));
    }
    return {};
}

}  // namespace

Result<void> check_window_settings(const WindowSettings& settings)
{
    if (settings.label.empty()) return fail(std::string(messages::empty_label_error));
    if (settings.width <= 0 || settings.height <= 0) return fail(std::string(messages::window_size_error));
    std::set<std::string_view> names;
    for (const auto& channel : settings.message_channels) {
        KORVANE_TRY(check_channel_name(channel.name));
        if (!names.insert(channel.name).second)
            return fail(std::string(messages::channel_duplicate_error) + channel.name);
    }
    if (settings.icon) KORVANE_TRY(check_icon(*settings.icon));
    return {};
}

Window::Window(const WindowSettings& settings)
    : m_label(settings.label), m_navigation_rule(settings.navigation_rule), m_redirect_rule(settings.redirect_rule),
      m_new_window_rule(settings.new_window_rule), m_uncached(settings.uncached)
{}

#define KORVANE_REQUIRE_OPEN()                                                                                         \
    if (!m_open) return fail(std::string(messages::window_gone_error))

Result<void> Window::load_url(const url::Url& target)
{
    KORVANE_REQUIRE_OPEN();
    return load_url_impl(page_load(target));
}

Result<void> Window::restore()
{
    KORVANE_REQUIRE_OPEN();
    if (is_minimized_impl()) return unminimize_impl();
    return {};
}

Result<void> Window::show()
{
    KORVANE_REQUIRE_OPEN();
    return present_impl();
}

Result<void> Window::focus()
{
    KORVANE_REQUIRE_OPEN();
    if (!is_visible_impl()) return fail(std::string(messages::window_hidden_error));
    if (is_minimized_impl()) return fail(std::string(messages::window_minimized_error));
    return present_impl();
}

Result<void> Window::close()
{
    KORVANE_REQUIRE_OPEN();
    if (m_close_asked) return {};
    m_close_asked = true;
    if (!m_close_guard) return ask_page_to_close_impl();
    // The guard may answer later (a question of its own), or never.
    m_close_guard([this](bool go_on) {
        if (!m_open || !m_close_asked) return;
        if (!go_on) {
            m_close_asked = false;
            return;
        }
        (void)ask_page_to_close_impl();
    });
    return {};
}

void Window::page_agreed_to_close()
{
    if (!m_open) return;
    m_close_asked = false;
    (void)close_impl();
}

void Window::page_stopped_answering()
{
    if (!m_open || !m_close_asked) return;
    m_close_asked = false;
    (void)close_impl();
}

void Window::page_kept_open()
{
    if (!m_close_asked) return;
    m_close_asked = false;
    if (m_on_kept_open) m_on_kept_open();
}

Result<void> Window::minimize()
{
    KORVANE_REQUIRE_OPEN();
    return minimize_impl();
}

Result<void> Window::toggle_maximize()
{
    KORVANE_REQUIRE_OPEN();
    return toggle_maximize_impl();
}

Result<void> Window::toggle_fullscreen()
{
    KORVANE_REQUIRE_OPEN();
    return toggle_fullscreen_impl();
}

Result<void> Window::reload()
{
    KORVANE_REQUIRE_OPEN();
    return reload_impl();
}

Result<void> Window::reload_bypassing_cache()
{
    KORVANE_REQUIRE_OPEN();
    return reload_bypassing_cache_impl();
}

Result<void> Window::go_back()
{
    KORVANE_REQUIRE_OPEN();
    return go_back_impl();
}

Result<void> Window::go_forward()
{
    KORVANE_REQUIRE_OPEN();
    return go_forward_impl();
}

Result<void> Window::show_find_bar()
{
    KORVANE_REQUIRE_OPEN();
    return show_find_bar_impl();
}

Result<void> Window::set_zoom_level(double level)
{
    KORVANE_REQUIRE_OPEN();
    if (!std::isfinite(level) || level < min_zoom_level || level > max_zoom_level)
        return fail(std::string(messages::zoom_level_error));
    return set_zoom_level_impl(level);
}

Result<double> Window::zoom_level()
{
    KORVANE_REQUIRE_OPEN();
    return zoom_level_impl();
}

Result<void> Window::execute_editing_command(EditingCommand command)
{
    KORVANE_REQUIRE_OPEN();
    return execute_editing_command_impl(command);
}

Result<void> Window::print()
{
    KORVANE_REQUIRE_OPEN();
    return print_impl();
}

#undef KORVANE_REQUIRE_OPEN

// ---- what the web view reports ----------------------------------------------

PageLoad Window::page_load(const url::Url& target)
{
    PageLoad load{target.href(), m_uncached && m_uncached(target)};
    m_uncached_uri = load.no_store ? load.uri : std::string();
    return load;
}

PageLoad Window::load_again(const std::string& uri) const
{
    return PageLoad{uri, !m_uncached_uri.empty() && uri == m_uncached_uri};
}

NavigationDecision Window::reload_or(const NavigationRequest& request, const NavigationRule& rule) const
{
    // The page's own reload of a page the window loaded without the caches
    // would let them in (a script's reload asks for nothing): it is loaded
    // again as it was first loaded.
    if (!m_uncached_uri.empty() && request.kind == NavigationKind::reload && !request.asks_no_store &&
        request.uri == m_uncached_uri && request.page_uri == m_uncached_uri)
        return NavigationDecision::reload_uncached;
    // An address our parser cannot read never loads.
    const auto target = url::parse(request.uri);
    return target && (!rule || rule(*target)) ? NavigationDecision::allow : NavigationDecision::ignore;
}

NavigationDecision Window::navigation_requested(const NavigationRequest& request)
{
    return reload_or(request, m_navigation_rule);
}

NavigationDecision Window::redirect_requested(const NavigationRequest& request)
{
    // A refused redirect ends its load "by policy" (see load_failed).
    return reload_or(request, redirect_rule());
}

NavigationDecision Window::new_window_requested(const NavigationRequest& request)
{
    // Never a second window: the rule only sees the address and whether a
    // user gesture asked for it.
    if (const auto target = url::parse(request.uri); target && m_new_window_rule)
        m_new_window_rule(*target, request.user_gesture ? UserGesture::present : UserGesture::absent);
    return NavigationDecision::ignore;
}

bool Window::refused_foreign_redirect(const std::string& uri) const
{
    const auto target = url::parse(uri);
    if (!target || target->scheme() == "http" || target->scheme() == "https") return false;
    const NavigationRule& rule = redirect_rule();
    return rule && !rule(*target);
}

LoadFailureDecision Window::load_failed(const LoadFailure& failure)
{
    // A load a refused navigation ended (a refused server redirect to a web
    // address) shows no error page: the document shown stays. The web view
    // ends a server redirect to a scheme other than http(s) itself, before
    // any navigation request, and would show its error page for the
    // redirect's target: when the redirect rule refuses that target too (it
    // opens nothing for such schemes) the page stays as well.
    const bool keep = failure.kind == LoadErrorKind::refused_by_policy || refused_foreign_redirect(failure.uri);
    if (keep) {
        // Where the view had already put an empty document in the page's
        // place (a redirect to data: or about:), it returns to the page.
        if (failure.stage == LoadStage::committed && !failure.previous_uri.empty())
            return {LoadFailureDecision::Action::return_to_previous, load_again(failure.previous_uri), {}};
        return {LoadFailureDecision::Action::keep_page, {}, {}};
    }
    // A failure of the network (the studio cannot be reached): the page of
    // our own says what happened, in place of the failed page at its
    // address, and the address is tried again. Any other failure keeps the
    // web view's error page.
    const auto failing = url::parse(failure.uri);
    if (!m_open || !failing || !shows_own_page(failure.kind))
        return {LoadFailureDecision::Action::show_error_page, {}, {}};
    m_failed = *failing;
    m_failure = failure.kind;
    const std::string reason =
        failure.kind == LoadErrorKind::certificate ? certificate_reason(failure.certificate_problems) : failure.reason;
    LoadFailureDecision decision{LoadFailureDecision::Action::show_own_page,
                                 {},
                                 own_page(load_failure_page(failure.kind, reason, failing->href()), failing->href())};
    if (retries_by_itself(failure.kind)) schedule_retry();
    return decision;
}

OwnPage Window::own_page(std::string html, std::string uri)
{
    m_own_page_committing = true;
    return OwnPage{std::move(html), std::move(uri)};
}

void Window::load_committed()
{
    if (m_own_page_committing) {
        m_own_page_committing = false;
        return;
    }
    // The address answered (or the user went elsewhere): no more retries.
    m_failed.reset();
    m_retries.reset();
    ++m_retry_generation;
}

void Window::network_changed(bool available)
{
    if (!available || !m_failed || !retries_by_itself(m_failure)) return;
    retry_failed_load();
}

void Window::schedule_retry()
{
    const std::uint64_t generation = ++m_retry_generation;
    start_timer_impl(m_retries.next(), [this, generation] {
        if (generation == m_retry_generation && m_failed) retry_failed_load();
    });
}

void Window::retry_failed_load()
{
    if (!m_open || !m_failed) return;
    ++m_retry_generation;
    // A failure again shows the page again and waits longer.
    (void)load_url_impl(page_load(*m_failed));
}

ProcessEndDecision Window::web_process_ended(const ProcessEnd& end)
{
    // The web view also ends the page's process itself when the process sends
    // a message it takes for an attack (a server redirect of a page to a
    // file: address does that). The view is left blank; the page it showed
    // is loaded again. A page that keeps bringing its process down gets the
    // page of our own that says so, with Reload, rather than a picture of
    // the page that no longer answers. An end the program asked for is left
    // alone.
    if (end.reason == ProcessEndReason::ended_by_request || end.page_uri.empty()) return {};
    if (!m_crash_reloads.allow(CrashReloadLimit::Clock::now()))
        return {std::nullopt, own_page(crashed_page(end.page_uri), end.page_uri)};
    PageLoad load = load_again(end.page_uri);
    m_uncached_uri = load.no_store ? load.uri : std::string();
    return {load, std::nullopt};
}

CloseDecision Window::close_requested()
{
    // As the user's close: the window stays until the page agrees.
    (void)close();
    return CloseDecision::keep_open;
}

DownloadDecision Window::download_requested(const DownloadRequest& /*request*/)
{
    // The web view's own handling.
    return DownloadDecision::allow;
}

KeyDecision Window::key_unhandled(const KeyEvent& event)
{
    // The page and the web view left the key alone: the menu's page-first
    // shortcut for it acts now. Anything else goes on to the toolkit.
    return m_unhandled_key && m_unhandled_key(event) ? KeyDecision::handled : KeyDecision::pass_on;
}

}  // namespace korvane::platform
