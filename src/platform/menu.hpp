#pragma once

// The application menu: a bar of menus whose items run actions registered by
// id. Handlers run on the main thread.

#include "error.hpp"
#include "platform/messages.hpp"
#include "platform/web_view_events.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// Who gets an item's keys first. A page-first key goes to the page; when the
// page does not prevent its default and the web view's own handling (its
// editing commands) does not take it either, the item's action runs. An
// app-first key acts before the page sees it: for the few keys that no page
// may keep from the user.
enum class KeyOrder { page_first, app_first };

struct MenuItem {
    std::string label;                      // "&" marks the mnemonic; "&&" is a literal "&"
    std::string action;                     // id of a registered action; empty for a submenu or separator
    std::vector<std::string> accelerators;  // GTK accelerator syntax, "<Control>q", "<Shift><Control>z"
    std::vector<MenuItem> submenu;          // non-empty: this item opens a submenu
    bool separator = false;
    KeyOrder key_order = KeyOrder::page_first;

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

// An accelerator in GTK's form ("<Control>q", "<Shift><Control>z", "F11",
// "<Control>KP_Add"); nothing when it is not one.
std::optional<KeyEvent> parse_accelerator(std::string_view accelerator);

// The action of the page-first item whose accelerator `pressed` is, if any.
// A letter matches in either case (Shift is what tells them apart); a
// symbol that takes Shift to type on some keyboards ("plus") matches with
// or without it, unless another accelerator names that Shift.
std::optional<std::string> page_first_action(const MenuBar& menu, const KeyEvent& pressed);

}  // namespace korvane::platform
