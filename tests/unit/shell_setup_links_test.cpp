// The setup step with sign-in links: the launch delivery decides the first
// page, and later deliveries reach the handler it subscribes.

#include "shell/setup.hpp"
#include "shell_recording.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

using testing::RecordingApp;
using testing::RecordingOpener;

using test_support::parsed;

const std::string T = "Abc-_0123456789xyzT";
// Differs from T so that the resulting address shows which of two routing links was taken.
const std::string U = "Uuuuuuuuuuuuuuuuuuuuuu";

// Makes a new opener on each call, so no two setup runs share one.
SetupContext context()
{
    return SetupContext{"0.1.3", "checkout.example", std::make_shared<RecordingOpener>()};
}

TEST(SetupWithLinks, LaunchLinkThatRoutesIsTheFirstPageOverTheStartAddress)
{
    struct Case {
        // No value means nothing was posted, which is a different case from a posted delivery
        // holding no links.
        std::optional<platform::LinkDelivery> current;
        std::string first_page;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://studio.example/start"},
        {platform::LinkDelivery{}, "https://studio.example/start"},
        {platform::LinkDelivery{parsed("korvane://auth/callback?token=bad")}, "https://studio.example/start"},
        {platform::LinkDelivery{parsed("https://elsewhere.example/"), parsed("korvane://auth/callback?token=" + T),
                                parsed("korvane://auth/callback?token=" + U)},
         "https://studio.example/v1/auth/callback?token=" + T},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        // Posting has to come before the setup step, which picks the first page from the links
        // present when it runs.
        if (c.current) {
            app.post_links(*c.current);
            app.run_dispatched();
        }
        ASSERT_TRUE(run_setup_step(
            app, SetupCapture{parsed("https://studio.example/app/?q#f"), parsed("https://studio.example/start")},
            context()));
        auto* window = app.window("main");
        ASSERT_NE(window, nullptr);
        // In the last case the first link doesn't route, T does and U is not reached. The token
        // lands on the studio's origin, with the /app/ path, query and fragment of the studio
        // address gone.
        EXPECT_EQ(window->settings().content.href(), c.first_page);
        // The window opens there; nothing is loaded on top of it.
        EXPECT_TRUE(window->loads().empty());
    }
}

TEST(SetupWithLinks, SubscribesTheHandlerWithItsOwnStudioCopy)
{
    RecordingApp app;
    // The capture is a temporary that ends with this statement, so the handler needs its own
    // studio address for the deliveries below.
    ASSERT_TRUE(run_setup_step(
        app, SetupCapture{parsed("http://127.0.0.1:8123/app/"), parsed("http://127.0.0.1:8123/")}, context()));
    // Each delivery reaches the one handler the step subscribed, once.
    app.post_links({parsed("korvane://auth/callback?token=" + T)});
    // Routes nowhere, so it must add no load to the one from T.
    app.post_links({parsed("https://elsewhere.example/")});
    app.run_dispatched();
    auto* window = app.window("main");
    ASSERT_NE(window, nullptr);
    // The port 8123 is kept, while /app/ gives way to the callback path.
    EXPECT_EQ(window->loads(), (std::vector<std::string>{"http://127.0.0.1:8123/v1/auth/callback?token=" + T}));
}

}  // namespace
}  // namespace korvane::shell
