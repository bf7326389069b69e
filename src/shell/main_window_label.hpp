#pragma once

// The label the application's one window is created with and found by. The
// link handlers find the window by it too; this header holds nothing else, so
// they need no more of the shell than the name.

#include <string_view>

namespace korvane::shell {

inline constexpr std::string_view main_window_label = "main";

}  // namespace korvane::shell
