#pragma once

// The label the application's one window is created with and found by. The
// shell creates the window under it and the link handlers find it by it;
// this header holds nothing else, so both need only the name.

#include <string_view>

namespace korvane::config {

inline constexpr std::string_view main_window_label = "main";

}  // namespace korvane::config
