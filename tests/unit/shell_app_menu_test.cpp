// The menu bar installed on a recording window shell: each item's action on
// the main window or the application; the zoom steps; the local content
// registered before the window.

#include "config/assets.hpp"
#include "shell/app_menu.hpp"
#include "shell/setup.hpp"
#include "shell_recording.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace korvane::shell {
namespace {

using platform::recording::RecordingApp;

// The label "main" ties this window to the menu: the expected calls end in it, as in "undo"
// becoming "edit undo main", and the tests look the window up by it. The address literal must
// parse, because its result is unwrapped without a check.
platform::WindowSettings plain_window()
{
    platform::WindowSettings settings;
    settings.label = "main";
    settings.title = "Korvane";
    settings.content = url::parse("https://studio.example/").value();
    settings.width = 1440;
    settings.height = 900;
    return settings;
}

// Searches depth first: an item is tested before its submenu, and the submenu before the next
// sibling, so the first match in menu order wins. The result points into the caller's vector and
// is good only while that vector stays unchanged; nullptr means no item has the action.
const platform::MenuItem* find_item(const std::vector<platform::MenuItem>& items, std::string_view action)
{
    for (const auto& item : items) {
        if (item.action == action) return &item;
        if (const auto* inner = find_item(item.submenu, action)) return inner;
    }
    return nullptr;
}

TEST(AppMenu, InstallsTheLinuxBarWithItsAccelerators)
{
    RecordingApp app;
    ASSERT_TRUE(install_app_menu(app, "Korvane", "0.1.3"));
    // A fatal check, because indexes 0 and 4 are read next.
    ASSERT_EQ(app.menu.size(), 5u);
    EXPECT_EQ(app.menu[0].title, "&Korvane");
    EXPECT_EQ(app.menu[4].title, "&Window");
    for (const auto& menu : app.menu) EXPECT_FALSE(menu.items.empty()) << menu.title;
    const struct {
        const char* action;
        std::vector<std::string> accelerators;
    } cases[] = {
        {"quit", {"<Control>q"}},         {"close-window", {"<Control>w"}},
        {"undo", {"<Control>z"}},         {"redo", {"<Shift><Control>z"}},
        {"copy", {"<Control>c"}},         {"paste", {"<Control>v"}},
        {"select-all", {"<Control>a"}},   {"toggle-fullscreen", {"F11"}},
        {"reload", {"<Control>r", "F5"}}, {"zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        {"back", {"<Alt>Left", "Back"}},  {"reload-bypassing-cache", {"<Shift><Control>r", "<Shift>F5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Once an item is found, the remaining menus are not searched, so the first menu holding
        // the action supplies the pointer.
        const platform::MenuItem* found = nullptr;
        for (const auto& menu : app.menu)
            if (!found) found = find_item(menu.items, c.action);
        ASSERT_NE(found, nullptr);
        // The whole vector is compared, so order and number count: "reload" must list <Control>r
        // before F5 and nothing else.
        EXPECT_EQ(found->accelerators, c.accelerators);
    }
}

TEST(AppMenu, EachActionReachesTheMainWindowOrTheApplication)
{
    RecordingApp app;
    ASSERT_TRUE(app.create_window(plain_window()));
    ASSERT_TRUE(install_app_menu(app, "Korvane", "0.1.3"));
    const struct {
        const char* action;
        const char* call;
    } cases[] = {
        {"undo", "edit undo main"},
        {"redo", "edit redo main"},
        {"cut", "edit cut main"},
        {"copy", "edit copy main"},
        {"paste", "edit paste main"},
        {"select-all", "edit select_all main"},
        {"toggle-fullscreen", "toggle_fullscreen main"},
        {"reload", "reload main"},
        {"reload-bypassing-cache", "reload-bypassing-cache main"},
        {"back", "back main"},
        {"forward", "forward main"},
        {"find", "find main"},
        {"minimize", "minimize main"},
        {"zoom", "toggle_maximize main"},
        {"about", "about Korvane 0.1.3"},
    };
    // All cases share one application and one window, so each looks only at the last call logged.
    // Closing and quitting are left for afterwards, since closing takes away the window that the
    // other actions need.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        app.trigger_menu_action(c.action);
        // Must stop the test here, because back() on an empty log is undefined.
        ASSERT_FALSE(app.calls().empty());
        EXPECT_EQ(app.calls().back(), c.call);
    }
    ASSERT_EQ(app.abouts.size(), 1u);
    // The second half of the record is the label of the window the dialog belongs to.
    EXPECT_EQ(app.abouts[0].second, "main");
    app.trigger_menu_action("close-window");
    EXPECT_EQ(app.find_window("main"), nullptr);
    // The close must be logged exactly once, and the next check shows that losing the only window
    // does not by itself request a quit.
    EXPECT_EQ(std::ranges::count(app.calls(), std::string("closed main")), 1);
    EXPECT_FALSE(app.quit_requested());
    app.trigger_menu_action("quit");
    // Dispatched work is run before the flag is read, so the check holds whether the quit is
    // carried out at once or queued.
    app.run_dispatched();
    EXPECT_TRUE(app.quit_requested());
}

TEST(AppMenu, ZoomStepsFromTheCurrentLevelAndBackToActualSize)
{
    RecordingApp app;
    ASSERT_TRUE(app.create_window(plain_window()));
    ASSERT_TRUE(install_app_menu(app, "Korvane", "0.1.3"));
    auto* window = app.window("main");
    ASSERT_NE(window, nullptr);
    app.trigger_menu_action("zoom-in");
    EXPECT_DOUBLE_EQ(window->zoom, 1.1);
    // The steps come from a list of levels, not from a fixed increment: 1.1 goes to 1.25, where
    // adding 0.1 again would give 1.2.
    app.trigger_menu_action("zoom-in");
    EXPECT_DOUBLE_EQ(window->zoom, 1.25);
    app.trigger_menu_action("actual-size");
    EXPECT_DOUBLE_EQ(window->zoom, 1.0);
    // Starts from the 1.0 just restored, so it also shows that the next step uses the window's
    // current level rather than the earlier 1.25.
    app.trigger_menu_action("zoom-out");
    EXPECT_DOUBLE_EQ(window->zoom, 0.9);
}

TEST(AppMenu, WithoutTheMainWindowWindowActionsDoNothing)
{
    RecordingApp app;
    ASSERT_TRUE(install_app_menu(app, "Korvane", "0.1.3"));
    // Installing the menu may log calls of its own, so the log is compared with its length at this
    // point rather than with zero.
    const auto before = app.calls().size();
    for (const char* action : {"copy", "close-window", "zoom-in", "toggle-fullscreen"}) app.trigger_menu_action(action);
    EXPECT_EQ(app.calls().size(), before);
    app.trigger_menu_action("about");
    ASSERT_EQ(app.abouts.size(), 1u);
    // The about dialog still opens with no main window; its owner's label is then empty.
    EXPECT_EQ(app.abouts[0].second, "");
}

TEST(ZoomSteps, NextLevelInEitherDirection)
{
    // A level between two steps moves to the neighbour on the asked side: 1.05 goes in to 1.1 and
    // out to 1.0. The ends hold, 5.0 going in and 0.25 going out, and a level outside the range
    // comes back to the nearest end, 0.1 to 0.25 and 9.0 to 5.0.
    const struct {
        double current;
        ZoomDirection direction;
        double next;
    } cases[] = {
        {1.0, ZoomDirection::in, 1.1},   {1.0, ZoomDirection::out, 0.9}, {1.05, ZoomDirection::in, 1.1},
        {1.05, ZoomDirection::out, 1.0}, {5.0, ZoomDirection::in, 5.0},  {0.25, ZoomDirection::out, 0.25},
        {0.1, ZoomDirection::in, 0.25},  {9.0, ZoomDirection::out, 5.0}, {0.3300001, ZoomDirection::in, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_DOUBLE_EQ(next_zoom_level(c.current, c.direction), c.next);
    }
}

TEST(LocalContentStep, ServesThePageWithTheRequestersOrigin)
{
    RecordingApp app;
    auto step = local_content_step(std::make_shared<const config::AssetTable>(config::make_asset_table()));
    ASSERT_TRUE(step(app));
    const struct {
        const char* url;
        std::optional<const char*> page;
        const char* allowed_origin;
    } cases[] = {
        {"korvane-app://localhost/", "korvane-app://localhost/index.html", "korvane-app://localhost"},
        {"korvane-app://localhost/no/such/file", "http://studio.test/home", "http://studio.test"},
        {"korvane-app://localhost/index", std::nullopt, "korvane-app://localhost"},
    };
    const std::string page = config::make_asset_table().read("/index.html").value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        platform::SchemeRequest request{url::parse(c.url).value(), "GET", std::nullopt};
        if (c.page) request.page_url = url::parse(*c.page).value();
        const auto response = app.fire_scheme_request(config::local_content_scheme, request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, page);
        // Compared as an ordered list, so an added or moved header fails the test too.
        const std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "text/html"}, {"Access-Control-Allow-Origin", c.allowed_origin}};
        EXPECT_EQ(response.headers, headers);
    }
}

TEST(LocalContentStep, FailsOnceAWindowExists)
{
    RecordingApp app;
    // The step has to run before the first window is created; with one already there it reports
    // failure instead of registering late.
    ASSERT_TRUE(app.create_window(plain_window()));
    auto step = local_content_step(std::make_shared<const config::AssetTable>(config::make_asset_table()));
    EXPECT_FALSE(step(app));
}

}  // namespace
}  // namespace korvane::shell
