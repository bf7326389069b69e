/*
 * Builds the application's menu and carries out what its items ask for. The step from
 * app_menu_step runs install_app_menu, which builds the bar, has add_actions walk it to fill a
 * table of closures, and hands both to the platform. Choosing an item runs its closure, which goes
 * through perform_menu_action to the application or to the main window. The window is looked up by
 * label at each choice, so no window pointer is kept between choices. The closures do hold the App
 * by reference, so it must outlive the installed menu.
 */
#include "shell/app_menu.hpp"

#include "shell/main_window.hpp"

#include <algorithm>
#include <iterator>

namespace korvane::shell {
namespace {

platform::Window* main_window(platform::App& app)
{
    return app.find_window(main_window_label);
}

// Discards the operation's Result, so an absent window and a failed operation look the same to the
// caller: nothing is reported.
void on_main_window(platform::App& app, const std::function<Result<void>(platform::Window&)>& operation)
{
    if (platform::Window* window = main_window(app)) (void)operation(*window);
}

void edit(platform::App& app, platform::EditingCommand command)
{
    on_main_window(app, [command](platform::Window& window) { return window.execute_editing_command(command); });
}

// An empty direction resets the level to 1.0 without reading the current one. A step needs the
// current level first, and if that read fails the zoom stays as it was.
void zoom(platform::App& app, std::optional<ZoomDirection> direction)
{
    on_main_window(app, [direction](platform::Window& window) -> Result<void> {
        if (!direction) return window.set_zoom_level(1.0);
        auto current = window.zoom_level();
        if (!current) return std::unexpected(current.error());
        return window.set_zoom_level(next_zoom_level(*current, *direction));
    });
}

// Every item of `items` runs its action, through `perform_menu_action`.
void add_actions(platform::App& app, const std::vector<MenuItem>& items, const AboutPanel& about,
                 platform::MenuActions& actions)
{
    for (const auto& item : items) {
        // Runs before the kind test because an item that only opens a submenu is not itself an
        // action; with the test first, everything nested below it would go unregistered.
        add_actions(app, item.submenu, about, actions);
        if (item.kind != MenuItem::Kind::action) continue;
        // An identifier that menu_action does not recognise gets no entry. Each closure takes its
        // own copy of `about`, since the bar it comes from is local to install_app_menu and is
        // gone when the user picks an item.
        if (const auto action = menu_action(item.action))
            actions[item.action] = [&app, action = *action, about] { perform_menu_action(app, action, about); };
    }
}

}  // namespace

// Both searches rely on zoom_steps being in ascending order. From 1.0, zooming in gives 1.1 and
// out gives 0.9; from 0.95, between two steps, they give 1.0 and 0.9. If 1.1 reads back as 1.0999,
// zooming in still gives 1.25, where a plain comparison would pick 1.1 again and seem to do
// nothing.
double next_zoom_level(double current, ZoomDirection direction)
{
    // A small tolerance: a level set from a step reads back as that step.
    constexpr double tolerance = 1e-3;
    if (direction == ZoomDirection::in) {
        const auto next = std::ranges::find_if(zoom_steps, [&](double step) { return step > current + tolerance; });
        return next == std::end(zoom_steps) ? std::end(zoom_steps)[-1] : *next;
    }
    // Walks from the largest step down, so the first match is the nearest one below; a forward
    // search would return 0.25 for nearly every level.
    const auto below = std::ranges::find_if(std::rbegin(zoom_steps), std::rend(zoom_steps),
                                            [&](double step) { return step < current - tolerance; });
    return below == std::rend(zoom_steps) ? zoom_steps[0] : *below;
}

void perform_menu_action(platform::App& app, MenuAction action, const AboutPanel& about)
{
    using platform::EditingCommand;
    switch (action) {
    case MenuAction::about: {
        platform::AboutDialog dialog{.name = about.name, .version = about.version, .parent = std::nullopt};
        // Without an open main window the parent stays empty and the dialog is still shown.
        if (main_window(app)) dialog.parent = std::string(main_window_label);
        (void)app.show_about(std::move(dialog));
        return;
    }
    case MenuAction::quit:
        app.quit();
        return;
    case MenuAction::close_window:
        on_main_window(app, [](platform::Window& window) { return window.close(); });
        return;
    case MenuAction::print:
        on_main_window(app, [](platform::Window& window) { return window.print(); });
        return;
    case MenuAction::undo:
        return edit(app, EditingCommand::undo);
    case MenuAction::redo:
        return edit(app, EditingCommand::redo);
    case MenuAction::cut:
        return edit(app, EditingCommand::cut);
    case MenuAction::copy:
        return edit(app, EditingCommand::copy);
    case MenuAction::paste:
        return edit(app, EditingCommand::paste);
    case MenuAction::select_all:
        return edit(app, EditingCommand::select_all);
    case MenuAction::toggle_fullscreen:
        on_main_window(app, [](platform::Window& window) { return window.toggle_fullscreen(); });
        return;
    case MenuAction::reload:
        on_main_window(app, [](platform::Window& window) { return window.reload(); });
        return;
    case MenuAction::reload_bypassing_cache:
        on_main_window(app, [](platform::Window& window) { return window.reload_bypassing_cache(); });
        return;
    case MenuAction::back:
        on_main_window(app, [](platform::Window& window) { return window.go_back(); });
        return;
    case MenuAction::forward:
        on_main_window(app, [](platform::Window& window) { return window.go_forward(); });
        return;
    case MenuAction::find:
        on_main_window(app, [](platform::Window& window) { return window.show_find_bar(); });
        return;
    case MenuAction::actual_size:
        return zoom(app, std::nullopt);
    case MenuAction::zoom_in:
        return zoom(app, ZoomDirection::in);
    case MenuAction::zoom_out:
        return zoom(app, ZoomDirection::out);
    case MenuAction::minimize:
        on_main_window(app, [](platform::Window& window) { return window.minimize(); });
        return;
    // Changes the size of the window, not of the page: page zoom is actual_size, zoom_in and
    // zoom_out.
    case MenuAction::zoom:
        on_main_window(app, [](platform::Window& window) { return window.toggle_maximize(); });
        return;
    case MenuAction::hide:
    case MenuAction::hide_others:
        // The macOS menu's own; the Linux menu does not carry them.
        return;
    }
}

Result<void> install_app_menu(platform::App& app, std::string_view product_name, std::string_view version)
{
    MenuBar bar = linux_menu_bar(product_name, version);
    platform::MenuActions actions;
    for (const auto& menu : bar.menus) add_actions(app, menu.items, bar.about, actions);
    // The moves come last because the walk above still reads the menus.
    return app.set_menu(std::move(bar.menus), std::move(actions));
}

platform::SetupStep app_menu_step(std::string product_name, std::string version)
{
    // The closure owns both strings, so the views it passes on stay valid however late the step
    // runs.
    return [product_name = std::move(product_name), version = std::move(version)](platform::App& app) {
        return install_app_menu(app, product_name, version);
    };
}

}  // namespace korvane::shell
