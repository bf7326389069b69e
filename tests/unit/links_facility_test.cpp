// The guard and link-receiver facilities against a recording window shell,
// with a real guard in a directory of the test's own.

#include "links/facilities.hpp"
#include "recording_platform.hpp"
#include "system/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace korvane::links {
namespace {

using testing::ElementsAre;

using platform::recording::RecordingApp;

// The recording window shell as facilities see it (not started), with a
// link handler that writes each delivery into a log.
struct Shell {
    Shell() : app(RecordingApp::NotStarted{})
    {
        app.on_links([this](const platform::LinkDelivery& delivery) {
            std::string entry = "links";
            for (const auto& link : delivery) entry += " " + link.href();
            log.push_back(entry);
        });
    }
    // Waits for `dispatches`, then runs them on this thread, in order.
    std::vector<std::string> run(std::size_t dispatches)
    {
        EXPECT_EQ(app.wait_for_dispatched(dispatches), dispatches);
        app.run_dispatched();
        return log;
    }
    RecordingApp app;
    std::vector<std::string> log;
};

class TempDirectory {
public:
    TempDirectory() : m_dir(system::TempDir::create("korvane-facility-").value()), m_path(m_dir.path().string()) {}
    const std::string& path() const { return m_path; }

private:
    system::TempDir m_dir;
    std::string m_path;
};

const std::string T = "Abc-_0123456789xyzT";
const std::vector<std::string> schemes = {"korvane"};

TEST(DeepLinkSchemes, ReadsTheSchemeListOrNamesTheKey)
{
    EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":["korvane","x"]}})")),
              (std::vector<std::string>{"korvane", "x"}));
    EXPECT_EQ(deep_link_schemes(std::nullopt), std::vector<std::string>{});
    const auto bad = deep_link_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":"korvane"}})"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().description.starts_with("plugins.deep-link: ")) << bad.error().description;
    EXPECT_FALSE(deep_link_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":[1]}})")));
}

TEST(LinkReceiverFacility, PostsTheLaunchLinksOnlyWhenThereAreAny)
{
    Shell with_links;
    // The first argument is the program path: a link there is not a link.
    LinkReceiverFacility launched(
        {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T, "https://studio.example/", "korvane://x"},
        schemes);
    EXPECT_EQ(launched.initialise(with_links.app), platform::Facility::Outcome::carry_on);
    EXPECT_THAT(with_links.run(1), ElementsAre("links korvane://auth/callback?token=" + T + " korvane://x"));

    Shell without;
    LinkReceiverFacility plain({"/usr/bin/korvane-desktop", "https://studio.example/"}, schemes);
    EXPECT_EQ(plain.initialise(without.app), platform::Facility::Outcome::carry_on);
    EXPECT_THAT(without.run(0), ElementsAre());
    EXPECT_EQ(without.app.pending(), 0u);
}

TEST(SingleInstanceFacility, SecondCopyEndsTheProcessAndTheFirstRestoresBeforeDelivering)
{
    TempDirectory dir;
    Shell first_app;
    SingleInstanceFacility first({"com.brellic.korvane", dir.path()}, {"/usr/bin/korvane-desktop"}, "/", schemes);
    ASSERT_EQ(first.initialise(first_app.app), platform::Facility::Outcome::carry_on);
    EXPECT_EQ(first.role(), InstanceRole::first);

    Shell second_app;
    SingleInstanceFacility second({"com.brellic.korvane", dir.path()},
                                  {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T, "other"}, "/home",
                                  schemes);
    EXPECT_EQ(second.initialise(second_app.app), platform::Facility::Outcome::end_process);
    EXPECT_EQ(second.role(), InstanceRole::second);

    // A plain second launch: only the window is brought back.
    Shell third_app;
    SingleInstanceFacility third({"com.brellic.korvane", dir.path()}, {"/usr/bin/korvane-desktop"}, "/", schemes);
    EXPECT_EQ(third.initialise(third_app.app), platform::Facility::Outcome::end_process);

    // Three dispatches reach the first copy: the window step of the second
    // launch, its links, the window step of the third. Run in that order,
    // the links arrive between them (no main window here, so the window
    // steps do nothing).
    EXPECT_THAT(first_app.run(3), ElementsAre("links korvane://auth/callback?token=" + T));
    EXPECT_EQ(second_app.app.pending(), 0u);
}

}  // namespace
}  // namespace korvane::links
