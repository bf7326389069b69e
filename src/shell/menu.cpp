/*
 * Builds the macOS and Linux menu bars as plain data and translates menu actions to and from their
 * platform names. One constant table ties each action to its names. Items take their id from it
 * when a bar is built, and menu_action reads the same table backwards to recover the action from
 * such an id. Both bars get their shared Edit items from edit_items, and a name placed in an
 * item's label first has its ampersands doubled. Nothing mutable is shared, so each call returns a
 * fresh, independent bar.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <utility>

namespace korvane::shell {
namespace {

// Quit and close, which no page may keep the user from; and back and
// forward, which WebKit takes as scrolling keys in every page and so would
// never hand on.
bool acts_before_the_page(MenuAction action)
{
    // Any action not listed here, such as copy, find or reload, is built with page_first, so
    // adding one to this list takes its keys away from pages.
    return action == MenuAction::quit || action == MenuAction::close_window || action == MenuAction::back ||
           action == MenuAction::forward;
}

// Each action's GAction name and Cocoa selector, side by side.
struct ActionNames {
    // The search key of names_of, which stops at the first match, so an action needs exactly one
    // row.
    MenuAction action;
    // Also a search key, for menu_action: two rows with the same id would make the later action
    // unreachable from its id.
    std::string_view id;
    std::string_view cocoa_selector;  // empty: not on the macOS menu
};

// Every MenuAction value has a row. A new value without one still compiles, but its items would
// get an empty id, which menu_action cannot turn back into an action.
constexpr ActionNames action_names[] = {
    {MenuAction::about, "about", "orderFrontStandardAboutPanel:"},
    {MenuAction::quit, "quit", "terminate:"},
    {MenuAction::close_window, "close-window", "performClose:"},
    {MenuAction::print, "print", "print:"},
    {MenuAction::undo, "undo", "undo:"},
    {MenuAction::redo, "redo", "redo:"},
    {MenuAction::cut, "cut", "cut:"},
    {MenuAction::copy, "copy", "copy:"},
    {MenuAction::paste, "paste", "paste:"},
    {MenuAction::select_all, "select-all", "selectAll:"},
    {MenuAction::toggle_fullscreen, "toggle-fullscreen", "toggleFullScreen:"},
    {MenuAction::reload, "reload", ""},
    {MenuAction::reload_bypassing_cache, "reload-bypassing-cache", ""},
    {MenuAction::back, "back", ""},
    {MenuAction::forward, "forward", ""},
    {MenuAction::find, "find", ""},
    {MenuAction::actual_size, "actual-size", ""},
    {MenuAction::zoom_in, "zoom-in", ""},
    {MenuAction::zoom_out, "zoom-out", ""},
    {MenuAction::minimize, "minimize", "performMiniaturize:"},
    {MenuAction::zoom, "zoom", "performZoom:"},
    {MenuAction::hide, "hide", "hide:"},
    {MenuAction::hide_others, "hide-others", "hideOtherApplications:"},
};

// Null when the action has no row; callers turn that into an empty name. The pointer refers to the
// static table, so it never dangles.
const ActionNames* names_of(MenuAction action)
{
    const auto* found = std::ranges::find(action_names, action, &ActionNames::action);
    return found == std::end(action_names) ? nullptr : found;
}

// The one place where this code makes action items, so that an item's id and its key order both
// follow from the action and cannot disagree. The label is taken as menu text: an "&" in it marks
// the mnemonic, and a literal one must already be doubled.
MenuItem item(std::string label, MenuAction action, std::vector<std::string> accelerators = {})
{
    return platform::action_item(std::move(label), std::string(action_id(action)), std::move(accelerators),
                                 acts_before_the_page(action) ? platform::KeyOrder::app_first
                                                              : platform::KeyOrder::page_first);
}

// "About" and the application's name, or the bare word without a name.
std::string with_name(std::string_view word, std::optional<std::string_view> name)
{
    std::string label(word);
    // An empty name counts as no name; otherwise the label would end in a stray space, "Quit "
    // instead of "Quit".
    if (name && !name->empty()) {
        label += ' ';
        label += *name;
    }
    return label;
}

// A name put into a label: its own "&" are literal.
std::string literal(std::string_view text)
{
    // "R&D" becomes "R&&D", so the "D" is not taken for a mnemonic. Apply it once only: a second
    // pass would double the ampersands again.
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace

// The view points at a string literal in the table and stays valid for the whole run.
std::string_view action_id(MenuAction action)
{
    const ActionNames* names = names_of(action);
    return names ? names->id : std::string_view{};
}

// An empty result has two causes a caller cannot tell apart: a row without a selector, as for
// reload, or no row.
std::string_view cocoa_selector(MenuAction action)
{
    const ActionNames* names = names_of(action);
    return names ? names->cocoa_selector : std::string_view{};
}

// The inverse of action_id. The match is exact and case-sensitive, and since no row has an empty
// id, an empty string gives nullopt.
std::optional<MenuAction> menu_action(std::string_view id)
{
    const auto* found = std::ranges::find(action_names, id, &ActionNames::id);
    if (found == std::end(action_names)) return std::nullopt;
    return found->action;
}

std::vector<MenuItem> edit_items(MenuStyle style)
{
    const bool gtk = style == MenuStyle::gtk;
    // Accelerators are put together as text, so redo becomes "<Shift><Control>z" under GTK and
    // "<Shift><Meta>z" on macOS.
    const std::string primary = gtk ? "<Control>" : "<Meta>";
    std::vector<MenuItem> items = {
        item(gtk ? "&Undo" : "Undo", MenuAction::undo, {primary + "z"}),
        item(gtk ? "&Redo" : "Redo", MenuAction::redo, {"<Shift>" + primary + "z"}),
        platform::separator_item(),
        item("Cu&t", MenuAction::cut, {primary + "x"}),
        item("&Copy", MenuAction::copy, {primary + "c"}),
        item("&Paste", MenuAction::paste, {primary + "v"}),
    };
    // Has to come before Select All is appended, as the order of the vector is the order in the
    // menu. GTK gets eight entries, macOS seven.
    if (gtk) items.push_back(platform::separator_item());
    items.push_back(item("Select &All", MenuAction::select_all, {primary + "a"}));
    return items;
}

MenuBar macos_menu_bar(std::string_view product_name, std::optional<std::string_view> running_name,
                       std::string_view version)
{
    // Escaped once here for the About, Hide and Quit labels. An absent running name stays absent,
    // which leaves with_name to give the bare word.
    const std::optional<std::string> name =
        running_name ? std::optional<std::string>(literal(*running_name)) : std::nullopt;
    MenuBar bar;
    bar.menus = {
        Menu{
            .title = std::string(product_name),
            .role = MenuRole::application,
            .items =
                {
                    item(with_name("About", name), MenuAction::about),
                    platform::separator_item(),
                    platform::submenu_item("Services", {}, MenuRole::services),
                    platform::separator_item(),
                    item(with_name("Hide", name), MenuAction::hide, {"<Meta>h"}),
                    item("Hide Others", MenuAction::hide_others, {"<Alt><Meta>h"}),
                    platform::separator_item(),
                    item(with_name("Quit", name), MenuAction::quit, {"<Meta>q"}),
                },
        },
        Menu{.title = "File",
             .role = MenuRole::none,
             .items = {item("C&lose Window", MenuAction::close_window, {"<Meta>w"})}},
        Menu{.title = "Edit", .role = MenuRole::none, .items = edit_items(MenuStyle::macos)},
        Menu{.title = "View",
             .role = MenuRole::none,
             .items = {item("Toggle Full Screen", MenuAction::toggle_fullscreen, {"<Control><Meta>f"})}},
        Menu{
            .title = "Window",
            .role = MenuRole::windows,
            .items =
                {
                    item("&Minimize", MenuAction::minimize, {"<Meta>m"}),
                    item("Zoom", MenuAction::zoom),
                    platform::separator_item(),
                    item("C&lose Window", MenuAction::close_window, {"<Meta>w"}),
                },
        },
        Menu{.title = "Help", .role = MenuRole::help, .items = {}},
    };
    // The panel shows the product name as given, not the running name used in the item labels.
    bar.about = AboutPanel{.name = std::string(product_name), .version = std::string(version)};
    return bar;
}

namespace {

// Find is the GTK bar's alone: the macOS table is fixed without it.
std::vector<MenuItem> linux_edit_items()
{
    // edit_items returns a new vector, so what is appended here never reaches the macOS bar.
    std::vector<MenuItem> items = edit_items(MenuStyle::gtk);
    items.push_back(platform::separator_item());
    items.push_back(item("&Find\u2026", MenuAction::find, {"<Control>f"}));
    return items;
}

}  // namespace

MenuBar linux_menu_bar(std::string_view product_name, std::string_view version)
{
    // Only for labels. With the product name "R&D" this holds "R&&D", and the menu title below
    // becomes "&R&&D": the first ampersand marks the mnemonic, the doubled one is text.
    const std::string name = literal(product_name);
    MenuBar bar;
    bar.menus = {
        Menu{
            .title = "&" + name,
            .role = MenuRole::application,
            .items =
                {
                    item("&About " + name, MenuAction::about),
                    platform::separator_item(),
                    item("&Quit " + name, MenuAction::quit, {"<Control>q"}),
                },
        },
        Menu{.title = "&File",
             .role = MenuRole::none,
             .items = {item("&Print…", MenuAction::print, {"<Control>p"}), platform::separator_item(),
                       item("&Close Window", MenuAction::close_window, {"<Control>w"})}},
        Menu{.title = "&Edit", .role = MenuRole::none, .items = linux_edit_items()},
        Menu{
            .title = "&View",
            .role = MenuRole::none,
            .items =
                {
                    item("Toggle &Full Screen", MenuAction::toggle_fullscreen, {"F11"}),
                    platform::separator_item(),
                    item("&Back", MenuAction::back, {"<Alt>Left", "Back"}),
                    item("For&ward", MenuAction::forward, {"<Alt>Right", "Forward"}),
                    item("&Reload", MenuAction::reload, {"<Control>r", "F5"}),
                    item("Reload Bypassing &Cache", MenuAction::reload_bypassing_cache,
                         {"<Shift><Control>r", "<Shift>F5"}),
                    platform::separator_item(),
                    item("&Actual Size", MenuAction::actual_size, {"<Control>0", "<Control>KP_0"}),
                    item("Zoom &In", MenuAction::zoom_in, {"<Control>plus", "<Control>equal", "<Control>KP_Add"}),
                    item("Zoom &Out", MenuAction::zoom_out, {"<Control>minus", "<Control>KP_Subtract"}),
                },
        },
        Menu{
            .title = "&Window",
            .role = MenuRole::windows,
            // Named for what it does, so that it is not taken for the
            // page's zoom in the View menu.
            .items = {item("&Minimize", MenuAction::minimize), item("Ma&ximize", MenuAction::zoom)},
        },
        // No Help menu: it would have nothing in it (About is in the
        // application's own menu, as GNOME applications have it).
    };
    // Takes the original product name, since the doubled ampersands belong to menu labels only.
    bar.about = AboutPanel{.name = std::string(product_name), .version = std::string(version)};
    return bar;
}

}  // namespace korvane::shell
