#include "links/second_launch.hpp"
#include "links/sign_in_link.hpp"
#include "recording_platform.hpp"
#include "parsed_url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace korvane::links {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using platform::recording::RecordingApp;

// The recording window shell with a minimized main window, so that restore
// reaches the toolkit.
struct WithMainWindow {
    explicit WithMainWindow(bool main = true)
    {
        if (!main) return;
        platform::WindowSettings settings;
        settings.label = "main";
        settings.content = url::parse("https://studio.example/app/").value();
        settings.width = 800;
        settings.height = 600;
        auto created = app.create_window(std::move(settings));
        EXPECT_TRUE(created);
        app.window("main")->minimized = true;
    }
    // The calls after the window's creation.
    std::vector<std::string> calls() const
    {
        auto all = app.calls();
        if (!all.empty() && all.front() == "create main") all.erase(all.begin());
        return all;
    }
    RecordingApp app;
};

using test_support::parsed;

const std::string T = "Abc-_0123456789xyzT";
const std::string U = "Uuuuuuuuuuuuuuuuuuuuuu";
const url::Url studio = parsed("https://studio.example/app/");

TEST(HandleOpenedLinks, LoadsTheFirstRoutingLinkThenRestoresShowsFocuses)
{
    WithMainWindow shell;
    handle_opened_links(shell.app, studio,
                        {parsed("https://elsewhere.example/"), parsed("korvane://auth/callback?token=" + T),
                         parsed("korvane://auth/callback?token=" + U)});
    // restore, show (present), focus (present)
    EXPECT_THAT(shell.calls(), ElementsAre("load main https://studio.example/v1/auth/callback?token=" + T,
                                           "restore main", "present main", "present main"));
}

TEST(HandleOpenedLinks, NothingRoutingStillBringsTheWindowBack)
{
    const std::vector<platform::LinkDelivery> deliveries = {
        {},
        {parsed("https://studio.example/page")},
        {parsed("korvane://auth/callback?token=bad")},
    };
    for (const auto& delivery : deliveries) {
        WithMainWindow shell;
        handle_opened_links(shell.app, studio, delivery);
        EXPECT_THAT(shell.calls(), ElementsAre("restore main", "present main", "present main"));
    }
}

TEST(HandleOpenedLinks, EveryWindowErrorIsIgnored)
{
    WithMainWindow shell;
    shell.app.failing = {"load", "restore", "present"};
    handle_opened_links(shell.app, studio, {parsed("korvane://auth/callback?token=" + T)});
    // Focus fails by the rule (the window stayed minimized) before reaching
    // the toolkit.
    EXPECT_THAT(shell.calls(), ElementsAre("load main https://studio.example/v1/auth/callback?token=" + T,
                                           "restore main", "present main"));
}

TEST(HandleOpenedLinks, NoMainWindowDropsTheDelivery)
{
    WithMainWindow shell(false);
    handle_opened_links(shell.app, studio, {parsed("korvane://auth/callback?token=" + T)});
    EXPECT_THAT(shell.calls(), IsEmpty());
}

TEST(OnSecondLaunch, RestoresThenFocusesOnTheMainThreadOnly)
{
    WithMainWindow shell;
    std::thread listener([&shell] {
        on_second_launch(shell.app, {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T}, "/home/u");
    });
    listener.join();
    // Nothing touched the window from the listener's thread.
    EXPECT_THAT(shell.calls(), IsEmpty());
    EXPECT_EQ(shell.app.pending(), 1u);
    shell.app.run_dispatched();
    // No load: the command line's link is not routed here; no show step.
    EXPECT_THAT(shell.calls(), ElementsAre("restore main", "present main"));
    for (const auto& id : shell.app.threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(OnSecondLaunch, WithoutAMainWindowDoesNothing)
{
    WithMainWindow shell(false);
    on_second_launch(shell.app, {}, "");
    shell.app.run_dispatched();
    EXPECT_THAT(shell.calls(), IsEmpty());
}

}  // namespace
}  // namespace korvane::links
