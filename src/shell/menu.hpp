#pragma once

// The application menu as data: the standard macOS menu bar, and on Linux the
// menu bar a GTK application is expected to have, of the same shape. No item
// has a handler of the program's own: each names a standard action that the
// window shell performs on the window or the focused page.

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

// Menus and items the window shell registers specially.
enum class MenuRole {
    none,
    application,  // macOS: the menu titled with the product name
    services,     // macOS: the system Services submenu, filled by the system
    windows,      // macOS: setWindowsMenu:
    help,         // macOS: setHelpMenu:
};

struct MenuItem {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    // "&" marks the next character as the mnemonic and is removed before
    // display; "&&" is a literal "&".
    std::string label;
    std::optional<MenuAction> action;
    // GTK's accelerator form ("<Control>q", "<Shift><Control>z", "F11"); in
    // the macOS table <Meta> is the Command key and <Alt> the Option key.
    std::vector<std::string> accelerators;
    MenuRole role = MenuRole::none;
    std::vector<MenuItem> submenu;
};

struct Menu {
    std::string title;
    MenuRole role = MenuRole::none;
    std::vector<MenuItem> items;
};

// What the About panel (macOS) or about dialog (Linux) shows.
struct AboutPanel {
    std::string name;
    std::string version;
};

struct MenuBar {
    std::vector<Menu> menus;  // left to right
    AboutPanel about;
};

// The macOS menu bar. `running_name` is the running application's localized
// name as the system reports it; without one, About, Hide and Quit carry the
// bare word.
MenuBar macos_menu_bar(std::string_view product_name, std::optional<std::string_view> running_name,
                       std::string_view version);

// The Linux menu bar: the product menu (About, Quit), File, Edit, View,
// Window and Help, with GTK's usual accelerators.
MenuBar linux_menu_bar(std::string_view product_name, std::string_view version);

// The label as shown: mnemonic markers removed.
std::string display_label(std::string_view label);
// The label in GTK's mnemonic form: "&" becomes "_", a literal "_" is doubled.
std::string gtk_label(std::string_view label);

}  // namespace korvane::shell
