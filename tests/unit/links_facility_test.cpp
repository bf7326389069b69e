// The guard and link-receiver facilities against a recording window shell,
// with a real guard in a directory of the test's own.

#include "links/facilities.hpp"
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

// Thread-safe recording of what reaches the window shell: dispatched work
// and posted deliveries, in the order requested.
class RecordingApp final : public platform::App {
public:
    platform::Window* find_window(std::string_view) override { return nullptr; }
    Result<platform::Window*> create_window(platform::WindowSettings) override { return fail("not here"); }
    void dispatch(std::function<void()>) override { add("dispatch"); }
    Result<std::optional<platform::LinkDelivery>> current_links() override { return std::nullopt; }
    void on_links(std::function<void(const platform::LinkDelivery&)>) override {}
    void post_links(platform::LinkDelivery delivery) override
    {
        std::string entry = "links";
        for (const auto& link : delivery) entry += " " + link.href();
        add(entry);
    }

    std::vector<std::string> wait_for(std::size_t count)
    {
        std::unique_lock hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    void add(std::string event)
    {
        std::lock_guard hold(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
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
    RecordingApp with_links;
    // The first argument is the program path: a link there is not a link.
    LinkReceiverFacility launched(
        {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T, "https://studio.example/", "korvane://x"},
        schemes);
    EXPECT_EQ(launched.initialise(with_links), platform::Facility::Outcome::carry_on);
    EXPECT_THAT(with_links.wait_for(1), ElementsAre("links korvane://auth/callback?token=" + T + " korvane://x"));

    RecordingApp without;
    LinkReceiverFacility plain({"/usr/bin/korvane-desktop", "https://studio.example/"}, schemes);
    EXPECT_EQ(plain.initialise(without), platform::Facility::Outcome::carry_on);
    EXPECT_THAT(without.wait_for(0), ElementsAre());
}

TEST(SingleInstanceFacility, SecondCopyEndsTheProcessAndTheFirstRestoresBeforeDelivering)
{
    TempDirectory dir;
    RecordingApp first_app;
    SingleInstanceFacility first({"com.brellic.korvane", dir.path()}, {"/usr/bin/korvane-desktop"}, "/", schemes);
    ASSERT_EQ(first.initialise(first_app), platform::Facility::Outcome::carry_on);
    EXPECT_EQ(first.role(), InstanceRole::first);

    RecordingApp second_app;
    SingleInstanceFacility second({"com.brellic.korvane", dir.path()},
                                  {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T, "other"}, "/home",
                                  schemes);
    EXPECT_EQ(second.initialise(second_app), platform::Facility::Outcome::end_process);
    EXPECT_EQ(second.role(), InstanceRole::second);

    // A plain second launch: only the window is brought back.
    RecordingApp third_app;
    SingleInstanceFacility third({"com.brellic.korvane", dir.path()}, {"/usr/bin/korvane-desktop"}, "/", schemes);
    EXPECT_EQ(third.initialise(third_app), platform::Facility::Outcome::end_process);

    EXPECT_THAT(first_app.wait_for(3), ElementsAre("dispatch", "links korvane://auth/callback?token=" + T, "dispatch"));
    EXPECT_THAT(second_app.wait_for(0), ElementsAre());
}

}  // namespace
}  // namespace korvane::links
