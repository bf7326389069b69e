#pragma once

// The application menu: a bar of menus whose items run actions registered by
// id. The one model of the program: the app's menu bars (shell/menu.hpp) are
// written in it and every backend installs it. Handlers run on the main
// thread.

#include "error.hpp"
#include "platform/messages.hpp"
#include "platform/web_view_events.hpp"

#include <cstdint>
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

// When a hidden menu bar is called up by the keyboard. F10 without
// modifiers calls it on its press, before the page. Alt calls it when it is
// pressed and released with nothing in between (no other key, no click, the
// window not left), and the page left its press alone, as browsers let a
// page keep Alt: the web view hands a press the page did not prevent back to
// the window, often only after Alt's release, and the bar comes up with
// whichever of the two is last. A handed-back press also passes the watch
// on its way in a second time, late, perhaps after other keys: it is known
// by its time (the event's own, in milliseconds, wrapping) and changes
// nothing, lest it make Alt+Left look like a lone Alt.
class MenuBarKeys {
public:
    // A press on its way in, before the page: true when it calls the bar
    // up (F10).
    bool pressed(const KeyEvent& key, std::uint32_t time);
    // A release: true when it ends a lone Alt the page has left alone.
    bool released(const KeyEvent& key, std::uint32_t time);
    // A press the page (and the web view) left alone, handed back to the
    // window: true when it is the press of a lone Alt already released.
    bool left_alone(const KeyEvent& key, std::uint32_t time);
    // A click, or the window losing the keyboard: no lone Alt.
    void interrupted() { m_alt = Alt::none; }

private:
    enum class Alt { none, held, released };
    Alt m_alt = Alt::none;
    std::uint32_t m_alt_time = 0;  // its press's
    bool m_alt_left_alone = false;
    // The newest time seen on the way in, and the keys pressed at it.
    std::optional<std::uint32_t> m_newest;
    std::vector<std::string> m_pressed_at_newest;
};

}  // namespace korvane::platform
