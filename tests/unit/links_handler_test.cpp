// A second copy started while this one runs: the main window comes back,
// from the main thread.

#include "links/facilities.hpp"
#include "main_window_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace korvane::links {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using test_support::WithMainWindow;

const std::string T = "Abc-_0123456789xyzT";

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
