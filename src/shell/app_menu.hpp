#pragma once

// The application menu installed on the window shell: the Linux menu bar of
// shell/menu.hpp, each action performed on the main window or the
// application.

#include "platform/platform.hpp"
#include "shell/menu.hpp"

#include <string_view>

namespace korvane::shell {

// The zoom levels View > Zoom In and Zoom Out step through (1.0 is 100 %).
inline constexpr double zoom_steps[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                        1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

enum class ZoomDirection { in, out };

// The next step from `current` in `direction` (the first step strictly
// beyond it); the last step when there is none.
double next_zoom_level(double current, ZoomDirection direction);

// What one menu action does, on the window labelled "main" when it is open
// (nothing otherwise) or on the application. Errors of the window are
// ignored: the menu has nowhere to report them.
void perform_menu_action(platform::App& app, MenuAction action, const AboutPanel& about);

// Installs the Linux menu bar for `product_name` and `version`.
Result<void> install_app_menu(platform::App& app, std::string_view product_name, std::string_view version);

// A step after the main window exists.
platform::SetupStep app_menu_step(std::string product_name, std::string version);

}  // namespace korvane::shell
