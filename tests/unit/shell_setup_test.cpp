// The setup step against a recording window shell.

#include "shell/main_window.hpp"
#include "shell/bridge.hpp"
#include "shell/setup.hpp"
#include "shell_recording.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane::shell {
namespace {

using testing::RecordingApp;
using testing::RecordingOpener;

using test_support::parsed;

TEST(SetupStep, CreatesTheMainWindowAtTheStartAddress)
{
    RecordingApp app;
    auto opener = std::make_shared<RecordingOpener>();
    auto hook =
        setup_step(SetupCapture{parsed("https://studio.example/app/"), parsed("https://studio.example/deep?x#y")},
                   SetupContext{"0.1.3", "checkout.example", opener});
    ASSERT_TRUE(hook(app));

    EXPECT_EQ(std::ranges::count(app.calls(), std::string("create main")), 1);
    auto* window = app.window("main");
    ASSERT_NE(window, nullptr);
    const auto& s = window->settings();
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.title, "Korvane");
    EXPECT_EQ(s.content.href(), "https://studio.example/deep?x#y");
    // The page object exactly as it is, on a line of its own, then the bridge.
    EXPECT_EQ(s.document_start_script,
              R"(window.korvaneDesktop = Object.freeze({ version: "0.1.3", signInLinks: true });)"
              "\n" +
                  std::string(bridge_script));
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(1440, 900));
    EXPECT_EQ(std::pair(s.min_width, s.min_height), std::pair(800, 560));

    // The rules hold the studio address and checkout host handed in.
    ASSERT_TRUE(s.navigation_rule);
    ASSERT_TRUE(s.new_window_rule);
    EXPECT_TRUE(s.navigation_rule(parsed("https://studio.example/other")));
    EXPECT_TRUE(s.navigation_rule(parsed("http://checkout.example:81/")));
    EXPECT_FALSE(s.navigation_rule(parsed("https://elsewhere.example/")));
    s.new_window_rule(parsed("https://studio.example/popup"), platform::UserGesture::absent);
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://elsewhere.example/", "https://studio.example/popup"}));

    // Server redirects go only to web addresses; nothing is opened for them.
    ASSERT_TRUE(s.redirect_rule);
    EXPECT_TRUE(s.redirect_rule(parsed("https://studio.example/landed")));
    for (const char* refused : {"javascript:alert(1)", "data:text/html,x", "file:///etc/hostname"})
        EXPECT_FALSE(s.redirect_rule(parsed(refused))) << refused;
    EXPECT_TRUE(s.navigation_rule(parsed("data:text/html,x")));
    EXPECT_EQ(opener->opened.size(), 2u);

    // Only the studio's sign-in callback is kept out of the caches.
    ASSERT_TRUE(s.uncached);
    EXPECT_TRUE(s.uncached(parsed("https://studio.example/v1/auth/callback?token=abcdefghijklmnop")));
    EXPECT_FALSE(s.uncached(parsed("https://studio.example/v1/auth/callbacks")));
    EXPECT_FALSE(s.uncached(parsed("https://studio.example:8443/v1/auth/callback?token=abcdefghijklmnop")));
    EXPECT_FALSE(s.uncached(parsed("https://studio.example/deep")));

    // The bridge's channel refuses what the page asks, with its text.
    ASSERT_EQ(s.message_channels.size(), 1u);
    EXPECT_EQ(s.message_channels[0].name, bridge_channel);
    std::optional<Result<std::string>> answered;
    s.message_channels[0].handler(
        platform::PageMessage{R"({"cmd":"plugin:updater|check"})", parsed("https://studio.example/")},
        platform::PageReply(app, [&](Result<std::string> outcome) { answered = std::move(outcome); }));
    app.run_dispatched();
    ASSERT_TRUE(answered);
    ASSERT_FALSE(*answered);
    EXPECT_EQ(answered->error().description, "Command plugin:updater|check not allowed by ACL");

    // The icon: the identifier's theme name, the compiled-in image behind it.
    ASSERT_TRUE(s.icon);
    EXPECT_EQ(s.icon->name, "com.brellic.korvane");
    ASSERT_TRUE(s.icon->image);
    EXPECT_EQ(s.icon->image->rgba.size(), 32u * 32u * 4u);
}

TEST(SetupStep, WindowCreationFailureIsTheStepsError)
{
    RecordingApp app;
    app.failing = {"create"};
    const auto done =
        run_setup_step(app, SetupCapture{parsed("https://studio.example/"), parsed("https://studio.example/")},
                       SetupContext{"0.1.3", "checkout.example", std::make_shared<RecordingOpener>()});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().description, "create failed");
}

TEST(SetupStep, FirstPageIsTheStartAddress)
{
    RecordingApp app;
    const SetupCapture capture{parsed("https://studio.example/"), parsed("https://studio.example/start")};
    EXPECT_EQ(choose_first_page(app, capture).href(), "https://studio.example/start");
}

}  // namespace
}  // namespace korvane::shell
