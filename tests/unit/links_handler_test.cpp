#include "links/second_launch.hpp"
#include "links/sign_in_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <thread>

namespace korvane::links {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A recording window shell: every window operation is written down with the
// thread it ran on; dispatched work waits until the test drains it.
class RecordingApp : public platform::App {
public:
    class RecordingWindow : public platform::Window {
    public:
        RecordingWindow(RecordingApp& app, std::string label) : m_app(app), m_label(std::move(label)) {}
        const std::string& label() const override { return m_label; }
        Result<void> load_url(const url::Url& target) override { return m_app.record("load " + target.href()); }
        Result<void> restore() override { return m_app.record("restore"); }
        Result<void> show() override { return m_app.record("show"); }
        Result<void> focus() override { return m_app.record("focus"); }

    private:
        RecordingApp& m_app;
        std::string m_label;
    };

    explicit RecordingApp(bool with_main_window = true)
    {
        if (with_main_window) m_windows.emplace("main", std::make_unique<RecordingWindow>(*this, "main"));
    }

    platform::Window* find_window(std::string_view label) override
    {
        record("find " + std::string(label));
        const auto found = m_windows.find(std::string(label));
        return found == m_windows.end() ? nullptr : found->second.get();
    }
    Result<platform::Window*> create_window(platform::WindowSettings) override { return fail("not here"); }
    void dispatch(std::function<void()> work) override { m_dispatched.push_back(std::move(work)); }
    Result<std::optional<platform::LinkDelivery>> current_links() override { return std::nullopt; }
    void on_links(std::function<void(const platform::LinkDelivery&)>) override {}
    void post_links(platform::LinkDelivery) override {}

    void run_dispatched()
    {
        while (!m_dispatched.empty()) {
            auto work = std::move(m_dispatched.front());
            m_dispatched.pop_front();
            work();
        }
    }

    // Operations named here report an error (and are still recorded).
    std::vector<std::string> failing;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::size_t pending() const { return m_dispatched.size(); }

private:
    Result<void> record(std::string call)
    {
        const std::string verb = call.substr(0, call.find(' '));
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
        if (std::ranges::find(failing, verb) != failing.end()) return fail(verb + " failed");
        return {};
    }

    std::map<std::string, std::unique_ptr<RecordingWindow>> m_windows;
    std::deque<std::function<void()>> m_dispatched;
};

url::Url parsed(std::string_view text)
{
    auto result = url::parse(text);
    EXPECT_TRUE(result) << text;
    return *result;
}

const std::string T = "Abc-_0123456789xyzT";
const std::string U = "Uuuuuuuuuuuuuuuuuuuuuu";
const url::Url studio = parsed("https://studio.example/app/");

TEST(HandleOpenedLinks, LoadsTheFirstRoutingLinkThenRestoresShowsFocuses)
{
    RecordingApp app;
    handle_opened_links(app, studio,
                        {parsed("https://elsewhere.example/"), parsed("korvane://auth/callback?token=" + T),
                         parsed("korvane://auth/callback?token=" + U)});
    EXPECT_THAT(app.calls, ElementsAre("find main", "load https://studio.example/v1/auth/callback?token=" + T,
                                       "restore", "show", "focus"));
}

TEST(HandleOpenedLinks, NothingRoutingStillBringsTheWindowBack)
{
    const std::vector<platform::LinkDelivery> deliveries = {
        {},
        {parsed("https://studio.example/page")},
        {parsed("korvane://auth/callback?token=bad")},
    };
    for (const auto& delivery : deliveries) {
        RecordingApp app;
        handle_opened_links(app, studio, delivery);
        EXPECT_THAT(app.calls, ElementsAre("find main", "restore", "show", "focus"));
    }
}

TEST(HandleOpenedLinks, EveryWindowErrorIsIgnored)
{
    RecordingApp app;
    app.failing = {"load", "restore", "show", "focus"};
    handle_opened_links(app, studio, {parsed("korvane://auth/callback?token=" + T)});
    EXPECT_THAT(app.calls, ElementsAre("find main", "load https://studio.example/v1/auth/callback?token=" + T,
                                       "restore", "show", "focus"));
}

TEST(HandleOpenedLinks, NoMainWindowDropsTheDelivery)
{
    RecordingApp app(false);
    handle_opened_links(app, studio, {parsed("korvane://auth/callback?token=" + T)});
    EXPECT_THAT(app.calls, ElementsAre("find main"));
}

TEST(OnSecondLaunch, RestoresThenFocusesOnTheMainThreadOnly)
{
    RecordingApp app;
    app.failing = {"restore"};
    std::thread listener([&app] {
        on_second_launch(app, {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=" + T}, "/home/u");
    });
    listener.join();
    // Nothing touched the window from the listener's thread.
    EXPECT_THAT(app.calls, IsEmpty());
    EXPECT_EQ(app.pending(), 1u);
    app.run_dispatched();
    // No load: the command line's link is not routed here; no show step.
    EXPECT_THAT(app.calls, ElementsAre("find main", "restore", "focus"));
    for (const auto& id : app.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(OnSecondLaunch, WithoutAMainWindowDoesNothing)
{
    RecordingApp app(false);
    on_second_launch(app, {}, "");
    app.run_dispatched();
    EXPECT_THAT(app.calls, ElementsAre("find main"));
}

}  // namespace
}  // namespace korvane::links
