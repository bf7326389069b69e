#pragma once

// The search bar over a window's page: what its keys do and what it says.
// The bar itself is the backend's; these rules are the same everywhere.

#include "platform/web_view_events.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::platform {

enum class FindStep {
    none,      // the search field's own (typing, moving in the text)
    next,      // Return, F3, Ctrl+G
    previous,  // Shift+Return, Shift+F3, Ctrl+Shift+G
    close,     // Escape: the bar closes and the page has the keyboard again
};

// A key pressed in the search field.
FindStep find_bar_key(const KeyEvent& pressed);

inline constexpr std::string_view find_no_matches = "No matches";

// The count shown beside the field ("1 match", "3 matches"; "No matches"
// for none); nothing for an empty search.
std::string find_match_count(std::size_t matches, bool empty_search);

}  // namespace korvane::platform
