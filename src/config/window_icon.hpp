#pragma once

// The default window icon, shown when no icon of the app is installed: the
// icon's drawing (icons/korvane.svg) rendered at 32 x 32 at build time and
// compiled into the program.

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::config {

struct WindowIcon {
    static constexpr std::size_t width = 32;
    static constexpr std::size_t height = 32;
    static constexpr std::size_t bytes_per_pixel = 4;
    static constexpr std::size_t size_bytes = width * height * bytes_per_pixel;

    // Raw RGBA, 4 bytes a pixel (red, green, blue, alpha), rows top to bottom.
    std::span<const std::uint8_t, size_bytes> rgba;
};

WindowIcon default_window_icon();

}  // namespace korvane::config
