#include "platform/menu.hpp"

#include <algorithm>

namespace korvane::platform {
namespace {

Result<void> check_items(const std::vector<MenuItem>& items, const MenuActions& actions)
{
    for (const auto& item : items) {
        if (item.separator) continue;
        const bool has_action = !item.action.empty();
        const bool has_submenu = !item.submenu.empty();
        if (item.label.empty() || has_action == has_submenu) return fail(std::string(messages::menu_item_error));
        if (has_submenu) {
            if (!item.accelerators.empty()) return fail(std::string(messages::menu_item_error));
            KORVANE_TRY(check_items(item.submenu, actions));
            continue;
        }
        if (!actions.contains(item.action)) return fail(std::string(messages::menu_unknown_action_error) + item.action);
        for (const auto& accelerator : item.accelerators)
            if (accelerator.empty()) return fail(std::string(messages::menu_accelerator_error) + accelerator);
    }
    return {};
}

}  // namespace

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

std::string label_without_mnemonic(std::string_view label)
{
    std::string shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size())
            ++i;
        else if (label[i] == '&')
            continue;
        shown += label[i];
    }
    return shown;
}

}  // namespace korvane::platform
