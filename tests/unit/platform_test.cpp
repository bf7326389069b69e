// The window shell's rules (labels, window operations, link deliveries,
// setup steps, facilities, dialogs, schemes, page channels, menu, restart)
// on the recording backend, which only writes down what reaches a toolkit.

#include "platform/crash_reload.hpp"
#include "recording_platform.hpp"
#include "parsed_url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>

namespace korvane::platform {
namespace {

using recording::RecordingApp;
using recording::RecordingFacility;
using recording::RecordingWindow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_support::parsed;

// Settings that pass the window checks as they stand, so a test changes just the part it is about.
// No rules, channels or icon are set, which several tests use to see the default behaviour.
WindowSettings window_settings(std::string label)
{
    WindowSettings s;
    s.label = std::move(label);
    s.title = "test";
    s.content = parsed("https://studio.example/");
    s.width = 640;
    s.height = 480;
    return s;
}

// Four bytes make a pixel, so a side of 32 needs 32 * 32 * 4 = 4096 bytes. An image whose byte
// count does not fit its sides is refused with icon_image_error.
IconImage square_image(int side)
{
    return IconImage{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4), 0xff)};
}

// ---- windows ------------------------------------------------------------

TEST(Windows, SettingsThatBreakTheRulesAreRefusedBeforeTheToolkit)
{
    // `change` spoils otherwise valid settings in one respect, so the error can come from that
    // respect alone.
    struct Case {
        const char* name;
        std::function<void(WindowSettings&)> change;
        std::string error;
    };
    // Where the error ends in a name, that is the offending channel or icon name, so the message
    // tells which one to correct. The icon of the last row claims 32 by 32 but brings 100 bytes
    // instead of 4096.
    const Case cases[] = {
        {"empty label", [](WindowSettings& s) { s.label.clear(); }, std::string(messages::empty_label_error)},
        {"zero width", [](WindowSettings& s) { s.width = 0; }, std::string(messages::window_size_error)},
        {"negative height", [](WindowSettings& s) { s.height = -1; }, std::string(messages::window_size_error)},
        {"channel name with a dot",
         [](WindowSettings& s) {
             s.message_channels = {{"a.b", {}}};
         },
         std::string(messages::channel_name_error) + "a.b"},
        {"channel name starting with a digit",
         [](WindowSettings& s) {
             s.message_channels = {{"1a", {}}};
         },
         std::string(messages::channel_name_error) + "1a"},
        {"two channels of one name",
         [](WindowSettings& s) {
             s.message_channels = {{"bridge", {}}, {"bridge", {}}};
         },
         std::string(messages::channel_duplicate_error) + "bridge"},
        {"icon name with a slash",
         [](WindowSettings& s) {
             s.icon = WindowIcon{"../x", std::nullopt};
         },
         std::string(messages::icon_name_error) + "../x"},
        {"icon image of the wrong size",
         [](WindowSettings& s) {
             s.icon = WindowIcon{"app", IconImage{32, 32, std::vector<std::uint8_t>(100)}};
         },
         std::string(messages::icon_image_error)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh application for each row keeps the list of calls free of earlier rows; it must
        // stay empty, because the checks come before the first toolkit call.
        RecordingApp app;
        auto settings = window_settings("main");
        c.change(settings);
        auto created = app.create_window(std::move(settings));
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().description, c.error);
        EXPECT_THAT(app.calls(), IsEmpty());
    }
}

TEST(Windows, LabelsAreUniqueAmongOpenWindowsAndFreedByClosing)
{
    // An application that has not been started refuses windows whatever their settings; the
    // settings here would be accepted later.
    RecordingApp not_built(RecordingApp::NotStarted{});
    auto early = not_built.create_window(window_settings("main"));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().description, messages::too_early_window_error);

    RecordingApp app;
    auto icon = window_settings("main");
    icon.icon = WindowIcon{"korvane-desktop", square_image(32)};
    auto main = app.create_window(std::move(icon));
    ASSERT_TRUE(main);
    EXPECT_EQ(app.find_window("main"), *main);
    auto again = app.create_window(window_settings("main"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().description, std::string(messages::duplicate_label_error) + "main");

    // The label becomes free at the moment of closing, while the window object lives on until the
    // dispatched work runs. The new "main" is therefore created while the old object still exists,
    // and the lookup must already have forgotten the old one.
    app.window("main")->close_by_user();
    EXPECT_EQ(app.find_window("main"), nullptr);
    EXPECT_TRUE(app.create_window(window_settings("main")));
    app.run_dispatched();  // the closed window is freed here
    // The refused duplicate left no entry: two creations are listed, not three.
    EXPECT_THAT(app.calls(), ElementsAre("create main", "closed main", "create main"));
}

TEST(Windows, OperationsOfAClosedWindowFailWithoutReachingTheToolkit)
{
    RecordingApp app;
    Window* window = *app.create_window(window_settings("main"));
    // The window object is freed by dispatched work, which this test does not run, so the pointer
    // stays valid for the calls below. Running the dispatched work before them would leave it
    // dangling.
    ASSERT_TRUE(window->close());
    // Each operation is wrapped to give a Result<void>, so one loop can check them all. Zoom level
    // returns a value, and its wrapper passes on just the error.
    const std::vector<std::pair<const char*, std::function<Result<void>()>>> operations = {
        {"load", [&] { return window->load_url(parsed("https://studio.example/x")); }},
        {"restore", [&] { return window->restore(); }},
        {"show", [&] { return window->show(); }},
        {"focus", [&] { return window->focus(); }},
        {"close", [&] { return window->close(); }},
        {"minimize", [&] { return window->minimize(); }},
        {"maximize", [&] { return window->toggle_maximize(); }},
        {"fullscreen", [&] { return window->toggle_fullscreen(); }},
        {"reload", [&] { return window->reload(); }},
        {"zoom", [&] { return window->set_zoom_level(1.5); }},
        {"zoom level",
         [&]() -> Result<void> {
             auto level = window->zoom_level();
             if (!level) return std::unexpected(level.error());
             return {};
         }},
        {"copy", [&] { return window->execute_editing_command(EditingCommand::copy); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        auto done = operation();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().description, messages::window_gone_error);
    }
    // The entries come from the creation and the first close. The second close in the table fails
    // like the rest and does not ask the page again.
    EXPECT_THAT(app.calls(), ElementsAre("create main", "ask-close main", "closed main"));
}

TEST(Windows, FocusNeedsAVisibleUnminimizedWindowAndRestoreOnlyActsWhenMinimized)
{
    RecordingApp app;
    ASSERT_TRUE(app.create_window(window_settings("main")));
    auto* window = app.window("main");

    EXPECT_TRUE(window->restore());  // not minimized: nothing to do
    // The state is written straight into the recording window, as if the toolkit had reported it,
    // so no call for it appears in the log.
    window->visible = false;
    EXPECT_EQ(window->focus().error().description, messages::window_hidden_error);
    window->visible = true;
    window->minimized = true;
    EXPECT_EQ(window->focus().error().description, messages::window_minimized_error);
    // Focus on a minimized window is an error and does not restore it by itself, so a caller has
    // to restore first and focus afterwards. After restore the same focus call succeeds.
    EXPECT_TRUE(window->restore());
    EXPECT_TRUE(window->focus());
    // The restore of a window that was not minimized and the two refused focus calls left no
    // trace, so "restore" and "present" each appear once.
    EXPECT_THAT(app.calls(), ElementsAre("create main", "restore main", "present main"));
}

// Both ends of the range, 0.25 and 5.0, are accepted. NaN needs care in such a check: it compares
// false with both limits, so a test for "below the minimum or above the maximum" would let it
// through.
TEST(Windows, ZoomLevelsOutsideTheRangeAreRefused)
{
    RecordingApp app;
    Window* window = *app.create_window(window_settings("main"));
    const std::pair<double, bool> cases[] = {
        {1.0, true},
        {0.25, true},
        {5.0, true},
        {0.24, false},
        {5.01, false},
        {0.0, false},
        {-1.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& [level, accepted] : cases) {
        SCOPED_TRACE(level);
        auto done = window->set_zoom_level(level);
        EXPECT_EQ(done.has_value(), accepted);
        if (accepted) {
            // Reading the level back shows that it was stored as given and not rounded; 0.25 and
            // 5.0 come back exactly.
            EXPECT_EQ(window->zoom_level(), level);
        } else {
            EXPECT_EQ(done.error().description, messages::zoom_level_error);
        }
    }
}

TEST(Windows, ToolkitFailuresOfAnOperationAreReported)
{
    RecordingApp app;
    Window* window = *app.create_window(window_settings("main"));
    // Names the toolkit steps that are to fail. The call is still logged, since it did reach the
    // toolkit, and the error text is the step's name followed by "failed".
    app.failing = {"load", "reload", "edit"};
    EXPECT_EQ(window->load_url(parsed("https://studio.example/x")).error().description, "load failed");
    EXPECT_EQ(window->reload().error().description, "reload failed");
    EXPECT_EQ(window->execute_editing_command(EditingCommand::paste).error().description, "edit failed");
    // Not named in `failing`, so it succeeds: one failed operation does not put the window out of
    // use.
    EXPECT_TRUE(window->toggle_fullscreen());
    EXPECT_THAT(app.calls(), ElementsAre("create main", "load main https://studio.example/x", "reload main",
                                         "edit paste main", "toggle_fullscreen main"));
}

// ---- what the web view reports ------------------------------------------------

// A window whose rules keep it on studio.example, refuse redirects to
// anything else, note new-window requests, and keep the sign-in callback
// out of the caches.
struct ReportingWindow {
    // The new-window rule captures `this`, so the object must stay where it was constructed; a
    // moved or copied one would go on writing into the old list.
    ReportingWindow()
    {
        auto settings = window_settings("main");
        settings.navigation_rule = [](const url::Url& target) { return target.host() != "elsewhere.example"; };
        settings.redirect_rule = [](const url::Url& target) { return target.host() == "studio.example"; };
        settings.new_window_rule = [this](const url::Url& target, UserGesture gesture) {
            new_windows.push_back(target.href() + (gesture == UserGesture::present ? " (gesture)" : ""));
        };
        settings.uncached = [](const url::Url& target) { return target.pathname() == "/callback"; };
        // create_window gives the general Window; the tests need the recording type, because the
        // methods that play the part of the web view's reports are called on it.
        window = dynamic_cast<recording::RecordingWindow*>(*app.create_window(std::move(settings)));
    }
    RecordingApp app;
    std::vector<std::string> new_windows;
    recording::RecordingWindow* window = nullptr;
};

// Builds a request that came with a user gesture (the `true`) and does not itself ask to bypass
// the caches (the `false`). `page` is the address shown at the time; it matters for reloads, where
// it is compared with what the window loaded.
NavigationRequest request_for(std::string uri, NavigationKind kind = NavigationKind::link, std::string page = {})
{
    return NavigationRequest{std::move(uri), kind, Frame::unknown, true, false, std::move(page)};
}

TEST(WebViewReports, NavigationsGoByTheNavigationRuleAndRedirectsByTheRedirectRule)
{
    struct Case {
        std::string uri;
        NavigationDecision navigation;
        NavigationDecision redirect;
    };
    // An address that is empty or cannot be parsed is ignored without asking a rule, since the
    // rules take a parsed URL. The other rows show each rule deciding its own kind of request.
    const Case cases[] = {
        {"https://studio.example/next", NavigationDecision::allow, NavigationDecision::allow},
        {"https://elsewhere.example/", NavigationDecision::ignore, NavigationDecision::ignore},
        {"https://other.example/", NavigationDecision::allow, NavigationDecision::ignore},
        {"data:text/html,x", NavigationDecision::allow, NavigationDecision::ignore},
        {"", NavigationDecision::ignore, NavigationDecision::ignore},             // the request had no address
        {"http://[::1", NavigationDecision::ignore, NavigationDecision::ignore},  // our parser cannot read it
    };
    ReportingWindow w;
    for (const auto& c : cases) {
        EXPECT_EQ(w.window->navigation_requested(request_for(c.uri)), c.navigation) << c.uri;
        EXPECT_EQ(w.window->redirect_requested(request_for(c.uri)), c.redirect) << c.uri;
    }
}

TEST(WebViewReports, WithoutRulesEveryReadableAddressLoadsAndRedirectsFollowTheNavigationRule)
{
    RecordingApp app;
    auto settings = window_settings("plain");
    // The settings are copied into the window, not moved, because they are used again for the
    // second window below.
    auto* plain = dynamic_cast<recording::RecordingWindow*>(*app.create_window(settings));
    EXPECT_EQ(plain->navigation_requested(request_for("https://anywhere.example/")), NavigationDecision::allow);
    EXPECT_EQ(plain->redirect_requested(request_for("file:///etc/passwd")), NavigationDecision::allow);
    // Without a new-window rule the request is still refused; it is merely not reported to
    // anybody.
    EXPECT_EQ(plain->new_window_requested(request_for("https://anywhere.example/")), NavigationDecision::ignore);

    settings.label = "ruled";
    // With a navigation rule and no redirect rule, redirects are judged by the navigation rule, so
    // an https address may not lead on to an http one here.
    settings.navigation_rule = [](const url::Url& target) { return target.scheme() == "https"; };
    auto* ruled = dynamic_cast<recording::RecordingWindow*>(*app.create_window(settings));
    EXPECT_EQ(ruled->redirect_requested(request_for("https://studio.example/")), NavigationDecision::allow);
    EXPECT_EQ(ruled->redirect_requested(request_for("http://studio.example/")), NavigationDecision::ignore);
}

// The answer to the web view is the same whatever the rule does, because the rule returns nothing:
// it is told of the address and may act on it. It also hears of elsewhere.example, which the
// navigation rule would refuse, so the navigation rule does not filter what it sees.
TEST(WebViewReports, NewWindowsAreAlwaysRefusedAndTheRuleSeesEveryReadableAddress)
{
    ReportingWindow w;
    for (const char* uri : {"https://studio.example/popup", "https://elsewhere.example/", "", "http://[::1"})
        EXPECT_EQ(w.window->new_window_requested(request_for(uri)), NavigationDecision::ignore) << uri;
    // Whether a user gesture asked for it goes to the rule with the address.
    auto scripted = request_for("https://elsewhere.example/again");
    // Requests made by request_for carry a gesture, so the flag is cleared here; the entry in the
    // list then lacks its "(gesture)" mark.
    scripted.user_gesture = false;
    EXPECT_EQ(w.window->new_window_requested(scripted), NavigationDecision::ignore);
    EXPECT_THAT(w.new_windows, ElementsAre("https://studio.example/popup (gesture)",
                                           "https://elsewhere.example/ (gesture)", "https://elsewhere.example/again"));
}

TEST(WebViewReports, ThePagesOwnReloadOfAnUncachedPageLoadsItAgainWithoutTheCaches)
{
    const std::string callback = "https://studio.example/callback?token=x";
    ReportingWindow w;
    // The path /callback matches the `uncached` rule, so the window marks this load no_store and
    // remembers that the page was loaded that way.
    ASSERT_TRUE(w.window->load_url(parsed(callback)));
    ASSERT_EQ(w.window->page_loads().size(), 1u);
    EXPECT_TRUE(w.window->page_loads()[0].no_store);

    // A reload whose address is also the page shown. The web view would be free to answer its own
    // reload from the caches, so it is told to stop, and the window loads the address again with
    // the caches kept out.
    auto reload = request_for(callback, NavigationKind::reload, callback);
    EXPECT_EQ(w.window->navigation_requested(reload), NavigationDecision::reload_uncached);
    EXPECT_EQ(w.window->redirect_requested(reload), NavigationDecision::reload_uncached);

    // A reload that keeps the caches out itself, a link to the page, a
    // reload of a frame of another address, and the page no longer shown go
    // by the rules.
    auto asks = reload;
    asks.asks_no_store = true;
    auto link = request_for(callback, NavigationKind::link, callback);
    auto other = request_for("https://studio.example/frame", NavigationKind::reload, callback);
    auto moved_on = request_for(callback, NavigationKind::reload, "https://studio.example/home");
    // Every request here differs from `reload` in a single field: the no-store flag, the kind, the
    // address or the page shown. The special answer needs all four to be right.
    for (const auto& request : {asks, link, other, moved_on})
        EXPECT_EQ(w.window->navigation_requested(request), NavigationDecision::allow) << request.uri;

    // Once the window loads a cached address, the callback is an address
    // like any other.
    ASSERT_TRUE(w.window->load_url(parsed("https://studio.example/home")));
    EXPECT_FALSE(w.window->page_loads()[1].no_store);
    // The very request that was answered with reload_uncached above is now plainly allowed. The
    // answer depends on what the window loaded last and not on the request alone.
    EXPECT_EQ(w.window->navigation_requested(reload), NavigationDecision::allow);
}

// Two questions settle the action. If the redirect rule refuses the failed address, the failure
// was the application's own doing, and the old page stays or is returned to. Otherwise the failure
// is real and an error page is shown: the application's own one for a network failure of a web
// address, the web view's for the rest.
TEST(WebViewReports, LoadFailuresKeepThePageOnlyWhenANavigationRuleEndedThem)
{
    using Action = LoadFailureDecision::Action;
    // `previous` is the address to load again; it is empty unless the action is
    // return_to_previous.
    struct Case {
        const char* name;
        LoadFailure failure;
        Action action;
        std::string previous;
    };
    const std::string shown = "https://studio.example/shown";
    // The fields of a failure are the stage, the address, the kind of error, its text and the page
    // shown before. The stage matters because a committed load has already replaced the old page:
    // with a page before it, that one must be loaded again, while before the commit it is still
    // there and is just kept. With nothing shown before, there is nothing to return to, so even a
    // committed load keeps what is there.
    const Case cases[] = {
        {"refused redirect to the web",
         {LoadStage::redirected, "https://other.example/", LoadErrorKind::refused_by_policy, "stopped", shown, {}},
         Action::keep_page,
         ""},
        {"redirect to data: the web view ended after committing an empty document",
         {LoadStage::committed, "data:text/html,x", LoadErrorKind::other, "not allowed", shown, {}},
         Action::return_to_previous,
         shown},
        {"refused foreign redirect before anything was committed",
         {LoadStage::redirected, "about:blank", LoadErrorKind::other, "not allowed", shown, {}},
         Action::keep_page,
         ""},
        {"committed with no page before",
         {LoadStage::committed, "data:text/html,x", LoadErrorKind::other, "not allowed", "", {}},
         Action::keep_page,
         ""},
        {"foreign scheme the redirect rule allows",
         {LoadStage::redirected, "data:text/html,x", LoadErrorKind::other, "not allowed", shown, {}},
         Action::show_error_page,
         ""},
        {"network failure of a web address: the own page",
         {LoadStage::started, "https://studio.example/down", LoadErrorKind::network, "cannot resolve", shown, {}},
         Action::show_own_page,
         ""},
        {"a failure not of the network",
         {LoadStage::started, "https://studio.example/x", LoadErrorKind::other, "unsupported", shown, {}},
         Action::show_error_page,
         ""},
        {"cancelled",
         {LoadStage::started, "https://studio.example/x", LoadErrorKind::cancelled, "cancelled", shown, {}},
         Action::show_error_page,
         ""},
        {"failure without an address",
         {LoadStage::started, "", LoadErrorKind::other, "failed", shown, {}},
         Action::show_error_page,
         ""},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        auto settings = window_settings("main");
        // The row's name doubles as a switch: in this row the redirect rule lets data: pass.
        // Renaming the row without changing this text makes the rule refuse the address, and the
        // row fails.
        const bool allows_data = std::string(c.name).starts_with("foreign scheme the redirect rule allows");
        settings.redirect_rule = [allows_data](const url::Url& target) {
            return target.host() == "studio.example" || (allows_data && target.scheme() == "data");
        };
        auto* window = dynamic_cast<recording::RecordingWindow*>(*app.create_window(std::move(settings)));
        const auto decision = window->load_failed(c.failure);
        EXPECT_EQ(decision.action, c.action) << c.name;
        EXPECT_EQ(decision.previous.uri, c.previous) << c.name;
        // These windows have no `uncached` rule, so a return to the earlier page may use the
        // caches.
        EXPECT_FALSE(decision.previous.no_store) << c.name;
    }
}

TEST(WebViewReports, ReturningToAnUncachedPageKeepsTheCachesOut)
{
    const std::string callback = "https://studio.example/callback?token=x";
    ReportingWindow w;
    ASSERT_TRUE(w.window->load_url(parsed(callback)));
    // The committed data: address has replaced the callback page, so the page must be fetched
    // again. Its address still matches the `uncached` rule, and the return has to carry no_store
    // just as the first load did.
    const auto decision = w.window->load_failed(
        {LoadStage::committed, "data:text/html,x", LoadErrorKind::other, "not allowed", callback, {}});
    EXPECT_EQ(decision.action, LoadFailureDecision::Action::return_to_previous);
    EXPECT_EQ(decision.previous.uri, callback);
    EXPECT_TRUE(decision.previous.no_store);
}

TEST(WebViewReports, AProcessThatEndsIsReloadedOncePerIntervalAndAnEndAskedForIsLeftAlone)
{
    const std::string callback = "https://studio.example/callback?token=x";
    ReportingWindow w;
    ASSERT_TRUE(w.window->load_url(parsed(callback)));
    // Neither counts against the limit; the view stays as it is.
    for (const ProcessEnd& end :
         {ProcessEnd{ProcessEndReason::ended_by_request, callback}, ProcessEnd{ProcessEndReason::crashed, ""}}) {
        // The first of these ends was asked for and the second has no address to load, so neither
        // leads to a reload or to the application's own page.
        const auto left = w.window->web_process_ended(end);
        EXPECT_EQ(left.reload, std::nullopt);
        EXPECT_FALSE(left.own_page);
    }

    // Running out of memory is handled like a crash. That this reload is granted also proves that
    // the two ends above did not use up the one reload of the interval.
    const auto first = w.window->web_process_ended({ProcessEndReason::exceeded_memory, callback});
    ASSERT_TRUE(first.reload);
    EXPECT_FALSE(first.own_page);
    EXPECT_EQ(first.reload->uri, callback);
    EXPECT_TRUE(first.reload->no_store);  // loaded again as it was first loaded
    // The reloaded page brought its process down again at once: it stays
    // down, and the application's own page says so at its address.
    const auto again = w.window->web_process_ended({ProcessEndReason::crashed, callback});
    EXPECT_EQ(again.reload, std::nullopt);
    ASSERT_TRUE(again.own_page);
    EXPECT_EQ(again.own_page->uri, callback);
    EXPECT_EQ(again.own_page->html, crashed_page(callback));

    // A new window has its own allowance, so its first crash is answered with a reload although
    // the other window has just spent its own. The page was not loaded as an uncached one, so
    // no_store stays off.
    ReportingWindow other;
    const auto cached = other.window->web_process_ended({ProcessEndReason::crashed, "https://studio.example/x"});
    ASSERT_TRUE(cached.reload);
    EXPECT_EQ(cached.reload->uri, "https://studio.example/x");
    EXPECT_FALSE(cached.reload->no_store);
}

TEST(WebViewReports, DownloadsAndUnhandledKeysKeepTheToolkitsOwnHandlingAndACloseAsksThePage)
{
    ReportingWindow w;
    EXPECT_EQ(w.window->download_requested({"https://studio.example/export.zip"}), DownloadDecision::allow);
    for (const KeyEvent& key : {KeyEvent{"q", true}, KeyEvent{"F5"}, KeyEvent{"Escape"}})
        EXPECT_EQ(w.window->key_unhandled(key), KeyDecision::pass_on) << key.key;
    // The toolkit's close waits for the page, which here agrees at once.
    EXPECT_EQ(w.window->close_requested(), CloseDecision::keep_open);
    // The download and the keys left no entry: the window only answers them and does nothing to
    // the toolkit.
    EXPECT_THAT(w.app.calls(), ElementsAre("create main", "ask-close main", "closed main"));
}

// ---- links ----------------------------------------------------------------

TEST(Links, DeliveriesGoThroughTheMainThreadInOrderAndTheLastIsCurrent)
{
    RecordingApp app;
    std::vector<std::string> seen;
    app.on_links([&](const LinkDelivery& d) { seen.push_back("a " + d.at(0).href()); });
    app.on_links([&](const LinkDelivery& d) { seen.push_back("b " + d.at(0).href()); });
    // Links may be posted from another thread. Posting merely queues the delivery, so after the
    // join no handler has run and no delivery is current yet.
    std::thread poster([&] {
        app.post_links({parsed("korvane://one")});
        app.post_links({parsed("korvane://two")});
    });
    poster.join();
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_FALSE(*app.current_links());
    app.run_dispatched();
    // Both handlers get the first delivery before either gets the second, in the order in which
    // they were registered.
    EXPECT_THAT(seen, ElementsAre("a korvane://one", "b korvane://one", "a korvane://two", "b korvane://two"));
    // The first star opens the Result and the second the optional delivery. A later delivery
    // replaces the earlier one; the two are not joined.
    EXPECT_EQ((**app.current_links()).at(0).href(), "korvane://two");
}

TEST(FirstPage, WorkWaitsForTheFirstFinishedLoadRunsOnceInOrderAndLaterWorkIsDispatched)
{
    RecordingApp app;
    std::vector<std::string> ran;
    app.after_first_page([&] { ran.push_back("one"); });
    app.after_first_page([&] { ran.push_back("two"); });
    // Turning the main loop is not enough to release the work; it is held apart from the
    // dispatched work until a page load finishes.
    app.run_dispatched();
    EXPECT_THAT(ran, IsEmpty());

    // The finished load runs the held work inside this call, in the order it was asked for, so no
    // dispatch is needed before the check.
    app.page_load_finished();
    EXPECT_THAT(ran, ElementsAre("one", "two"));
    // Later loads (navigations, reloads) run nothing again.
    app.page_load_finished();
    EXPECT_THAT(ran, ElementsAre("one", "two"));

    // Asked for after the first page: on the main thread's next turn, not inside the call.
    app.after_first_page([&] { ran.push_back("three"); });
    EXPECT_THAT(ran, ElementsAre("one", "two"));
    EXPECT_EQ(app.pending(), 1u);
    app.run_dispatched();
    EXPECT_THAT(ran, ElementsAre("one", "two", "three"));
}

TEST(FirstPage, AFirstPageThatNeverFinishesHoldsTheWorkNoLongerThanTheLimit)
{
    using std::chrono::milliseconds;
    // Taken from the application's own constant, so the rows follow a change of the limit. The row
    // that finishes at 12000 ms still needs a limit above that; with a shorter one the timer would
    // run the work first.
    const milliseconds limit = first_page_wait_limit;
    // Times are counted from the start of the recording application's own clock, which moves just
    // when the test advances it, so nothing here waits in real time.
    struct Case {
        const char* name;
        milliseconds asked_at;     // the work is asked for this long after start
        milliseconds finished_at;  // the first page finishes then (0: never)
        milliseconds expected_at;  // the work runs then
    };
    const Case cases[] = {
        {"never finishes: the limit after the request", milliseconds(0), milliseconds(0), limit},
        {"asked later: the limit counts from the request", milliseconds(5000), milliseconds(0),
         milliseconds(5000) + limit},
        {"finishes first: at the finish", milliseconds(0), milliseconds(12000), milliseconds(12000)},
        {"finishes just before the limit", milliseconds(0), limit - milliseconds(1), limit - milliseconds(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingApp app;
        std::vector<milliseconds> ran;
        app.advance(c.asked_at);
        // Each piece of work notes the time at which it ran, so the list shows both how often and
        // when. Two pieces are asked for to see them released together.
        app.after_first_page([&] { ran.push_back(app.now()); });
        app.after_first_page([&] { ran.push_back(app.now()); });
        // One timer for all the held work.
        EXPECT_EQ(app.delayed(), 1u);
        if (c.finished_at > milliseconds(0)) {
            // Stops one millisecond short of the finish. For the row that finishes at 12000 the
            // clock goes to 11999, the work must not have run, and one more millisecond brings it
            // to the finish.
            app.advance(c.finished_at - app.now() - milliseconds(1));
            EXPECT_THAT(ran, IsEmpty());
            app.advance(milliseconds(1));
            app.page_load_finished();
        } else {
            // Counted from the request: for the row asked at 5000 the clock is at 5000 + limit - 1
            // here, and the work runs one millisecond later.
            app.advance(limit - milliseconds(1));
            EXPECT_THAT(ran, IsEmpty());
            app.advance(milliseconds(1));
        }
        // Both pieces ran at the same moment, as one timer or one finished load releases the whole
        // list.
        EXPECT_THAT(ran, ElementsAre(c.expected_at, c.expected_at));
        // Whichever came first, the other runs nothing again.
        app.advance(limit * 2);
        app.page_load_finished();
        app.run_dispatched();
        EXPECT_EQ(ran.size(), 2u);
        // Work asked for afterwards is dispatched, with no new timer.
        app.after_first_page([&] { ran.push_back(app.now()); });
        // The wait is over for good, even when the limit ended it and no page had finished, so
        // nothing is left to time.
        EXPECT_EQ(app.delayed(), 0u);
        app.run_dispatched();
        EXPECT_EQ(ran.size(), 3u);
    }
}

// ---- facilities and setup steps -----------------------------------------------

TEST(Builder, FacilitiesInOrderThenStepsInOrderThenShutdownInReverse)
{
    // Facilities and steps write into one list, which is what makes their order against each other
    // visible.
    std::vector<std::string> log;
    AppBuilder builder;
    // The second facility posts links while it is being initialised, before the loop runs. That
    // stands for a program started by a link, and the window step below must already find the
    // delivery.
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log))
        .register_facility(std::make_unique<RecordingFacility>(
            "links", log, Facility::Outcome::carry_on, [](App& app) { app.post_links({parsed("korvane://launch")}); }));
    builder.add_setup_step([&](App& app) -> Result<void> {
        // The delivery has to be handed out before the setup steps begin; otherwise a step that
        // creates the window could not choose its first page from the link and would log "none".
        auto current = app.current_links();
        log.push_back("window step sees " + (current && *current ? (**current)[0].href() : std::string("none")));
        return {};
    });
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back("update step");
        return {};
    });
    // build_on uses the builder up, hence the move. It starts the toolkit and initialises the
    // facilities, while the setup steps wait for run; the check after it shows the list without
    // any step.
    auto built = std::move(builder).build_on(std::make_unique<RecordingApp>(RecordingApp::NotStarted{}),
                                             AppDescription{"com.example.test", "Test"});
    ASSERT_TRUE(built);
    EXPECT_THAT(log, ElementsAre("init guard", "init links"));
    auto status = (*built)->run();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // Shutdown runs backwards, so a facility can still rely on those registered before it while it
    // shuts down.
    EXPECT_THAT(log, ElementsAre("init guard", "init links", "window step sees korvane://launch", "update step",
                                 "shutdown links", "shutdown guard"));
    auto& app = dynamic_cast<RecordingApp&>((*built)->app());
    // The toolkit is started with the identifier from the description and entered once.
    EXPECT_THAT(app.calls(), ElementsAre("start com.example.test", "run"));
}

TEST(Builder, TheFirstFailingStepStopsTheRestWithThePrefixedError)
{
    std::vector<std::string> log;
    AppBuilder builder;
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log));
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back("first");
        return {};
    });
    // Fails after a step that succeeded and before one that must not run, so the list can show
    // that the steps stop exactly here.
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back("second");
        return fail("the main window cannot be created");
    });
    builder.add_setup_step([&](App&) -> Result<void> {
        log.push_back("third");
        return {};
    });
    auto built = std::move(builder).build_on(std::make_unique<RecordingApp>(RecordingApp::NotStarted{}), {});
    ASSERT_TRUE(built);
    auto status = (*built)->run();
    ASSERT_FALSE(status);
    // run puts its own prefix before the step's text and leaves that text unchanged.
    EXPECT_EQ(status.error().description, "Failed to setup app: the main window cannot be created");
    // A failed setup still shuts the facilities down, since they were initialised by then; "third"
    // is missing because its step was not reached.
    EXPECT_THAT(log, ElementsAre("init guard", "first", "second", "shutdown guard"));
    auto& app = dynamic_cast<RecordingApp&>((*built)->app());
    EXPECT_TRUE(app.quit_requested());
}

// Three facilities are registered and the middle one fails. The first has been initialised, the
// third is not touched, and the list has no shutdown entry: a build that fails does not shut down
// the facility that had started. The error text is passed up without the prefix that run gives to
// failing steps.
TEST(Builder, AFacilityErrorOrAToolkitThatCannotStartStopsTheBuild)
{
    std::vector<std::string> log;
    AppBuilder builder;
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log))
        .register_facility(std::make_unique<RecordingFacility>("links", log, fail("plugins.deep-link: bad shape")))
        .register_facility(std::make_unique<RecordingFacility>("updates", log));
    auto built = std::move(builder).build_on(std::make_unique<RecordingApp>(RecordingApp::NotStarted{}), {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().description, "plugins.deep-link: bad shape");
    EXPECT_THAT(log, ElementsAre("init guard", "init links"));

    auto no_display = std::make_unique<RecordingApp>(RecordingApp::NotStarted{});
    // The start itself fails, so build_on returns the toolkit's error and there is no application
    // to run.
    no_display->failing = {"start"};
    auto unstarted = AppBuilder{}.build_on(std::move(no_display), {});
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error().description, "start failed");
}

TEST(BuilderDeathTest, AFacilityThatEndsTheProcessExitsWithStatusZero)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork, so it
    // does not inherit a process in which earlier tests have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The aborts mark the places that must not be reached. If a setup step ran, or if build_on
    // returned, the child would die by a signal and not exit with status 0, so the expected status
    // proves that the process ended inside build_on.
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            AppBuilder builder;
            builder.register_facility(
                std::make_unique<RecordingFacility>("guard", log, Facility::Outcome::end_process));
            builder.add_setup_step([](App&) -> Result<void> { std::abort(); });
            auto built = std::move(builder).build_on(std::make_unique<RecordingApp>(RecordingApp::NotStarted{}), {});
            std::abort();
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- restart --------------------------------------------------------------------

// In a child process: a built application whose setup step asks, from a
// worker thread and twice, for a restart. What happened is written to
// stderr when the process exits.
[[noreturn]] void restart_child()
{
    // The exit handler below has to be a plain function without captures, so what it prints must
    // be static. The list is also constructed before the handler is registered; exit works in
    // reverse order, so the list still exists when the handler runs.
    static std::vector<std::string> log;
    static RecordingApp* recording = nullptr;
    AppBuilder builder;
    builder.register_facility(std::make_unique<RecordingFacility>("guard", log))
        .register_facility(std::make_unique<RecordingFacility>("updates", log));
    builder.add_setup_step([](App& app) -> Result<void> {
        if (auto made = app.create_window(window_settings("main")); !made) return std::unexpected(made.error());
        // Both requests come before the main loop can act on either. The first one counts: the
        // expected output has "after exit" and no trace of the second callback.
        std::thread worker([&app] {
            app.restart([] { log.push_back("after exit"); });
            app.restart([] { log.push_back("second after exit"); });
        });
        // The main thread waits here for the worker, so restart must return without waiting for
        // the main thread; otherwise the two would block each other.
        worker.join();
        return {};
    });
    auto app = std::make_unique<RecordingApp>(RecordingApp::NotStarted{});
    // Ownership moves into the builder on the next line, so the address is kept for the exit
    // handler. It is still good then, because exiting does not unwind this function and the built
    // application is not destroyed.
    recording = app.get();
    auto built = std::move(builder).build_on(std::move(app), {});
    if (!built) std::abort();
    // Prints the list of the facilities first and the toolkit's calls after it. The output holds
    // two sequences one behind the other and not one timeline.
    std::atexit([] {
        std::string text;
        for (const auto& entry : log) text += entry + ";";
        for (const auto& call : recording->calls()) text += call + ";";
        std::fprintf(stderr, "%s\n", text.c_str());
    });
    (void)(*built)->run();
    std::abort();  // never reached: run exits after a restart
}

TEST(RestartDeathTest, ClosesWindowsEndsTheLoopShutsFacilitiesDownInReverseThenRunsAfterExitAndExitsZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Read the text in two parts. The facilities start, shut down in reverse, and the callback
    // runs after them; then, from "start", come the toolkit's calls, which happened alongside. The
    // blank after "start" is the empty identifier of the default description.
    EXPECT_EXIT(restart_child(), ::testing::ExitedWithCode(0),
                "init guard;init updates;shutdown updates;shutdown guard;after exit;start ;run;create main;"
                "ask-close main;closed main;quit;");
}

// ---- dialogs --------------------------------------------------------------------

TEST(Dialogs, BadDialogsAreRefusedBeforeTheToolkit)
{
    RecordingApp app;
    ASSERT_TRUE(app.create_window(window_settings("main")));
    struct Case {
        MessageDialog dialog;
        std::string error;
    };
    // The fields after the kind are the buttons, the index of the default button and the label of
    // the parent window. Two buttons have the indexes 0 and 1, so a default of 2 is one too far.
    const Case cases[] = {
        {MessageDialog{"Restart?", "", DialogKind::info, {}, 0, std::nullopt},
         std::string(messages::dialog_without_buttons_error)},
        {MessageDialog{"Restart?", "", DialogKind::info, {"Yes", "No"}, 2, std::nullopt},
         std::string(messages::dialog_default_out_of_range_error)},
        {MessageDialog{"Restart?", "", DialogKind::info, {"Yes"}, 0, "settings"},
         std::string(messages::dialog_unknown_parent_error) + "settings"},
    };
    for (const auto& c : cases) {
        bool answered = false;
        auto shown = app.show_message_dialog(c.dialog, [&](bool) { answered = true; });
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error().description, c.error);
        // A refused dialog reports by its return value alone. The callback is not called as well,
        // so a caller does not handle the same failure twice.
        EXPECT_FALSE(answered);
    }
    EXPECT_THAT(app.calls(), ElementsAre("create main"));
}

TEST(Dialogs, AcceptedExactlyWhenTheFirstButtonIsChosenAndClosingIsTheLast)
{
    struct Case {
        std::vector<std::string> buttons;
        std::optional<std::size_t> chosen;
        bool accepted;
    };
    // Closing the dialog without choosing counts as pressing the last button. With "Restart" and
    // "Later" that means no; with a lone "OK" the last button is also the first, so closing
    // accepts.
    const Case cases[] = {
        {{"Restart", "Later"}, 0, true},
        {{"Restart", "Later"}, 1, false},
        {{"Restart", "Later"}, std::nullopt, false},
        {{"OK"}, 0, true},
        {{"OK"}, std::nullopt, true},
        {{"Save", "Discard", "Cancel"}, 1, false},
    };
    RecordingApp app;
    ASSERT_TRUE(app.create_window(window_settings("main")));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::vector<bool> answers;
        // The default index is the last button, the highest one the check lets through; for the
        // single "OK" that is 0.
        MessageDialog dialog{"Update ready", "Restart now?",       DialogKind::warning,
                             c.buttons,      c.buttons.size() - 1, "main"};
        ASSERT_TRUE(app.show_message_dialog(dialog, [&](bool accepted) { answers.push_back(accepted); }));
        // The recording application keeps answered dialogs, so the index of the row is also the
        // index of its dialog. Sharing one application between the rows relies on this.
        ASSERT_EQ(app.dialogs.size(), i + 1);
        EXPECT_EQ(app.dialogs.back().parent, "main");
        app.answer_dialog(i, c.chosen);
        EXPECT_EQ(answers, std::vector<bool>{c.accepted}) << i;
    }
}

// ---- schemes ------------------------------------------------------------------

TEST(Schemes, NamesFollowTheUrlRulesAndAreNotTheWebViewsOwn)
{
    // A usable name starts with a lower-case letter and goes on with letters, digits, '+', '-' or
    // '.'. The last three names are well formed but belong to the web view itself, so they are
    // refused all the same.
    const std::pair<const char*, bool> cases[] = {
        {"korvane", true}, {"app+x-1.2", true}, {"", false},      {"1app", false}, {"App", false},
        {"a b", false},    {"a:b", false},      {"https", false}, {"file", false}, {"about", false},
    };
    for (const auto& [name, usable] : cases) EXPECT_EQ(check_scheme_name(name).has_value(), usable) << name;
}

TEST(Schemes, RegisteredOnceBeforeWindowsAndAnsweredThroughTheHandler)
{
    RecordingApp app(RecordingApp::NotStarted{});
    std::vector<std::string> requests;
    // Notes the method, the address and the page that asked, with "-" for a request without a
    // page, so the test can compare the whole request as one line.
    auto handler = [&](const SchemeRequest& r) {
        requests.push_back(r.method + " " + r.url.href() + " from " + (r.page_url ? r.page_url->href() : "-"));
        return SchemeResponse{200, {{"Content-Type", "text/html"}, {"Access-Control-Allow-Origin", "*"}}, "<p>hi"};
    };
    ASSERT_TRUE(app.register_scheme("korvane", handler));
    // A second registration is an error and does not replace the first handler.
    auto twice = app.register_scheme("korvane", handler);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().description, std::string(messages::scheme_duplicate_error) + "korvane");

    auto response = app.fire_scheme_request(
        "korvane", SchemeRequest{parsed("korvane://localhost/index.html"), "GET", parsed("https://studio.example/")});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<p>hi");
    EXPECT_EQ(response.headers.size(), 2u);
    EXPECT_THAT(requests, ElementsAre("GET korvane://localhost/index.html from https://studio.example/"));

    // Once an application has opened a window, it is too late to register a scheme, even one that
    // is not taken.
    RecordingApp started;
    ASSERT_TRUE(started.create_window(window_settings("main")));
    auto late = started.register_scheme("late", handler);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().description, messages::scheme_too_late_error);
    // The refused duplicate did not reach the toolkit.
    EXPECT_THAT(app.calls(), ElementsAre("scheme korvane"));
}

// A handler's answer is checked before it is passed on, and a bad one is replaced as a whole,
// status and body, by a fixed 500. An ordinary error status such as 404 passes unchanged.
TEST(Schemes, ResponsesThatCouldSplitTheHeadersOrHaveNoStatusBecomeA500)
{
    struct Case {
        const char* name;
        SchemeResponse response;
        int status;
    };
    // The line break matters because "a\r\nSet-Cookie: b" would otherwise be read as the end of
    // one header and the start of another. The NUL row gives the length by hand, since a plain
    // literal would stop at the "a". The statuses 99 and 600 lie just outside the accepted range.
    const Case cases[] = {
        {"plain", {404, {{"Content-Type", "text/plain"}}, "no"}, 404},
        {"status 99", {99, {}, ""}, 500},
        {"status 600", {600, {}, ""}, 500},
        {"line break in a value", {200, {{"X-A", "a\r\nSet-Cookie: b"}}, ""}, 500},
        {"NUL in a value", {200, {{"X-A", std::string("a\0b", 3)}}, ""}, 500},
        {"space in a name", {200, {{"X A", "a"}}, ""}, 500},
        {"empty name", {200, {{"", "a"}}, ""}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingApp app(RecordingApp::NotStarted{});
        ASSERT_TRUE(app.register_scheme("korvane", [&](const SchemeRequest&) { return c.response; }));
        auto response = app.fire_scheme_request("korvane", {parsed("korvane://localhost/"), "GET", std::nullopt});
        EXPECT_EQ(response.status, c.status);
        if (c.status == 500) {
            EXPECT_EQ(response.body, messages::scheme_bad_response_body);
        }
    }
}

// ---- page channels --------------------------------------------------------------

TEST(PageChannels, RepliesReachThePageOnTheMainThreadOnceAndADroppedReplyRejects)
{
    RecordingApp app;
    // A reply may outlive the message that brought it; moving it in here keeps it from being
    // dropped when the handler returns.
    std::vector<PageReply> held;
    std::vector<std::string> received;
    auto settings = window_settings("main");
    // The body of the message picks one way of answering: resolve, reject, keep for later or not
    // at all.
    settings.message_channels = {{"bridge", [&](PageMessage m, PageReply reply) {
                                      received.push_back(m.body + " from " + m.page_url.href());
                                      if (m.body == "now") {
                                          reply.resolve(R"({"ok":true})");
                                          // The first answer stands; this later one has no effect,
                                          // and the page sees just the resolved value.
                                          reply.reject("ignored: answered already");
                                      } else if (m.body == "refuse") {
                                          reply.reject("Command x not allowed by ACL");
                                      } else if (m.body == "later") {
                                          held.push_back(std::move(reply));
                                      }  // "drop": the reply goes out of scope
                                  }}};
    ASSERT_TRUE(app.create_window(std::move(settings)));
    auto* window = app.window("main");
    const auto page = parsed("https://studio.example/app");

    auto now = window->send_page_message("bridge", "now", page);
    auto refuse = window->send_page_message("bridge", "refuse", page);
    auto drop = window->send_page_message("bridge", "drop", page);
    auto later = window->send_page_message("bridge", "later", page);
    // Nothing reaches the page before the main thread runs the answers.
    EXPECT_FALSE(now->outcome);
    app.run_dispatched();
    ASSERT_TRUE(now->outcome && refuse->outcome && drop->outcome);
    EXPECT_EQ(*now->outcome, R"({"ok":true})");
    EXPECT_EQ(refuse->outcome->error().description, "Command x not allowed by ACL");
    // A reply destroyed unanswered rejects by itself, so a handler that forgets to answer does not
    // leave the page waiting.
    EXPECT_EQ(drop->outcome->error().description, messages::page_reply_dropped_error);
    EXPECT_FALSE(later->outcome);

    // Answered from a worker thread: still delivered by the main thread.
    std::thread worker([&] { held.front().resolve("\"late\""); });
    worker.join();
    EXPECT_FALSE(later->outcome);
    app.run_dispatched();
    ASSERT_TRUE(later->outcome);
    EXPECT_EQ(*later->outcome, "\"late\"");
    EXPECT_THAT(received, ElementsAre("now from https://studio.example/app", "refuse from https://studio.example/app",
                                      "drop from https://studio.example/app", "later from https://studio.example/app"));
}

// ---- menu -------------------------------------------------------------------------

MenuBar edit_menu()
{
    MenuItem undo = action_item("&Undo", "undo", {"<Control>z"});
    MenuItem quit = action_item("&Quit", "quit", {"<Control>q"});
    MenuItem more = submenu_item("More", {action_item("Select &All", "select-all", {"<Control>a"})});
    return {Menu{.title = "&Edit", .items = {undo, separator_item(), more}}, Menu{.title = "&File", .items = {quit}}};
}

// Wraps one item in an otherwise valid menu, so that a refusal must be due to the item.
Menu file_menu(MenuItem item)
{
    return Menu{.title = "File", .items = {std::move(item)}};
}

TEST(Menu, ModelsThatBreakTheRulesAreRefusedAndTheOldActionsKept)
{
    RecordingApp app;
    int quits = 0;
    const auto noop = [] {};
    // This first menu is the good one; its "quit" counts, so the end of the test can tell whether
    // its actions are still in force.
    ASSERT_TRUE(app.set_menu(edit_menu(), {{"undo", noop}, {"quit", [&] { ++quits; }}, {"select-all", noop}}));

    struct Case {
        const char* name;
        MenuBar menu;
        MenuActions actions;
        std::string error;
    };
    // An item is either an action or a submenu and not both, and each item and menu needs a text.
    // In the first row the menu names select-all, which the actions lack. The second row has no
    // menu at all, so the ids of the actions are checked even when nothing uses them.
    const Case cases[] = {
        {"unknown action",
         edit_menu(),
         {{"undo", noop}, {"quit", noop}},
         std::string(messages::menu_unknown_action_error) + "select-all"},
        {"action id with a space", {}, {{"a b", noop}}, std::string(messages::menu_action_id_error) + "a b"},
        {"item with action and submenu",
         {file_menu({.label = "X", .action = "quit", .accelerators = {}, .submenu = {action_item("Y", "quit")}})},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"submenu with an action",
         {file_menu({.kind = MenuItem::Kind::submenu,
                     .label = "X",
                     .action = "quit",
                     .accelerators = {},
                     .submenu = {action_item("Y", "quit")}})},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"submenu without items",
         {file_menu(submenu_item("X", {}))},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"action item without action",
         {file_menu(action_item("Quit", ""))},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"item without label",
         {file_menu(action_item("", "quit"))},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"menu without title",
         {Menu{.title = "", .items = {action_item("Quit", "quit")}}},
         {{"quit", noop}},
         std::string(messages::menu_item_error)},
        {"empty accelerator",
         {file_menu(action_item("Quit", "quit", {""}))},
         {{"quit", noop}},
         std::string(messages::menu_accelerator_error)},
    };
    // The actions passed here have callbacks that do nothing. If a refused call put them in place,
    // "quit" would no longer count at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = app.set_menu(c.menu, c.actions);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().description, c.error);
    }
    // Now the model is good and the toolkit refuses it. The old actions must survive this too, so
    // they may be replaced only after the toolkit has succeeded.
    app.failing = {"menu"};
    EXPECT_FALSE(app.set_menu(edit_menu(), {{"undo", noop}, {"quit", noop}, {"select-all", noop}}));

    // Runs the action of the first menu after all the refusals. The unknown id on the next line is
    // ignored without an error.
    app.trigger_menu_action("quit");
    app.trigger_menu_action("unknown");
    EXPECT_EQ(quits, 1);
    // The two entries are the first menu and the one the toolkit refused; the broken models did
    // not get that far. The ids are listed in alphabetical order and not in that of the menu.
    EXPECT_THAT(app.calls(), ElementsAre("menu quit select-all undo", "menu quit select-all undo"));

    RecordingApp not_built(RecordingApp::NotStarted{});
    EXPECT_EQ(not_built.set_menu({}, {}).error().description, messages::too_early_menu_error);
}

TEST(Menu, AcceleratorsAreReadInTheToolkitsForm)
{
    // The flags of a KeyEvent are Control, Shift, Alt and Super, in this order. <Primary> is read
    // as Control, and <Meta> together with <Super> sets one flag. A text without a key, with an
    // unknown modifier or with an unclosed bracket gives nothing, rather than a chord with the bad
    // part left out.
    const struct {
        const char* text;
        std::optional<KeyEvent> chord;
    } cases[] = {
        {"<Control>q", KeyEvent{"q", true, false, false, false}},
        {"<Shift><Control>z", KeyEvent{"z", true, true, false, false}},
        {"<Primary>KP_Add", KeyEvent{"KP_Add", true, false, false, false}},
        {"<Alt>Left", KeyEvent{"Left", false, false, true, false}},
        {"<Meta><Super>x", KeyEvent{"x", false, false, false, true}},
        {"F11", KeyEvent{"F11", false, false, false, false}},
        {"<Control>", std::nullopt},
        {"<Hyper>a", std::nullopt},
        {"<Control", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_accelerator(c.text), c.chord);
    }
}

TEST(Menu, AKeyThePageLeftAloneRunsItsPageFirstItemOnly)
{
    // The key order splits the work: an app_first item gets its key before the page does, so it
    // must not be found again here, or the key could act twice.
    const MenuItem quit = action_item("&Quit", "quit", {"<Control>q"}, KeyOrder::app_first);
    const MenuItem undo = action_item("&Undo", "undo", {"<Control>z"}, KeyOrder::page_first);
    const MenuItem redo = action_item("&Redo", "redo", {"<Shift><Control>z"}, KeyOrder::page_first);
    const MenuItem zoom = action_item("Zoom &In", "zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"},
                                      KeyOrder::page_first);
    // Shares its key with the item after it and differs by Shift alone, which shows that Shift is
    // compared for function keys.
    const MenuItem hard = action_item("Hard", "hard-reload", {"<Shift>F5"}, KeyOrder::page_first);
    const MenuItem reload = action_item("Reload", "reload", {"F5"}, KeyOrder::page_first);
    const MenuItem back = action_item("Back", "back", {"<Alt>Left", "Back"}, KeyOrder::page_first);
    const MenuItem nested = submenu_item("More", {back});
    // The View menu has a separator and a submenu, which the search has to step over and go into.
    const MenuBar menu = {Menu{.title = "File", .items = {quit}}, Menu{.title = "Edit", .items = {undo, redo}},
                          Menu{.title = "View", .items = {zoom, separator_item(), hard, reload, nested}}};
    // Letters are compared without regard to case, and Shift is taken from its flag: "Z" with
    // Shift is redo, "Z" without it is undo. For "plus" the Shift may just be needed to type the
    // sign, so it is let pass. For Left it is not, and Shift+Alt+Left finds nothing. An extra Alt
    // or Super also rules a match out.
    const struct {
        const char* name;
        KeyEvent pressed;
        std::optional<std::string> action;
    } cases[] = {
        {"ctrl+z", {"z", true, false, false, false}, "undo"},
        {"ctrl+shift+z arrives as Z", {"Z", true, true, false, false}, "redo"},
        {"ctrl+Z without shift (caps lock)", {"Z", true, false, false, false}, "undo"},
        {"ctrl+= ", {"equal", true, false, false, false}, "zoom-in"},
        {"ctrl+plus typed with shift", {"plus", true, true, false, false}, "zoom-in"},
        {"ctrl+keypad plus", {"KP_Add", true, false, false, false}, "zoom-in"},
        {"shift+F5 is its own item", {"F5", false, true, false, false}, "hard-reload"},
        {"F5", {"F5", false, false, false, false}, "reload"},
        {"alt+left in a submenu", {"Left", false, false, true, false}, "back"},
        {"the back key", {"Back", false, false, false, false}, "back"},
        {"shift+alt+left is not alt+left", {"Left", false, true, true, false}, std::nullopt},
        {"ctrl+q acts before the page, never here", {"q", true, false, false, false}, std::nullopt},
        {"plain z", {"z", false, false, false, false}, std::nullopt},
        {"ctrl+alt+z", {"z", true, false, true, false}, std::nullopt},
        {"super+z", {"z", true, false, false, true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_first_action(menu, c.pressed), c.action);
    }

    // The window hands such keys to the application, which runs the action.
    RecordingApp app;
    std::vector<std::string> ran;
    auto window = app.create_window(window_settings("main"));
    ASSERT_TRUE(window);
    auto* recording = static_cast<RecordingWindow*>(*window);
    // The result says whether the application took the key. With false the key goes on its usual
    // way.
    EXPECT_FALSE(recording->leave_key_to_app({"z", true, false, false, false}));  // no menu yet
    ASSERT_TRUE(app.set_menu(menu, {{"quit", [&] { ran.push_back("quit"); }},
                                    {"undo", [&] { ran.push_back("undo"); }},
                                    {"redo", [&] { ran.push_back("redo"); }},
                                    {"zoom-in", [&] { ran.push_back("zoom-in"); }},
                                    {"hard-reload", [&] { ran.push_back("hard-reload"); }},
                                    {"reload", [&] { ran.push_back("reload"); }},
                                    {"back", [&] { ran.push_back("back"); }}}));
    EXPECT_TRUE(recording->leave_key_to_app({"z", true, false, false, false}));
    EXPECT_FALSE(recording->leave_key_to_app({"q", true, false, false, false}));
    EXPECT_TRUE(recording->leave_key_to_app({"Back", false, false, false, false}));
    // The key of "quit" was refused and ran nothing, although its action is registered.
    EXPECT_EQ(ran, (std::vector<std::string>{"undo", "back"}));
}

TEST(MenuBarKeys, F10AndALoneAltThePageLeftAloneCallTheHiddenBarUpAndAltInAShortcutDoesNot)
{
    // Each case is a sequence of events at their times: a press on its way
    // in, a release, a press handed back after the page left it alone, a
    // click; the bar is called up at the marked steps only.
    enum Kind { press, release, back, click };
    struct Step {
        Kind kind;
        KeyEvent key;
        std::uint32_t time;
        bool calls_up = false;
    };
    // An event carries the modifiers held before it: Alt's own press comes without the Alt flag
    // and its release with it. Left is pressed while Alt is down and so has the flag.
    const KeyEvent alt{"Alt_L", false, false, false, false};
    const KeyEvent alt_held{"Alt_L", false, false, true, false};  // its release carries Alt
    const KeyEvent alt_r{"Alt_R", false, false, false, false};
    const KeyEvent alt_r_held{"Alt_R", false, false, true, false};
    const KeyEvent f10{"F10", false, false, false, false};
    const KeyEvent left{"Left", false, false, true, false};
    const KeyEvent none{};
    // Alt calls the bar up when its press and release have no other key or click between them and
    // the page has returned that same press. Release and return may come in either order, and the
    // later one calls the bar up. A press seen twice is known by its time: in "Alt's press seen
    // again" the second press at 10 is the first one again and must not wipe out the Left seen in
    // between. In "times wrap" Left's time 5 comes after 0xfffffff0, so comparing by size would
    // misjudge the order.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"F10, on its press", {{press, f10, 10, true}, {release, f10, 20}}},
        {"shift+F10 is the page's context menu key", {{press, {"F10", false, true, false, false}, 10}}},
        {"ctrl+F10", {{press, {"F10", true, false, false, false}, 10}}},
        {"alt+F10", {{press, {"F10", false, false, true, false}, 10}}},
        {"a lone Alt handed back before its release",
         {{press, alt, 10}, {back, alt, 10}, {release, alt_held, 20, true}}},
        {"a lone Alt handed back after its release",
         {{press, alt, 10}, {release, alt_held, 20}, {back, alt, 10, true}}},
        {"a lone right Alt", {{press, alt_r, 10}, {release, alt_r_held, 20}, {back, alt_r, 10, true}}},
        {"a lone Alt the page prevented: never handed back",
         {{press, alt, 10}, {release, alt_held, 20}, {press, {"x"}, 30}, {back, {"x"}, 30}}},
        {"Alt+Left, Alt handed back before Left's press",
         {{press, alt, 10}, {back, alt, 10}, {press, left, 20}, {release, alt_held, 30}, {release, left, 40}}},
        {"Alt+Left, Alt's press seen again between Left's and Alt's release",
         {{press, alt, 10}, {press, left, 20}, {press, alt, 10}, {back, alt, 10}, {release, alt_held, 30}}},
        {"Alt+Left, Alt's press seen again after its release",
         {{press, alt, 10}, {press, left, 20}, {release, alt_held, 30}, {press, alt, 10}, {back, alt, 10}}},
        {"Alt's press seen again at the same time as another key's",
         {{press, alt, 10}, {press, left, 10}, {press, alt, 10}, {back, alt, 10}, {release, alt_held, 30}}},
        {"Alt handed back for an older press: it is not this Alt's",
         {{press, alt, 10},
          {release, alt_held, 20},
          {press, alt, 30},
          {back, alt, 10},
          {release, alt_held, 40},
          {back, alt, 30, true}}},
        {"ctrl+Alt",
         {{press, {"Alt_L", true, false, false, false}, 10},
          {back, alt, 10},
          {release, {"Alt_L", true, false, true, false}, 20}}},
        {"Alt pressed while Shift is held",
         {{press, {"Alt_L", false, true, false, false}, 10}, {release, {"Alt_L", false, true, true, false}, 20}}},
        {"a release of Alt never pressed", {{release, alt_held, 10}, {back, alt, 5}}},
        {"twice alone, twice called",
         {{press, alt, 10},
          {back, alt, 10},
          {release, alt_held, 20, true},
          {press, alt, 30},
          {back, alt, 30},
          {release, alt_held, 40, true}}},
        {"both Alts: the second press is under the first",
         {{press, alt, 10},
          {press, {"Alt_R", false, false, true, false}, 20},
          {release, alt_r_held, 30},
          {release, alt_held, 40},
          {back, alt, 10}}},
        {"a click between", {{press, alt, 10}, {click, none, 15}, {release, alt_held, 20}, {back, alt, 10}}},
        {"a click before the page's answer",
         {{press, alt, 10}, {release, alt_held, 20}, {click, none, 25}, {back, alt, 10}}},
        {"a key whose press was taken before the watch: its release is seen",
         {{press, alt, 10}, {back, alt, 10}, {release, left, 20}, {release, alt_held, 30}}},
        {"times wrap",
         {{press, alt, 0xfffffff0},
          {press, left, 5},
          {press, alt, 0xfffffff0},
          {back, alt, 0xfffffff0},
          {release, alt_held, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The watcher remembers presses from call to call, so each sequence needs a new one.
        MenuBarKeys keys;
        // Each step is checked, not just the marked ones, so a call that comes too early or twice
        // fails at the step where it happens.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            switch (step.kind) {
            case press:
                EXPECT_EQ(keys.pressed(step.key, step.time), step.calls_up);
                break;
            case release:
                EXPECT_EQ(keys.released(step.key, step.time), step.calls_up);
                break;
            case back:
                EXPECT_EQ(keys.left_alone(step.key, step.time), step.calls_up);
                break;
            case click:
                // A click gives no answer to check; its effect shows in the later steps, where the
                // Alt pressed before it must no longer count.
                keys.interrupted();
                break;
            }
        }
    }
}

TEST(FindBar, KeysOfTheSearchFieldAndTheMatchCount)
{
    // Shift turns the direction round for Return, F3 and Ctrl+G alike. The field is a text entry,
    // so a key with modifiers the bar does not use must give `none` and stay with the field.
    const struct {
        KeyEvent pressed;
        FindStep step;
    } cases[] = {
        {{"Return", false, false, false, false}, FindStep::next},
        {{"KP_Enter", false, false, false, false}, FindStep::next},
        {{"F3", false, false, false, false}, FindStep::next},
        {{"g", true, false, false, false}, FindStep::next},
        {{"Return", false, true, false, false}, FindStep::previous},
        {{"F3", false, true, false, false}, FindStep::previous},
        {{"G", true, true, false, false}, FindStep::previous},
        {{"Escape", false, false, false, false}, FindStep::close},
        {{"g", false, false, false, false}, FindStep::none},  // typed into the field
        {{"Return", false, false, true, false}, FindStep::none},
        {{"Escape", true, false, false, false}, FindStep::none},
        {{"a", true, false, false, false}, FindStep::none},  // the field's own select-all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressed.key);
        EXPECT_EQ(find_bar_key(c.pressed), c.step);
    }
    // No matches gives two different texts: with the flag set the label stays blank, without it
    // the label says so. The next lines cover the singular and the plural.
    EXPECT_EQ(find_match_count(0, true), "");
    EXPECT_EQ(find_match_count(0, false), "No matches");
    EXPECT_EQ(find_match_count(1, false), "1 match");
    EXPECT_EQ(find_match_count(12, false), "12 matches");
}

// A submenu without items is refused in the ordinary case, as tested above. The services role
// lifts that rule, because the system supplies the items; no action is needed either.
TEST(Menu, ASystemFilledSubmenuMayBeEmpty)
{
    RecordingApp app;
    EXPECT_TRUE(app.set_menu({file_menu(submenu_item("Services", {}, MenuRole::services))}, {}));
}

TEST(Menu, MnemonicMarksInGtkForm)
{
    // GTK marks the mnemonic with '_' and writes a literal underscore as two, while the stored
    // form uses '&' and "&&". In "Save &&& Quit" the first two become a plain '&' and the third
    // marks the space after it, giving "Save &_ Quit". A mark at the very end has no character to
    // mark and is dropped.
    const struct {
        const char* stored;
        const char* gtk;
    } cases[] = {
        {"C&lose Window", "C_lose Window"},
        {"Select &All", "Select _All"},
        {"Toggle Full Screen", "Toggle Full Screen"},
        {"Rock && Roll", "Rock & Roll"},
        {"Save &&& Quit", "Save &_ Quit"},
        {"&snake_case", "_snake__case"},
        {"trailing&", "trailing"},
        {"&", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(gtk_mnemonic_label(c.stored), c.gtk) << c.stored;
}

TEST(CrashReloads, OneReloadPerIntervalSoAPageThatKeepsCrashingStaysDown)
{
    using namespace std::chrono_literals;
    // Time is passed in by the caller, so the test steps through the interval without waiting.
    CrashReloadLimit limit;
    const auto start = CrashReloadLimit::Clock::time_point{} + 1h;
    EXPECT_TRUE(limit.allow(start));                                      // the first crash
    EXPECT_FALSE(limit.allow(start + 2s));                                // the reloaded page crashed again
    EXPECT_FALSE(limit.allow(start + CrashReloadLimit::interval - 1ms));  // still counted from the reload
    // The refused calls at 2 s and just before the end did not extend the wait, so this one
    // succeeds exactly one interval after the first. It then starts an interval of its own, and
    // the call a second later is refused.
    EXPECT_TRUE(limit.allow(start + CrashReloadLimit::interval));         // a crash long after: reloaded
    EXPECT_FALSE(limit.allow(start + CrashReloadLimit::interval + 1s));
}

}  // namespace
}  // namespace korvane::platform
