#include "platform/menu.hpp"

#include <algorithm>
#include <utility>

namespace korvane::platform {
namespace {

Result<void> check_items(const std::vector<MenuItem>& items, const MenuActions& actions)
{
    const auto malformed = [] { return fail(std::string(messages::menu_item_error)); };
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::separator) continue;
        if (item.label.empty()) return malformed();
        if (item.kind == MenuItem::Kind::submenu) {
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

MenuItem action_item(std::string label, std::string action, std::vector<std::string> accelerators)
{
    return MenuItem{
        .kind = MenuItem::Kind::action,
        .label = std::move(label),
        .action = std::move(action),
        .accelerators = std::move(accelerators),
        .role = MenuRole::none,
        .submenu = {},
    };
}

MenuItem separator_item()
{
    MenuItem line;
    line.kind = MenuItem::Kind::separator;
    return line;
}

MenuItem submenu_item(std::string label, std::vector<MenuItem> items, MenuRole role)
{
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
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    if (id.empty() || !std::ranges::all_of(id, allowed))
        return fail(std::string(messages::menu_action_id_error) + std::string(id));
    return {};
}

Result<void> check_menu(const MenuBar& menu, const MenuActions& actions)
{
    for (const auto& [id, handler] : actions) KORVANE_TRY(check_action_id(id));
    for (const auto& submenu : menu) {
        if (submenu.title.empty()) return fail(std::string(messages::menu_item_error));
        KORVANE_TRY(check_items(submenu.items, actions));
    }
    return {};
}

std::string gtk_mnemonic_label(std::string_view label)
{
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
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

}  // namespace korvane::platform
