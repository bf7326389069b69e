#pragma once

// The application menu: a bar of menus whose items run actions registered by
// id. Handlers run on the main thread.

#include "error.hpp"
#include "platform/messages.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

struct MenuItem {
    std::string label;                      // "&" marks the mnemonic; "&&" is a literal "&"
    std::string action;                     // id of a registered action; empty for a submenu or separator
    std::vector<std::string> accelerators;  // GTK accelerator syntax, "<Control>q", "<Shift><Control>z"
    std::vector<MenuItem> submenu;          // non-empty: this item opens a submenu
    bool separator = false;

    static MenuItem separator_item()
    {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

struct Menu {
    std::string title;  // "&" marks the mnemonic
    std::vector<MenuItem> items;
};

using MenuBar = std::vector<Menu>;
using MenuActions = std::map<std::string, std::function<void()>, std::less<>>;

// Action ids: ASCII letters, digits, "-" and "." (what every backend can
// name an action with).
Result<void> check_action_id(std::string_view id);

// The model's own rules: every item has a label and one of action or
// submenu, every action id is registered, no accelerator is empty.
Result<void> check_menu(const MenuBar& menu, const MenuActions& actions);

// The label without its mnemonic marks, as a backend without mnemonics shows it.
std::string label_without_mnemonic(std::string_view label);

}  // namespace korvane::platform
