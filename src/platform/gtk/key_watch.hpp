#pragma once

// The keys WebKit keeps for itself. WebKit hands a key the page did not
// prevent to its own default handling and only then, if that did nothing,
// back to the window; the arrow keys it always takes, with any modifier, as
// scrolling keys (even on a page with nothing to scroll), so a shortcut on
// one (Alt+Left, back) would never come back to the window. A script in a
// world of the application's own watches them instead: after the page's
// listeners have run, each one the page did not prevent is reported to the
// window, which treats it as a key the page left alone.
//
// The page cannot reach that world; the script reports only keys the user
// pressed (trusted events), never one a script made up.

#include "platform/web_view_events.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvane::platform::gtk {

inline constexpr const char* key_watch_world = "korvane-keys";
inline constexpr const char* key_watch_handler = "korvaneKeys";

// Every frame, document start, in key_watch_world.
std::string key_watch_script();

// The key a report of the script names ("a:Left": the modifiers as letters,
// c s a m, then the key); nothing for anything else.
std::optional<KeyEvent> watched_key(std::string_view report);

}  // namespace korvane::platform::gtk
