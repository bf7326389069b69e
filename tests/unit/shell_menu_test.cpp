// The application menu as data: the macOS table and the Linux menu bar.

#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvane::shell {
namespace {

// One row per item, flattened: the menu's title, the item's stored label
// ("-" for a separator, "Services" for the system submenu), its action (the
// Cocoa selector on macOS, the action id on Linux) and its accelerators.
struct Row {
    std::string menu;
    std::string label;
    std::string action;
    std::vector<std::string> accelerators;
    // Compares all four fields, so two rows differ even if only the order of their accelerators
    // does.
    friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this operator and uses it to print rows when a comparison fails, instead of
// dumping their bytes.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    out << row.menu << " | " << row.label << " | " << row.action << " |";
    for (const auto& a : row.accelerators) out << ' ' << a;
    return out;
}

// Chooses what goes into a row's action column; the other columns are filled the same way for
// both.
enum class Platform { macos, linux_gtk };

// Turns a menu bar into one row per item, in order, so that a test can compare an entire bar with
// a table. Item roles, key order and the contents of submenus are not carried over and need checks
// of their own.
std::vector<Row> rows(const MenuBar& bar, Platform platform)
{
    std::vector<Row> out;
    for (const Menu& menu : bar.menus) {
        // A menu without items would otherwise leave no row and vanish from the comparison; the
        // macOS Help menu depends on this.
        if (menu.items.empty()) out.push_back({menu.title, "(empty)", "", {}});
        for (const MenuItem& item : menu.items) {
            switch (item.kind) {
            case MenuItem::Kind::separator:
                out.push_back({menu.title, "-", "", {}});
                break;
            // The submenu is not entered; it stands as one row under its own label.
            case MenuItem::Kind::submenu:
                out.push_back({menu.title, item.label, "submenu", {}});
                break;
            // The macOS branch dereferences the looked-up action, so every action item there must
            // carry a known id. For example, "select-all" is shown as "selectAll:", while the
            // Linux branch would keep "select-all".
            case MenuItem::Kind::action:
                // The Linux bar installs the id itself; the macOS table maps it.
                out.push_back(
                    {menu.title, item.label,
                     platform == Platform::macos ? std::string(cocoa_selector(*menu_action(item.action))) : item.action,
                     item.accelerators});
                break;
            }
        }
    }
    return out;
}

TEST(MacosMenu, TheStandardTable)
{
    // The arguments are the product name, the name reported for the running application, and the
    // version. The first two are equal here; the next test tells them apart.
    const MenuBar bar = macos_menu_bar("Korvane", "Korvane", "0.1.3");
    // <Meta> is the Command key, <Alt> the Option key.
    const std::vector<Row> expected = {
        {"Korvane", "About Korvane", "orderFrontStandardAboutPanel:", {}},
        {"Korvane", "-", "", {}},
        {"Korvane", "Services", "submenu", {}},
        {"Korvane", "-", "", {}},
        {"Korvane", "Hide Korvane", "hide:", {"<Meta>h"}},
        {"Korvane", "Hide Others", "hideOtherApplications:", {"<Alt><Meta>h"}},
        {"Korvane", "-", "", {}},
        {"Korvane", "Quit Korvane", "terminate:", {"<Meta>q"}},
        {"File", "C&lose Window", "performClose:", {"<Meta>w"}},
        {"Edit", "Undo", "undo:", {"<Meta>z"}},
        {"Edit", "Redo", "redo:", {"<Shift><Meta>z"}},
        {"Edit", "-", "", {}},
        {"Edit", "Cu&t", "cut:", {"<Meta>x"}},
        {"Edit", "&Copy", "copy:", {"<Meta>c"}},
        {"Edit", "&Paste", "paste:", {"<Meta>v"}},
        {"Edit", "Select &All", "selectAll:", {"<Meta>a"}},
        {"View", "Toggle Full Screen", "toggleFullScreen:", {"<Control><Meta>f"}},
        {"Window", "&Minimize", "performMiniaturize:", {"<Meta>m"}},
        {"Window", "Zoom", "performZoom:", {}},
        {"Window", "-", "", {}},
        {"Window", "C&lose Window", "performClose:", {"<Meta>w"}},
        {"Help", "(empty)", "", {}},
    };
    // Order and repeats matter: Close Window appears under both File and Window with the same
    // accelerator, and both rows are needed.
    EXPECT_EQ(rows(bar, Platform::macos), expected);

    // Must hold before the loop below, which indexes an array of six roles by menu position.
    ASSERT_EQ(bar.menus.size(), 6u);
    const MenuRole roles[] = {MenuRole::application, MenuRole::none,    MenuRole::none,
                              MenuRole::none,        MenuRole::windows, MenuRole::help};
    for (std::size_t i = 0; i < bar.menus.size(); ++i) EXPECT_EQ(bar.menus[i].role, roles[i]) << bar.menus[i].title;
    // Index 2 is the item after About and the first separator. The role marks it as the Services
    // menu, and its own list is left empty.
    EXPECT_EQ(bar.menus[0].items[2].role, MenuRole::services);
    EXPECT_TRUE(bar.menus[0].items[2].submenu.empty());
    EXPECT_EQ(bar.about.name, "Korvane");
    EXPECT_EQ(bar.about.version, "0.1.3");
}

TEST(MacosMenu, NamesComeFromTheRunningApplication)
{
    // Picks the three labels that contain the application's name. The indexes follow the table
    // above: 0 is About, 4 is Hide and 7 is Quit, with separators, Services and Hide Others
    // between them. The labels are copied, so the temporary bar passed in may go away afterwards.
    const auto labels = [](const MenuBar& bar) {
        const auto& items = bar.menus.front().items;
        return std::vector<std::string>{items[0].label, items[4].label, items[7].label};
    };
    // With no reported name, or an empty one as in the next check, the labels shrink to the bare
    // verb; they do not fall back to the product name.
    EXPECT_EQ(labels(macos_menu_bar("Korvane", std::nullopt, "0.1.3")),
              (std::vector<std::string>{"About", "Hide", "Quit"}));
    EXPECT_EQ(labels(macos_menu_bar("Korvane", "", "0.1.3")), (std::vector<std::string>{"About", "Hide", "Quit"}));
    EXPECT_EQ(
        labels(macos_menu_bar("Korvane", "Korvane Beta & Co", "0.1.3")),
        // The name's own "&" stays literal: no mnemonic is made of it.
        (std::vector<std::string>{"About Korvane Beta && Co", "Hide Korvane Beta && Co", "Quit Korvane Beta && Co"}));
    // The menu's own title is the product name whatever the system reports.
    EXPECT_EQ(macos_menu_bar("Korvane", "Other", "0.1.3").menus.front().title, "Korvane");
}

TEST(LinuxMenu, TheMenuBarOfAGtkApplication)
{
    const MenuBar bar = linux_menu_bar("Korvane", "0.1.3");
    const std::vector<Row> expected = {
        {"&Korvane", "&About Korvane", "about", {}},
        {"&Korvane", "-", "", {}},
        {"&Korvane", "&Quit Korvane", "quit", {"<Control>q"}},
        {"&File", "&Print…", "print", {"<Control>p"}},
        {"&File", "-", "", {}},
        {"&File", "&Close Window", "close-window", {"<Control>w"}},
        {"&Edit", "&Undo", "undo", {"<Control>z"}},
        {"&Edit", "&Redo", "redo", {"<Shift><Control>z"}},
        {"&Edit", "-", "", {}},
        {"&Edit", "Cu&t", "cut", {"<Control>x"}},
        {"&Edit", "&Copy", "copy", {"<Control>c"}},
        {"&Edit", "&Paste", "paste", {"<Control>v"}},
        {"&Edit", "-", "", {}},
        {"&Edit", "Select &All", "select-all", {"<Control>a"}},
        {"&Edit", "-", "", {}},
        {"&Edit", "&Find\u2026", "find", {"<Control>f"}},
        {"&View", "Toggle &Full Screen", "toggle-fullscreen", {"F11"}},
        {"&View", "-", "", {}},
        {"&View", "&Back", "back", {"<Alt>Left", "Back"}},
        {"&View", "For&ward", "forward", {"<Alt>Right", "Forward"}},
        {"&View", "&Reload", "reload", {"<Control>r", "F5"}},
        {"&View", "Reload Bypassing &Cache", "reload-bypassing-cache", {"<Shift><Control>r", "<Shift>F5"}},
        {"&View", "-", "", {}},
        {"&View", "&Actual Size", "actual-size", {"<Control>0", "<Control>KP_0"}},
        {"&View", "Zoom &In", "zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        {"&View", "Zoom &Out", "zoom-out", {"<Control>minus", "<Control>KP_Subtract"}},
        {"&Window", "&Minimize", "minimize", {}},
        {"&Window", "Ma&ximize", "zoom", {}},
    };
    // Ids and labels need not agree: the item labelled Maximize carries the id "zoom", while the
    // page zoom uses "zoom-in", "zoom-out" and "actual-size".
    EXPECT_EQ(rows(bar, Platform::linux_gtk), expected);
    EXPECT_EQ(bar.about.name, "Korvane");
    EXPECT_EQ(bar.about.version, "0.1.3");
}

TEST(LinuxMenu, NoMacOnlyItemsNoClashes)
{
    const MenuBar bar = linux_menu_bar("Korvane", "0.1.3");
    // Accelerators work across the whole window, so this set spans all menus, whereas mnemonics
    // are collected afresh for each menu.
    std::set<std::string> accelerators;
    std::set<MenuAction> actions;
    for (const Menu& menu : bar.menus) {
        std::set<char> mnemonics;
        for (const MenuItem& item : menu.items) {
            EXPECT_NE(item.kind, MenuItem::Kind::submenu) << item.label;
            EXPECT_EQ(item.role, MenuRole::none) << item.label;
            // Separators have no action or mnemonic to check.
            if (item.kind != MenuItem::Kind::action) continue;
            const auto action = menu_action(item.action);
            // Stops the test on an unknown id, because the optional is dereferenced next.
            ASSERT_TRUE(action) << item.action;
            EXPECT_NE(*action, MenuAction::hide);
            EXPECT_NE(*action, MenuAction::hide_others);
            // insert reports false for a value already present, so an action offered twice
            // anywhere in the bar fails here.
            EXPECT_TRUE(actions.insert(*action).second) << item.label;
            for (const auto& a : item.accelerators) EXPECT_TRUE(accelerators.insert(a).second) << a;
            // One mnemonic per item, none shared within its menu.
            const auto mark = item.label.find('&');
            // Guards the index below: without a mark there is no character after it to read.
            ASSERT_NE(mark, std::string::npos) << item.label;
            // The mnemonic is the character after the mark, so "Cu&t" gives 't'. It is lowercased
            // first, so "&Copy" and a label marked at a small 'c' would count as a clash.
            EXPECT_TRUE(mnemonics.insert(static_cast<char>(std::tolower(item.label[mark + 1]))).second) << item.label;
        }
    }
    // Every action the Linux shell maps is reachable from the menu.
    EXPECT_EQ(actions.size(), 21u);
}

TEST(LinuxMenu, OnlyQuitCloseAndHistoryActBeforeThePage)
{
    // The loop binds to a member of the temporary bar, which keeps the whole bar alive until the
    // loop ends.
    for (const Menu& menu : linux_menu_bar("Korvane", "0.1.3").menus) {
        EXPECT_FALSE(menu.items.empty()) << menu.title;
        for (const MenuItem& item : menu.items) {
            if (item.kind != MenuItem::Kind::action) continue;
            const auto action = menu_action(item.action);
            ASSERT_TRUE(action) << item.action;
            // These four take their keys before the page sees them, so a page cannot swallow
            // <Control>q, <Control>w or <Alt>Left. All other items let the page handle the key
            // first, which leaves it free to treat <Control>z or <Control>f in its own way.
            const bool reserved = *action == MenuAction::quit || *action == MenuAction::close_window ||
                                  *action == MenuAction::back || *action == MenuAction::forward;
            EXPECT_EQ(item.key_order, reserved ? platform::KeyOrder::app_first : platform::KeyOrder::page_first)
                << item.label;
        }
    }
}

TEST(EditItems, OneTableInEitherStyle)
{
    // The same actions and mnemonics in both; only the modifier, Undo and
    // Redo's mnemonics and the line before Select All differ.
    const auto flat = [](const std::vector<MenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            std::string row = item.kind == MenuItem::Kind::separator ? "-" : item.label + " " + item.action;
            for (const auto& a : item.accelerators) row += " " + a;
            out.push_back(row);
        }
        return out;
    };
    EXPECT_EQ(
        flat(edit_items(MenuStyle::macos)),
        (std::vector<std::string>{"Undo undo <Meta>z", "Redo redo <Shift><Meta>z", "-", "Cu&t cut <Meta>x",
                                  "&Copy copy <Meta>c", "&Paste paste <Meta>v", "Select &All select-all <Meta>a"}));
    // Compared with the macOS list, there is one more separator, before Select All, and Undo and
    // Redo gain mnemonics.
    EXPECT_EQ(flat(edit_items(MenuStyle::gtk)),
              (std::vector<std::string>{"&Undo undo <Control>z", "&Redo redo <Shift><Control>z", "-",
                                        "Cu&t cut <Control>x", "&Copy copy <Control>c", "&Paste paste <Control>v", "-",
                                        "Select &All select-all <Control>a"}));
}

TEST(MenuActions, IdsAreDistinctGActionNames)
{
    std::set<std::string_view> ids;
    // Walks the enumeration by number, so it relies on the values being consecutive, with about
    // first and hide_others last. An action added outside that range would go unchecked.
    for (int a = static_cast<int>(MenuAction::about); a <= static_cast<int>(MenuAction::hide_others); ++a) {
        const auto action = static_cast<MenuAction>(a);
        const std::string_view id = action_id(action);
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(ids.insert(id).second) << id;
        // The id must lead back to the same action, so the two lookups cannot drift apart.
        EXPECT_EQ(menu_action(id), action) << id;
        // The cast is needed because islower is undefined for negative values, which a plain char
        // may hold.
        for (const char c : id) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '-') << id;
    }
    // The lookup is case-sensitive, and the empty text that follows is no action either; both give
    // an empty optional rather than a default.
    EXPECT_EQ(menu_action("Quit"), std::nullopt);
    EXPECT_EQ(menu_action(""), std::nullopt);
}

}  // namespace
}  // namespace korvane::shell
