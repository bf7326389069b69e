#pragma once

// The main window: the application's one window, found by its label.

#include "platform/shell.hpp"
#include "shell/main_window_label.hpp"
#include "shell/navigation.hpp"
#include "shell/system_opener.hpp"
#include "url/url.hpp"

#include <memory>
#include <string_view>

namespace korvane::shell {

inline constexpr const char* main_window_title = "Korvane";
inline constexpr int main_window_width = 1440;
inline constexpr int main_window_height = 900;
inline constexpr int main_window_min_width = 800;
inline constexpr int main_window_min_height = 560;

// The main window's settings: `first_page` as content, the page object for
// `version` at document start, and the navigation and new-window rules.
platform::WindowSettings main_window_settings(url::Url first_page, std::string_view version, NavigationScope scope,
                                              std::shared_ptr<SystemOpener> opener);

}  // namespace korvane::shell
