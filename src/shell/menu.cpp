#include "shell/menu.hpp"

#include <utility>

namespace korvane::shell {
namespace {

MenuItem item(std::string label, MenuAction action, std::vector<std::string> accelerators = {})
{
    return MenuItem{
        .kind = MenuItem::Kind::action,
        .label = std::move(label),
        .action = action,
        .accelerators = std::move(accelerators),
        .role = MenuRole::none,
        .submenu = {},
    };
}

MenuItem separator()
{
    MenuItem line;
    line.kind = MenuItem::Kind::separator;
    return line;
}

// "About" and the application's name, or the bare word without a name.
std::string with_name(std::string_view word, std::optional<std::string_view> name)
{
    std::string label(word);
    if (name && !name->empty()) {
        label += ' ';
        label += *name;
    }
    return label;
}

// A name put into a label: its own "&" are literal.
std::string literal(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace

std::string_view action_id(MenuAction action)
{
    switch (action) {
    case MenuAction::about:
        return "about";
    case MenuAction::quit:
        return "quit";
    case MenuAction::close_window:
        return "close-window";
    case MenuAction::print:
        return "print";
    case MenuAction::undo:
        return "undo";
    case MenuAction::redo:
        return "redo";
    case MenuAction::cut:
        return "cut";
    case MenuAction::copy:
        return "copy";
    case MenuAction::paste:
        return "paste";
    case MenuAction::select_all:
        return "select-all";
    case MenuAction::toggle_fullscreen:
        return "toggle-fullscreen";
    case MenuAction::reload:
        return "reload";
    case MenuAction::actual_size:
        return "actual-size";
    case MenuAction::zoom_in:
        return "zoom-in";
    case MenuAction::zoom_out:
        return "zoom-out";
    case MenuAction::minimize:
        return "minimize";
    case MenuAction::zoom:
        return "zoom";
    case MenuAction::hide:
        return "hide";
    case MenuAction::hide_others:
        return "hide-others";
    }
    return {};
}

std::string_view cocoa_selector(MenuAction action)
{
    switch (action) {
    case MenuAction::about:
        return "orderFrontStandardAboutPanel:";
    case MenuAction::quit:
        return "terminate:";
    case MenuAction::close_window:
        return "performClose:";
    case MenuAction::print:
        return "print:";
    case MenuAction::undo:
        return "undo:";
    case MenuAction::redo:
        return "redo:";
    case MenuAction::cut:
        return "cut:";
    case MenuAction::copy:
        return "copy:";
    case MenuAction::paste:
        return "paste:";
    case MenuAction::select_all:
        return "selectAll:";
    case MenuAction::toggle_fullscreen:
        return "toggleFullScreen:";
    case MenuAction::minimize:
        return "performMiniaturize:";
    case MenuAction::zoom:
        return "performZoom:";
    case MenuAction::hide:
        return "hide:";
    case MenuAction::hide_others:
        return "hideOtherApplications:";
    case MenuAction::reload:
    case MenuAction::actual_size:
    case MenuAction::zoom_in:
    case MenuAction::zoom_out:
        return {};
    }
    return {};
}

MenuBar macos_menu_bar(std::string_view product_name, std::optional<std::string_view> running_name,
                       std::string_view version)
{
    const std::optional<std::string> name =
        running_name ? std::optional<std::string>(literal(*running_name)) : std::nullopt;
    MenuItem services{
        .kind = MenuItem::Kind::submenu,
        .label = "Services",
        .action = std::nullopt,
        .accelerators = {},
        .role = MenuRole::services,
        .submenu = {},
    };
    MenuBar bar;
    bar.menus = {
        Menu{
            .title = std::string(product_name),
            .role = MenuRole::application,
            .items =
                {
                    item(with_name("About", name), MenuAction::about),
                    separator(),
                    std::move(services),
                    separator(),
                    item(with_name("Hide", name), MenuAction::hide, {"<Meta>h"}),
                    item("Hide Others", MenuAction::hide_others, {"<Alt><Meta>h"}),
                    separator(),
                    item(with_name("Quit", name), MenuAction::quit, {"<Meta>q"}),
                },
        },
        Menu{.title = "File",
             .role = MenuRole::none,
             .items = {item("C&lose Window", MenuAction::close_window, {"<Meta>w"})}},
        Menu{
            .title = "Edit",
            .role = MenuRole::none,
            .items =
                {
                    item("Undo", MenuAction::undo, {"<Meta>z"}),
                    item("Redo", MenuAction::redo, {"<Shift><Meta>z"}),
                    separator(),
                    item("Cu&t", MenuAction::cut, {"<Meta>x"}),
                    item("&Copy", MenuAction::copy, {"<Meta>c"}),
                    item("&Paste", MenuAction::paste, {"<Meta>v"}),
                    item("Select &All", MenuAction::select_all, {"<Meta>a"}),
                },
        },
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
                    separator(),
                    item("C&lose Window", MenuAction::close_window, {"<Meta>w"}),
                },
        },
        Menu{.title = "Help", .role = MenuRole::help, .items = {}},
    };
    bar.about = AboutPanel{.name = std::string(product_name), .version = std::string(version)};
    return bar;
}

MenuBar linux_menu_bar(std::string_view product_name, std::string_view version)
{
    const std::string name = literal(product_name);
    MenuBar bar;
    bar.menus = {
        Menu{
            .title = "&" + name,
            .role = MenuRole::application,
            .items =
                {
                    item("&About " + name, MenuAction::about),
                    separator(),
                    item("&Quit " + name, MenuAction::quit, {"<Control>q"}),
                },
        },
        Menu{.title = "&File",
             .role = MenuRole::none,
             .items = {item("&Print…", MenuAction::print, {"<Control>p"}), separator(),
                       item("&Close Window", MenuAction::close_window, {"<Control>w"})}},
        Menu{
            .title = "&Edit",
            .role = MenuRole::none,
            .items =
                {
                    item("&Undo", MenuAction::undo, {"<Control>z"}),
                    item("&Redo", MenuAction::redo, {"<Shift><Control>z"}),
                    separator(),
                    item("Cu&t", MenuAction::cut, {"<Control>x"}),
                    item("&Copy", MenuAction::copy, {"<Control>c"}),
                    item("&Paste", MenuAction::paste, {"<Control>v"}),
                    separator(),
                    item("Select &All", MenuAction::select_all, {"<Control>a"}),
                },
        },
        Menu{
            .title = "&View",
            .role = MenuRole::none,
            .items =
                {
                    item("Toggle &Full Screen", MenuAction::toggle_fullscreen, {"F11"}),
                    separator(),
                    item("&Reload", MenuAction::reload, {"<Control>r", "F5"}),
                    separator(),
                    item("&Actual Size", MenuAction::actual_size, {"<Control>0"}),
                    item("Zoom &In", MenuAction::zoom_in, {"<Control>plus", "<Control>equal"}),
                    item("Zoom &Out", MenuAction::zoom_out, {"<Control>minus"}),
                },
        },
        Menu{
            .title = "&Window",
            .role = MenuRole::windows,
            .items = {item("&Minimize", MenuAction::minimize), item("&Zoom", MenuAction::zoom)},
        },
        Menu{.title = "&Help", .role = MenuRole::help, .items = {}},
    };
    bar.about = AboutPanel{.name = std::string(product_name), .version = std::string(version)};
    return bar;
}

std::string display_label(std::string_view label)
{
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += label[i];
    }
    return out;
}

std::string gtk_label(std::string_view label)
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

}  // namespace korvane::shell
