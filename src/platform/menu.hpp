#pragma once

// The application menu: a bar of menus whose items run actions registered by
// id. The one model of the program: the app's menu bars (shell/menu.hpp) are
// written in it and every backend installs it. Handlers run on the main
// thread.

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
    KeyOrder key_order = KeyOrder::page_first;
    MenuRole role = MenuRole::none;
    // Kind::submenu: its items (empty only for a menu the system fills).
    std::vector<MenuItem> submenu;
};

MenuItem action_item(std::string label, std::string action, std::vector<std::string> accelerators = {},
                     KeyOrder key_order = KeyOrder::page_first);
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

// An accelerator in GTK's form ("<Control>q", "<Shift><Control>z", "F11",
// "<Control>KP_Add"); nothing when it is not one.
std::optional<KeyEvent> parse_accelerator(std::string_view accelerator);

// The action of the page-first item whose accelerator `pressed` is, if any.
// A letter matches in either case (Shift is what tells them apart); a
// symbol that takes Shift to type on some keyboards ("plus") matches with
// or without it, unless another accelerator names that Shift.
std::optional<std::string> page_first_action(const MenuBar& menu, const KeyEvent& pressed);

// When a hidden menu bar is called up: F10 without modifiers on its press,
// or Alt pressed and released with no other key (pressed or released) nor a
// click in between, on its release, so that Alt held for a shortcut
// (Alt+Left) never calls it.
class MenuBarKeys {
public:
    // True when this press calls the bar up.
    bool pressed(const KeyEvent& key);
    // True when this release calls the bar up.
    bool released(const KeyEvent& key);
    // A click or anything else between Alt's press and release.
    void interrupted() { m_lone_alt = false; }

private:
    bool m_lone_alt = false;
};

}  // namespace korvane::platform
