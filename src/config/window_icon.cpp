#include "config/window_icon.hpp"

namespace korvane::config {

// icons/korvane.svg rendered by rsvg-convert at build time, like every other
// size of the icon (generated window_icon_pixels.cpp).
extern const std::uint8_t window_icon_rgba[WindowIcon::size_bytes];

WindowIcon default_window_icon()
{
    return WindowIcon{std::span<const std::uint8_t, WindowIcon::size_bytes>(window_icon_rgba)};
}

}  // namespace korvane::config
