#pragma once

// The application menu as data: the standard macOS menu bar, and on Linux the
// menu bar a GTK application is expected to have, of the same shape. No item
// has a handler of the program's own: each names a standard action that the
// window shell performs on the window or the focused page.

#include "platform/menu.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

enum class MenuAction {
    about,
    quit,
    close_window,
    print,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    toggle_fullscreen,
    reload,
    reload_bypassing_cache,
    back,
    forward,
    find,
    actual_size,
    zoom_in,
    zoom_out,
    minimize,
    zoom,
    // macOS only
    hide,
    hide_others,
};

// The action's name, usable as a GAction name ("close-window").
std::string_view action_id(MenuAction action);
// The Cocoa action selector ("performClose:"); empty for actions that the
// macOS menu does not carry.
std::string_view cocoa_selector(MenuAction action);
// The action an id names, if any.
std::optional<MenuAction> menu_action(std::string_view id);

// The model is the window shell's.
using platform::Menu;
using platform::MenuItem;
using platform::MenuRole;

// What the About panel (macOS) or about dialog (Linux) shows.
struct AboutPanel {
    std::string name;
    std::string version;
};

// A bar the app installs: the window shell's menus and what About shows.
struct MenuBar {
    platform::MenuBar menus;  // left to right
    AboutPanel about;
};

// The macOS menu bar. `running_name` is the running application's localized
// name as the system reports it; without one, About, Hide and Quit carry the
// bare word.
MenuBar macos_menu_bar(std::string_view product_name, std::optional<std::string_view> running_name,
                       std::string_view version);

// The Linux menu bar: the product menu (About, Quit), File, Edit, View and
// Window, with GTK's usual accelerators and a browser's keys for history,
// reloading and zoom. No menu is empty.
MenuBar linux_menu_bar(std::string_view product_name, std::string_view version);

// Whose conventions a bar follows.
enum class MenuStyle { macos, gtk };

// The Edit items of both bars, written once: their accelerators take the
// style's primary modifier (Command on macOS, Control under GTK); GTK menus
// also give Undo and Redo mnemonics and set Select All apart.
std::vector<MenuItem> edit_items(MenuStyle style);

}  // namespace korvane::shell
