#include "config/window_icon.hpp"

#include <array>

namespace korvane::config {

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba transparent{0, 0, 0, 0};
constexpr Rgba indigo{0x4f, 0x46, 0xe5, 0xff};
constexpr Rgba white{0xff, 0xff, 0xff, 0xff};

// Squared distance from the centre of pixel (x, y) to the segment a-b.
constexpr double distance_squared_to_segment(double x, double y, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double px = ax + t * dx - x;
    const double py = ay + t * dy - y;
    return px * px + py * py;
}

constexpr bool inside_rounded_square(double x, double y)
{
    constexpr double low = 1.0;
    constexpr double high = 31.0;
    constexpr double radius = 6.0;
    if (x < low || x > high || y < low || y > high) {
        return false;
    }
    // Only the four corner boxes are rounded.
    const double cx = x < low + radius ? low + radius : (x > high - radius ? high - radius : x);
    const double cy = y < low + radius ? low + radius : (y > high - radius ? high - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

constexpr bool on_letter_k(double x, double y)
{
    constexpr double half_stroke_squared = 1.6 * 1.6;
    if (y < 7.0 || y > 25.0) {
        return false;
    }
    const bool stem = x >= 9.0 && x <= 12.5;
    const bool upper_arm = distance_squared_to_segment(x, y, 12.0, 17.0, 22.5, 8.0) <= half_stroke_squared;
    const bool lower_arm = distance_squared_to_segment(x, y, 14.5, 15.0, 23.0, 24.0) <= half_stroke_squared;
    return stem || upper_arm || lower_arm;
}

constexpr std::array<std::uint8_t, WindowIcon::size_bytes> draw_icon()
{
    std::array<std::uint8_t, WindowIcon::size_bytes> pixels{};
    for (std::size_t row = 0; row < WindowIcon::height; ++row) {
        for (std::size_t column = 0; column < WindowIcon::width; ++column) {
            const double x = static_cast<double>(column) + 0.5;
            const double y = static_cast<double>(row) + 0.5;
            Rgba colour = transparent;
            if (inside_rounded_square(x, y)) {
                colour = on_letter_k(x, y) ? white : indigo;
            }
            const std::size_t at = (row * WindowIcon::width + column) * WindowIcon::bytes_per_pixel;
            pixels[at + 0] = colour.r;
            pixels[at + 1] = colour.g;
            pixels[at + 2] = colour.b;
            pixels[at + 3] = colour.a;
        }
    }
    return pixels;
}

// Drawn by the compiler: the program carries the finished bytes.
constexpr std::array<std::uint8_t, WindowIcon::size_bytes> icon_pixels = draw_icon();

}  // namespace

WindowIcon default_window_icon()
{
    return WindowIcon{std::span<const std::uint8_t, WindowIcon::size_bytes>(icon_pixels)};
}

}  // namespace korvane::config
