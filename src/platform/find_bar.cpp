/*
 * Maps keys pressed in the search field to steps and words the match count, without keeping any
 * state.
 */
#include "platform/find_bar.hpp"

namespace korvane::platform {

FindStep find_bar_key(const KeyEvent& pressed)
{
    if (pressed.alt || pressed.super) return FindStep::none;
    const std::string& key = pressed.key;
    if (!pressed.control && key == "Escape") return FindStep::close;
    if (!pressed.control && (key == "Return" || key == "KP_Enter" || key == "F3"))
        return pressed.shift ? FindStep::previous : FindStep::next;
    // Shift turns the key into "G", but so does Caps Lock, hence both spellings here and the
    // direction taken from `shift` alone.
    if (pressed.control && (key == "g" || key == "G")) return pressed.shift ? FindStep::previous : FindStep::next;
    return FindStep::none;
}

std::string find_match_count(std::size_t matches, bool empty_search)
{
    if (empty_search) return "";
    if (matches == 0) return std::string(find_no_matches);
    return std::to_string(matches) + (matches == 1 ? " match" : " matches");
}

}  // namespace korvane::platform
