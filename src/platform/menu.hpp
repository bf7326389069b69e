#pragma once

// The application menu: a bar of menus whose items run actions registered by
// id. The one model of the program: the app's menu bars (shell/menu.hpp) are
// written in it and every backend installs it. Handlers run on the main
// thread.

#include "error.hpp"
#include "platform/messages.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// Menus and items a backend registers specially.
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
    // "&" marks the next character as the mnemonic; "&&" is a literal "&".
    std::string label;
    // Kind::action: the id of a registered action.
    std::string action;
    // GTK's accelerator form ("<Control>q", "<Shift><Control>z", "F11"); in
    // the macOS table <Meta> is the Command key and <Alt> the Option key.
    std::vector<std::string> accelerators;
    MenuRole role = MenuRole::none;
    // Kind::submenu: its items (empty only for a menu the system fills).
    std::vector<MenuItem> submenu;
};

MenuItem action_item(std::string label, std::string action, std::vector<std::string> accelerators = {});
MenuItem separator_item();
MenuItem submenu_item(std::string label, std::vector<MenuItem> items, MenuRole role = MenuRole::none);

struct Menu {
    std::string title;  // "&" marks the mnemonic
    MenuRole role = MenuRole::none;
    std::vector<MenuItem> items;
};

using MenuBar = std::vector<Menu>;
using MenuActions = std::map<std::string, std::function<void()>, std::less<>>;

// Action ids: ASCII letters, digits, "-" and "." (what every backend can
// name an action with).
Result<void> check_action_id(std::string_view id);

// The model's own rules: every menu has a title; every item a label; an
// action item names a registered action and has no submenu; a submenu has
// items (unless the system fills it) and no action or accelerator; no
// accelerator is empty.
Result<void> check_menu(const MenuBar& menu, const MenuActions& actions);

// The label in GTK's mnemonic form: the "&" before a character becomes "_",
// "&&" a literal "&", a literal "_" is doubled and a "&" that ends the label
// marks nothing and is dropped.
std::string gtk_mnemonic_label(std::string_view label);

}  // namespace korvane::platform
