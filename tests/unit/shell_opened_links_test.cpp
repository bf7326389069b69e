// Link deliveries while running: the handler the setup step subscribes
// loads the first sign-in link that routes and brings the main window back.

#include "main_window_fixture.hpp"
#include "parsed_url.hpp"
#include "shell/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using test_support::parsed;
using test_support::WithMainWindow;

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

}  // namespace
}  // namespace korvane::shell
