// The GTK 4 + WebKitGTK 6.0 window shell through its interface: facility
// order, the setup hook, main-thread dispatch, the link receiver and windows
// by label. Runs on a real display (tests/e2e/with_display.py).

#include "platform/gtk/key_watch.hpp"
#include "platform/platform.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvane::platform {
namespace {

// Ends the main loop of the running application.
void quit_loop()
{
    // With no default application this does nothing. Quitting ignores the hold count, so it ends
    // run() even in the tests that call g_application_hold and never release it.
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
}

bool on_main_thread()
{
    // A thread owns the default context only while it is iterating it, so the answer is meaningful
    // inside callbacks of the running loop.
    return g_main_context_is_owner(g_main_context_default());
}

// A facility that writes "init " plus its name to a shared log, optionally runs a hook, then gives
// a preset answer. The log is held by reference and must outlive the builder and the application
// built from it.
class RecordingFacility final : public Facility {
public:
    // The defaults describe a facility that succeeds and does nothing else. Passing fail(...) as
    // the answer makes it report an error instead.
    RecordingFacility(std::string name, std::vector<std::string>& log, Result<Outcome> answer = Outcome::carry_on,
                      std::function<void(App&)> during = {})
        : m_name(std::move(name)), m_log(log), m_answer(std::move(answer)), m_during(std::move(during))
    {}
    std::string_view name() const override { return m_name; }
    Result<Outcome> initialise(App& app) override
    {
        // The entry is written before the hook runs, so whatever the hook adds to the same log
        // comes after it.
        m_log.push_back("init " + m_name);
        if (m_during) m_during(app);
        return m_answer;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    Result<Outcome> m_answer;
    std::function<void(App&)> m_during;
};

using test_support::parsed;

// The tests vary only the label, which is the key for find_window. The blank page needs no
// network.
WindowSettings blank_window(std::string label)
{
    WindowSettings s;
    s.label = std::move(label);
    s.title = "platform test";
    s.content = parsed("about:blank");
    s.width = 640;
    s.height = 480;
    s.min_width = 320;
    s.min_height = 240;
    return s;
}

const AppDescription description{"com.brellic.korvane.platformtest", "Platform test"};

TEST(GtkShell, FacilitiesInitialiseInOrderBeforeTheSetupHookRunsOnce)
{
    std::vector<std::string> log;
    AppBuilder builder;
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log))
        .register_facility(std::make_unique<RecordingFacility>("links", log))
        .register_facility(std::make_unique<RecordingFacility>("updates", log))
        .register_facility(std::make_unique<RecordingFacility>("dialogs", log));
    // The step captures the log by reference and runs later, inside run(). Quitting from here is
    // what lets run() return.
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back(on_main_thread() ? "setup on main" : "setup elsewhere");
        quit_loop();
        return {};
    });
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app) << app.error().description;
    // build() has already initialised the facilities, while the setup step has not run yet, so the
    // log holds four entries and no setup line.
    EXPECT_EQ(log, (std::vector<std::string>{"init guard", "init links", "init updates", "init dialogs"}));
    auto status = (*app)->run();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // Four facilities plus one setup entry make five. A setup step run twice would give six.
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "setup on main");
}

TEST(GtkShell, AFailingFacilityStopsTheBuildWithItsOwnError)
{
    std::vector<std::string> log;
    AppBuilder builder;
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log))
        .register_facility(std::make_unique<RecordingFacility>("links", log, fail("plugins.deep-link: bad shape")))
        .register_facility(std::make_unique<RecordingFacility>("updates", log));
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back("setup");
        return {};
    });
    auto app = std::move(builder).build(description);
    ASSERT_FALSE(app);
    // The text is compared whole, so a prefix added on the way out would fail here, unlike the
    // setup error, which does get one.
    EXPECT_EQ(app.error().description, "plugins.deep-link: bad shape");
    EXPECT_EQ(log, (std::vector<std::string>{"init guard", "init links"}));
}

TEST(GtkShellDeathTest, AFacilityThatEndsTheProcessExitsWithStatusZeroBeforeAnyWindow)
{
    // In this style the child runs the test binary afresh up to this statement, rather than going
    // on in a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            AppBuilder builder;
            builder.register_facility(
                std::make_unique<RecordingFacility>("guard", log, Facility::Outcome::end_process));
            builder.add_setup_step([](App& app) -> Result<void> {
                (void)app.create_window(blank_window("main"));
                // Getting this far ends the child by a signal instead of exit status 0, so the
                // expectation fails. The abort after run() does the same for a build that simply
                // returns.
                std::abort();
            });
            auto app = std::move(builder).build(description);
            if (app) (void)(*app)->run();
            std::abort();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GtkShell, SetupFailureStopsTheLoopWithThePrefixedError)
{
    AppBuilder builder;
    // A failing step does not affect build(), which has returned by then. The error comes out of
    // run() instead, with the prefix added, and no quit call is needed to stop the loop.
    builder.add_setup_step([&](App&) -> Result<void> { return fail("the main window cannot be created"); });
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app);
    auto status = (*app)->run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().description, "Failed to setup app: the main window cannot be created");
}

constexpr int threads = 4;
// With 4 threads this makes 800 callbacks, the number the last callback and the final size check
// both count up to.
constexpr int per_thread = 200;

TEST(GtkShell, DispatchRunsOnTheMainThreadInRequestOrder)
{
    // The workers only queue callbacks and never touch this vector, so it has no lock. That holds
    // as long as dispatch keeps its promise about the main thread.
    std::vector<std::pair<int, int>> ran;  // main thread only
    // Atomic because it is incremented exactly when a callback finds itself on some other thread.
    std::atomic<int> off_main{0};
    std::vector<std::string> early;

    AppBuilder builder;
    // Work requested while the application is built waits for the loop and
    // runs before the setup hook.
    builder.register_facility(
        std::make_unique<RecordingFacility>("early", early, Facility::Outcome::carry_on, [&](App& app) {
            app.dispatch([&] { early.push_back("dispatched before the loop"); });
            // Unlike dispatch, which queues the request, creating a window during the build is
            // expected to return an error.
            auto too_early = app.create_window(blank_window("early"));
            EXPECT_FALSE(too_early);
        }));
    // Declared outside the step because the threads go on after it returns. They are joined once
    // the loop has ended.
    std::vector<std::thread> workers;
    builder.add_setup_step([&](App& app) -> Result<void> {
        early.push_back("setup");
        bool inline_run = false;
        app.dispatch([&] { inline_run = true; });
        EXPECT_FALSE(inline_run) << "dispatch from the main thread must not run inline";
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, since the loop variable changes and goes
            // away while the worker runs.
            workers.emplace_back([&app, &ran, &off_main, t] {
                for (int i = 0; i < per_thread; ++i) {
                    app.dispatch([&ran, &off_main, t, i] {
                        if (!on_main_thread()) ++off_main;
                        ran.emplace_back(t, i);
                        // The 800th callback ends the loop. Nothing else does, so a lost callback
                        // would keep the test from finishing.
                        if (ran.size() == static_cast<std::size_t>(threads * per_thread)) quit_loop();
                    });
                }
            });
        }
        return {};
    });
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app);
    // Keep the loop alive without a window until the work is done.
    GApplication* g = g_application_get_default();
    ASSERT_NE(g, nullptr);
    // The application would otherwise have no window or hold to keep it running. The hold is not
    // released, as quitting does not depend on it.
    g_application_hold(g);
    auto status = (*app)->run();
    for (auto& w : workers) w.join();
    ASSERT_TRUE(status);

    EXPECT_EQ(early, (std::vector<std::string>{"init early", "dispatched before the loop", "setup"}));
    EXPECT_EQ(off_main.load(), 0);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads * per_thread));
    // next[t] is the index expected next from thread t. The sequence (0,0), (1,0), (0,1) passes,
    // as threads may interleave freely, while (0,0), (0,2) fails because 2 is not 1.
    std::vector<int> next(threads, 0);
    for (auto [t, i] : ran) {
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        // Continuing from the index just seen means a single gap is reported once and not again
        // for the items after it.
        next[t] = i + 1;
    }
}

TEST(GtkShell, LinkDeliveriesBecomeCurrentAndReachHandlersInOrder)
{
    std::vector<std::string> seen;
    std::optional<LinkDelivery> at_setup;
    std::thread poster;

    AppBuilder builder;
    std::vector<std::string> unused;
    builder.register_facility(
        std::make_unique<RecordingFacility>("links", unused, Facility::Outcome::carry_on, [](App& app) {
            // Both posts happen during the build, before a handler exists. The first carries two
            // links and the second one, so the size checked later tells a replaced delivery from a
            // merged one.
            app.post_links({parsed("korvane://auth/callback?token=first"), parsed("https://example.org/")});
            app.post_links({parsed("korvane://auth/callback?token=launch")});
        }));
    builder.add_setup_step([&](App& app) -> Result<void> {
        auto current = app.current_links();
        EXPECT_TRUE(current);
        // A copy is kept because the values are checked after the loop has ended.
        if (current) at_setup = *current;
        app.on_links([&](const LinkDelivery& delivery) {
            EXPECT_TRUE(on_main_thread());
            std::string text;
            // One entry stands for one delivery, with a space after each link. Two deliveries
            // merged into one would show as two links in a single entry.
            for (const auto& u : delivery) text += u.href() + " ";
            seen.push_back(text);
            // Only deliveries made after registration are counted. If the launch link were
            // replayed to the handler, it would take seen[0] and the order check would fail.
            if (seen.size() == 20) quit_loop();
        });
        poster = std::thread([&app] {
            // Posting from another thread checks that deliveries still reach the handler on the
            // main thread and in posting order.
            for (int i = 0; i < 20; ++i) app.post_links({parsed("korvane://auth/callback?n=" + std::to_string(i))});
        });
        return {};
    });
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app);
    g_application_hold(g_application_get_default());
    auto status = (*app)->run();
    poster.join();
    ASSERT_TRUE(status);

    // Only the most recent delivery before the setup hook is current.
    ASSERT_TRUE(at_setup.has_value());
    ASSERT_EQ(at_setup->size(), 1u);
    EXPECT_EQ((*at_setup)[0].href(), "korvane://auth/callback?token=launch");
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], "korvane://auth/callback?n=" + std::to_string(i) + " ");
    auto current = (*app)->app().current_links();
    // Two layers are tested before the links are read: the result itself and the optional delivery
    // inside it.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((**current)[0].href(), "korvane://auth/callback?n=19");
}

TEST(GtkShell, WindowsAreFoundByLabelAndReportErrors)
{
    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        EXPECT_EQ(app.find_window("main"), nullptr);
        auto created = app.create_window(blank_window("main"));
        EXPECT_TRUE(created) << created.error().description;
        // Returning the error makes run() fail and stop. Carrying on without a window would leave
        // nothing to close and a held loop still running.
        if (!created) return std::unexpected(created.error());
        EXPECT_EQ(app.find_window("main"), *created);
        EXPECT_EQ((*created)->label(), "main");
        EXPECT_EQ(app.find_window("other"), nullptr);

        auto duplicate = app.create_window(blank_window("main"));
        EXPECT_FALSE(duplicate);
        // Reading error() from a result that holds a value is undefined, so the message is
        // compared only after a refusal.
        if (!duplicate) {
            EXPECT_EQ(duplicate.error().description, "a window with this label exists: main");
        }
        auto unlabelled = app.create_window(blank_window(""));
        EXPECT_FALSE(unlabelled);

        Window* window = *created;
        EXPECT_TRUE(window->restore());
        EXPECT_TRUE(window->show());
        EXPECT_TRUE(window->focus());
        EXPECT_TRUE(window->load_url(parsed("about:blank#again")));
        // Closing the window (as the user would) removes its label.
        app.dispatch([&app] {
            GtkWindow* gtk_window = gtk_application_get_active_window(GTK_APPLICATION(g_application_get_default()));
            if (!gtk_window) {
                // The active window can be null when no window has had the focus, so the first
                // window in the application's list is taken instead. This test creates just one,
                // so both ways lead to it.
                GList* list = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
                gtk_window = list ? GTK_WINDOW(list->data) : nullptr;
            }
            ASSERT_NE(gtk_window, nullptr);
            gtk_window_destroy(gtk_window);
            // The check is queued as a further callback, not made right after the destroy call, so
            // it runs in a later step of the loop once the destroy call has returned.
            app.dispatch([&app] {
                EXPECT_EQ(app.find_window("main"), nullptr);
                quit_loop();
            });
        });
        return {};
    });
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app);
    // With the hold in place, closing the last window does not end the run, so the check queued
    // after it still gets its turn.
    g_application_hold(g_application_get_default());
    auto status = (*app)->run();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(KeyWatch, ReportsNameAnArrowWithItsModifiersAndNothingElse)
{
    // A report is modifier letters, a colon and a key name. The letters keep the order c, s, a, m,
    // matching the four flags: "a:Left" sets the third, "m:Down" the fourth and "cs:Up" the first
    // two.
    const struct {
        const char* report;
        std::optional<KeyEvent> key;
    } cases[] = {
        {"a:Left", KeyEvent{"Left", false, false, true, false}},
        {"a:Right", KeyEvent{"Right", false, false, true, false}},
        {"cs:Up", KeyEvent{"Up", true, true, false, false}},
        {"m:Down", KeyEvent{"Down", false, false, false, true}},
        {"csam:Left", KeyEvent{"Left", true, true, true, true}},
        // An arrow alone or with Shift alone is no shortcut's; other keys,
        // letters twice or out of order, and anything unparsed are nothing.
        {":Left", std::nullopt},
        {"s:Left", std::nullopt},
        {"a:Tab", std::nullopt},
        {"a:left", std::nullopt},
        {"aa:Left", std::nullopt},
        {"ac:Left", std::nullopt},
        {"a:Left:x", std::nullopt},
        {"x:Left", std::nullopt},
        {"aLeft", std::nullopt},
        {"", std::nullopt},
    };
    // The report is printed on failure to show which row was wrong. An empty optional equals
    // another empty one, so rejected reports are compared the same way.
    for (const auto& c : cases) EXPECT_EQ(gtk::watched_key(c.report), c.key) << c.report;
    // The script is only searched for these fragments, not run, so renaming one of them in the
    // script means changing this list too.
    const std::string script = gtk::key_watch_script();
    for (const char* part : {"ArrowLeft: 'Left'", "ArrowDown: 'Down'", "isTrusted", "defaultPrevented", "korvaneKeys"})
        EXPECT_NE(script.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace korvane::platform
