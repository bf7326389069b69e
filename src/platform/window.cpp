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

#define KORVANE_REQUIRE_OPEN()                                                                                         \
    if (!m_open) return fail(std::string(messages::window_gone_error))

Result<void> Window::load_url(const url::Url& target)
{
    KORVANE_REQUIRE_OPEN();
    return load_url_impl(target);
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

void Window::page_kept_open()
{
    if (!m_close_asked) return;
    m_close_asked = false;
    if (m_on_kept_open) m_on_kept_open();
}

void Window::show_own_page(const std::string& html, const url::Url& at)
{
    m_own_page_committing = true;
    (void)show_own_page_impl(html, at);
}

bool Window::load_failed(const url::Url& failing, LoadFailureKind kind, std::string_view reason)
{
    if (!m_open || kind == LoadFailureKind::interrupted) return false;
    m_failed = failing;
    m_failure = kind;
    show_own_page(load_failure_page(kind, reason), failing);
    if (retries_by_itself(kind)) schedule_retry();
    return true;
}

void Window::load_committed()
{
    if (m_own_page_committing) {
        m_own_page_committing = false;
        return;
    }
    // The studio answered (or the user went elsewhere): no more retries.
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
    (void)load_url_impl(*m_failed);
}

void Window::page_process_ended(const url::Url& shown, CrashReloadLimit::Clock::time_point now)
{
    if (!m_open) return;
    if (m_crash_reloads.allow(now)) {
        (void)reload_after_crash_impl(shown);
        return;
    }
    show_own_page(crashed_page(), shown);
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

}  // namespace korvane::platform
