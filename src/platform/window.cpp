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
    return close_impl();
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

#undef KORVANE_REQUIRE_OPEN

}  // namespace korvane::platform
