/*
 * Checks menu models, reads accelerator texts, finds the action of a pressed key and decides when
 * the keyboard calls up a hidden menu bar. check_menu tests the action ids first and then walks
 * each menu down through its submenus. page_first_action walks the same tree, parsing accelerators
 * on every lookup and keeping no cache. MenuBarKeys is a small state machine: it relies on event
 * times and on being told of each press, release, handed-back press and interruption as they
 * occur.
 */
#include "platform/menu.hpp"

#include <algorithm>
#include <utility>

namespace korvane::platform {
namespace {

Result<void> check_items(const std::vector<MenuItem>& items, const MenuActions& actions)
{
    const auto malformed = [] { return fail(std::string(messages::menu_item_error)); };
    for (const auto& item : items) {
        // Skipped before the label test, since separator_item leaves the label empty.
        if (item.kind == MenuItem::Kind::separator) continue;
        if (item.label.empty()) return malformed();
        if (item.kind == MenuItem::Kind::submenu) {
            // Only the services role excuses an empty submenu; a help or windows submenu without
            // items still fails.
            const bool system_filled = item.role == MenuRole::services;
            if (!item.action.empty() || !item.accelerators.empty() || (item.submenu.empty() && !system_filled))
                return malformed();
            KORVANE_TRY(check_items(item.submenu, actions));
            continue;
        }
        if (item.action.empty() || !item.submenu.empty()) return malformed();
        if (!actions.contains(item.action)) return fail(std::string(messages::menu_unknown_action_error) + item.action);
        for (const auto& accelerator : item.accelerators)
            if (accelerator.empty()) return fail(std::string(messages::menu_accelerator_error) + accelerator);
    }
    return {};
}

}  // namespace

MenuItem action_item(std::string label, std::string action, std::vector<std::string> accelerators, KeyOrder key_order)
{
    return MenuItem{
        .kind = MenuItem::Kind::action,
        .label = std::move(label),
        .action = std::move(action),
        .accelerators = std::move(accelerators),
        .key_order = key_order,
        .role = MenuRole::none,
        .submenu = {},
    };
}

MenuItem separator_item()
{
    // Only the kind is set, so label and action stay empty and find_action passes over the line.
    MenuItem line;
    line.kind = MenuItem::Kind::separator;
    return line;
}

MenuItem submenu_item(std::string label, std::vector<MenuItem> items, MenuRole role)
{
    // key_order is left at its default, page_first. It has no effect here, because find_action
    // skips an item without an action.
    return MenuItem{
        .kind = MenuItem::Kind::submenu,
        .label = std::move(label),
        .action = {},
        .accelerators = {},
        .role = role,
        .submenu = std::move(items),
    };
}

Result<void> check_action_id(std::string_view id)
{
    // Plain ASCII ranges keep the locale out of it: "file.open-2" passes, "file_open" fails on the
    // underscore and any byte of a non-ASCII letter fails.
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    if (id.empty() || !std::ranges::all_of(id, allowed))
        return fail(std::string(messages::menu_action_id_error) + std::string(id));
    return {};
}

Result<void> check_menu(const MenuBar& menu, const MenuActions& actions)
{
    // Every registered id is checked, including those no menu item uses.
    for (const auto& [id, handler] : actions) KORVANE_TRY(check_action_id(id));
    for (const auto& submenu : menu) {
        if (submenu.title.empty()) return fail(std::string(messages::menu_item_error));
        KORVANE_TRY(check_items(submenu.items, actions));
    }
    return {};
}

// Strips modifiers from the front until a key name is left. "<Shift><Control>z" sets shift and
// leaves "<Control>z", then sets control and leaves "z". Order and repeats of modifiers do not
// matter, but their spelling is case-sensitive.
std::optional<KeyEvent> parse_accelerator(std::string_view accelerator)
{
    KeyEvent chord;
    while (accelerator.starts_with('<')) {
        const auto end = accelerator.find('>');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view modifier = accelerator.substr(1, end - 1);
        if (modifier == "Control" || modifier == "Ctrl" || modifier == "Primary")
            chord.control = true;
        else if (modifier == "Shift")
            chord.shift = true;
        else if (modifier == "Alt" || modifier == "Mod1")
            chord.alt = true;
        else if (modifier == "Super" || modifier == "Meta")
            chord.super = true;
        else
            return std::nullopt;
        accelerator.remove_prefix(end + 1);
    }
    // Modifiers alone, as in "<Control>", make no chord.
    if (accelerator.empty()) return std::nullopt;
    chord.key = std::string(accelerator);
    return chord;
}

namespace {

bool is_letter(std::string_view key)
{
    // The size test keeps named keys such as "F11" or "plus" from counting as letters.
    return key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Symbols that some keyboard layouts type with Shift (on a US keyboard "+"
// is Shift and "="): the Shift that produced them is no part of the chord.
bool is_shifted_symbol(std::string_view key)
{
    static constexpr std::string_view symbols[] = {
        "plus",  "minus",      "equal",  "underscore", "asterisk",    "slash",     "question",   "exclam",
        "at",    "numbersign", "dollar", "percent",    "asciicircum", "ampersand", "parenleft",  "parenright",
        "colon", "semicolon",  "less",   "greater",    "comma",       "period",    "apostrophe", "quotedbl",
        "grave", "asciitilde", "bar",    "0",          "1",           "2",         "3",          "4",
        "5",     "6",          "7",      "8",          "9",
    };
    return std::ranges::find(symbols, key) != std::end(symbols);
}

bool same_key(const KeyEvent& accelerator, const KeyEvent& pressed)
{
    // Only single letters ignore case; key names such as "F11" must be spelled alike.
    if (is_letter(accelerator.key) && is_letter(pressed.key)) return lower(accelerator.key[0]) == lower(pressed.key[0]);
    return accelerator.key == pressed.key;
}

enum class ShiftMatch { exact, consumed };

// Control, Alt and Super must always agree. For "<Control>plus" pressed as Control+Shift+plus,
// exact fails on the Shift and consumed accepts it. The reverse, an accelerator that names Shift
// pressed without it, fails in both modes.
bool matches(const KeyEvent& accelerator, const KeyEvent& pressed, ShiftMatch shift)
{
    if (!same_key(accelerator, pressed) || accelerator.control != pressed.control || accelerator.alt != pressed.alt ||
        accelerator.super != pressed.super)
        return false;
    if (accelerator.shift == pressed.shift) return true;
    return shift == ShiftMatch::consumed && pressed.shift && !accelerator.shift && is_shifted_symbol(pressed.key);
}

// Depth first, in menu order: when two items share an accelerator, the first one found wins.
// App-first items are passed over.
std::optional<std::string> find_action(const std::vector<MenuItem>& items, const KeyEvent& pressed, ShiftMatch shift)
{
    for (const auto& item : items) {
        if (auto found = find_action(item.submenu, pressed, shift)) return found;
        if (item.action.empty() || item.key_order != KeyOrder::page_first) continue;
        for (const auto& text : item.accelerators)
            if (const auto accelerator = parse_accelerator(text); accelerator && matches(*accelerator, pressed, shift))
                return item.action;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> page_first_action(const MenuBar& menu, const KeyEvent& pressed)
{
    // The exact pass covers the whole bar before the tolerant one starts. In a single pass,
    // "<Control>plus" in an early menu would take the press meant for "<Control><Shift>plus" in a
    // later one.
    for (const ShiftMatch shift : {ShiftMatch::exact, ShiftMatch::consumed})
        for (const auto& submenu : menu)
            if (auto found = find_action(submenu.items, pressed, shift)) return found;
    return std::nullopt;
}

// For example, "&Save && snake_case" becomes "_Save & snake__case".
std::string gtk_mnemonic_label(std::string_view label)
{
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                // Steps over the second "&"; otherwise "a&&b" would come out as "a&_b", with a
                // mnemonic nobody asked for.
                ++i;
            } else if (i + 1 < label.size()) {
                out += '_';
            }
        } else if (label[i] == '_') {
            out += "__";
        } else {
            out += label[i];
        }
    }
    return out;
}

namespace {

bool is_alt_key(const std::string& key)
{
    return key == "Alt_L" || key == "Alt_R";
}

// Event times wrap after 49 days: compared by their difference.
bool earlier(std::uint32_t time, std::uint32_t than)
{
    // The unsigned difference wraps, so 5 counts as later than 4294967290 (11 ms on). This holds
    // while the two times lie less than about 24 days apart.
    return static_cast<std::int32_t>(time - than) < 0;
}

}  // namespace

bool MenuBarKeys::pressed(const KeyEvent& key, std::uint32_t time)
{
    // An equal time alone is no proof of a repeat, as two keys can go down in the same
    // millisecond; the key's name must match too.
    if (m_newest &&
        (earlier(time, *m_newest) ||
         (time == *m_newest && std::ranges::find(m_pressed_at_newest, key.key) != m_pressed_at_newest.end())))
        return false;  // seen already: handed back by the web view
    if (!m_newest || time != *m_newest) m_pressed_at_newest.clear();
    m_newest = time;
    m_pressed_at_newest.push_back(key.key);
    // The press of Alt itself does not carry Alt yet; any other modifier
    // held makes it part of a shortcut.
    const bool other_modifier = key.control || key.shift || key.super;
    // A second Alt pressed while the first is down carries alt already, so it ends the lone Alt
    // instead of starting one.
    if (is_alt_key(key.key) && !other_modifier && !key.alt) {
        m_alt = Alt::held;
        m_alt_time = time;
        m_alt_left_alone = false;
    } else {
        m_alt = Alt::none;
    }
    return key.key == "F10" && !other_modifier && !key.alt;
}

bool MenuBarKeys::released(const KeyEvent& key, std::uint32_t time)
{
    // Strictly newer only: a release in the same millisecond as a press keeps the list, so that
    // press is still recognized when it is handed back.
    if (!m_newest || earlier(*m_newest, time)) {
        m_newest = time;
        m_pressed_at_newest.clear();
    }
    // Another key's release counts too: its press may have been taken
    // before it reached the watch (an application shortcut).
    const bool lone = m_alt == Alt::held && is_alt_key(key.key) && !key.control && !key.shift && !key.super;
    // Press at 1000 and release at 1080 with no word from the page yet: the state waits as
    // released, and left_alone with time 1000 then returns true.
    if (lone && !m_alt_left_alone) {
        m_alt = Alt::released;  // the page's answer is still to come
        return false;
    }
    m_alt = Alt::none;
    return lone;
}

bool MenuBarKeys::left_alone(const KeyEvent& key, std::uint32_t time)
{
    // The time ties the handed-back press to the current Alt; one from an earlier press of Alt is
    // ignored.
    if (!is_alt_key(key.key) || m_alt == Alt::none || time != m_alt_time) return false;
    if (m_alt == Alt::held) {
        m_alt_left_alone = true;
        return false;
    }
    // Cleared so that one lone Alt calls the bar up only once.
    m_alt = Alt::none;
    return true;
}

}  // namespace korvane::platform
