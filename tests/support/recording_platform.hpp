#pragma once

// A recording backend of the window-shell interface for unit tests. The
// rules live in the neutral App and Window; this backend only writes down
// each hook call and lets a test play the toolkit's part: run dispatched
// work, answer dialogs, trigger menu actions, send page messages and fire
// scheme requests.

#include "platform/platform.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace korvane::platform::recording {

class RecordingApp;

class RecordingWindow final : public Window {
public:
    RecordingWindow(RecordingApp& app, WindowSettings settings);

    // The settings the window was created with (channel handlers moved out).
    const WindowSettings& settings() const { return m_settings; }
    // Loads as the window's web view saw them: the addresses, and each with
    // whether it kept the caches out.
    const std::vector<std::string>& loads() const { return m_loads; }
    const std::vector<PageLoad>& page_loads() const { return m_page_loads; }

    // The window's web view reporting, as the toolkit would; the answers are
    // the window's rules'.
    using Window::close_requested;
    using Window::download_requested;
    using Window::key_unhandled;
    using Window::load_committed;
    using Window::load_failed;
    using Window::navigation_requested;
    using Window::network_changed;
    using Window::new_window_requested;
    using Window::page_load;
    using Window::redirect_requested;
    using Window::web_process_ended;

    // The page of the window sends `body` on a channel; the answer (value or
    // error text) arrives once the dispatched work has run.
    struct PageAnswer {
        std::optional<Result<std::string>> outcome;
    };
    std::shared_ptr<PageAnswer> send_page_message(std::string_view channel, std::string body, const url::Url& page_url);
    // The toolkit closed the window (the user did).
    void close_by_user();
    // A key the page and the web view left alone; true when the application took it.
    bool leave_key_to_app(const KeyEvent& pressed) { return key_unhandled(pressed) == KeyDecision::handled; }

    // The page asks before it is closed (its beforeunload); otherwise it
    // agrees at once. The test answers for the user.
    bool page_asks = false;
    void user_leaves() { page_agreed_to_close(); }
    void user_stays() { page_kept_open(); }
    void page_hangs() { page_stopped_answering(); }
    // Timers started, with their delays; the test fires them.
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    std::vector<Timer> timers;
    void fire_timer(std::size_t index) { timers.at(index).fire(); }

    // Toolkit state a test may set.
    bool minimized = false;
    bool visible = true;
    double zoom = 1.0;

protected:
    Result<void> load_url_impl(const PageLoad& load) override;
    bool is_visible_impl() const override { return visible; }
    bool is_minimized_impl() const override { return minimized; }
    Result<void> unminimize_impl() override;
    Result<void> present_impl() override;
    Result<void> close_impl() override;
    Result<void> ask_page_to_close_impl() override;
    Result<void> print_impl() override;
    void start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire) override;
    Result<void> minimize_impl() override;
    Result<void> toggle_maximize_impl() override;
    Result<void> toggle_fullscreen_impl() override;
    Result<void> reload_impl() override;
    Result<void> reload_bypassing_cache_impl() override;
    Result<void> go_back_impl() override;
    Result<void> go_forward_impl() override;
    Result<void> show_find_bar_impl() override;
    Result<void> set_zoom_level_impl(double level) override;
    double zoom_level_impl() const override { return zoom; }
    Result<void> execute_editing_command_impl(EditingCommand command) override;

private:
    RecordingApp& m_app;
    WindowSettings m_settings;
    std::vector<std::string> m_loads;
    std::vector<PageLoad> m_page_loads;
};

class RecordingApp final : public App {
public:
    // A started handle (windows may be created), as a built application's.
    RecordingApp();
    // A handle as the builder hands it to facilities: not started yet.
    struct NotStarted {};
    explicit RecordingApp(NotStarted);

    // Every hook call but dispatch, in order ("create main", "load main
    // https://...", "restore main", "present main", "dialog <title>", "menu
    // <ids>", "scheme x", ...),
    // with the thread it ran on. Thread-safe.
    std::vector<std::string> calls() const;
    std::vector<std::thread::id> threads() const;
    // Waits (up to 10 s) until at least `count` calls are recorded.
    std::vector<std::string> wait_for_calls(std::size_t count) const;

    // Verbs whose hook reports a failure ("create", "load", "restore",
    // "present", "menu", "start", ...); the call is still recorded.
    std::vector<std::string> failing;

    // Dispatched work waits for the test. Thread-safe.
    std::size_t pending() const;
    // Waits (up to 10 s) until `count` dispatches were requested in all.
    std::size_t wait_for_dispatched(std::size_t count) const;
    void run_dispatched();

    RecordingWindow* window(std::string_view label) { return dynamic_cast<RecordingWindow*>(find_window(label)); }

    // Dialogs shown, oldest first; answer one with a button index or nothing
    // (closed without a button).
    struct ShownDialog {
        MessageDialog dialog;
        std::string parent;  // label, empty for none
        std::function<void(std::optional<std::size_t>)> chosen;
    };
    std::vector<ShownDialog> dialogs;
    void answer_dialog(std::size_t index, std::optional<std::size_t> button);

    // About dialogs shown, with the parent's label (empty for none).
    std::vector<std::pair<AboutDialog, std::string>> abouts;

    // The menu last installed, and the toolkit activating an action.
    MenuBar menu;
    void trigger_menu_action(std::string_view id) { activate_menu_action(id); }

    // A request of a registered scheme, as the web view would make it.
    SchemeResponse fire_scheme_request(std::string_view scheme, const SchemeRequest& request)
    {
        return answer_scheme_request(scheme, request);
    }

    // Notifications shown, oldest first, with the answer a test may give
    // (an action's id).
    struct ShownNotification {
        Notification notification;
        std::function<void(std::string)> chosen;
    };
    std::vector<ShownNotification> notifications;
    // The download folder the system reports.
    std::optional<std::filesystem::path> system_download_folder;
    std::size_t downloads_cancelled = 0;
    // The web view plays its part in a download.
    Result<DownloadStart> start_download(std::string_view suggested_name) { return download_started(suggested_name); }
    void finish_download(DownloadId id, std::uint64_t received = 0, std::optional<std::uint64_t> expected = {})
    {
        download_finished(id, received, expected);
    }
    void fail_download(DownloadId id, std::string_view reason, bool cancelled)
    {
        download_failed(id, reason, cancelled);
    }
    Result<WebsiteDataPlaces> prepared_website_data() { return website_data(); }

    // The main loop of a built application: quit requests, loop runs.
    bool quit_requested() const { return m_quit; }

    // Hooks for the windows: records the call; fails when its verb (first
    // word) is listed in `failing`.
    Result<void> record(std::string call);
    bool is_failing(std::string_view verb) const;
    void toolkit_closed(Window& window) { window_closed(window); }
    // A window's top-level load finished, as the web view reports it.
    void page_load_finished() { page_finished(); }

protected:
    Result<std::unique_ptr<Window>> create_window_impl(WindowSettings settings) override;
    void dispatch_impl(std::function<void()> work) override;
    void register_scheme_impl(const std::string& scheme) override;
    void show_message_dialog_impl(const MessageDialog& dialog, Window* parent,
                                  std::function<void(std::optional<std::size_t>)> chosen) override;
    void show_about_impl(const AboutDialog& about, Window* parent) override;
    Result<void> set_menu_impl(const MenuBar& menu, const std::vector<std::string>& action_ids) override;
    Result<void> start_impl(const AppDescription& description) override;
    // Runs what was dispatched before, then `ready`, then dispatched work
    // until a quit (or nothing is left to run).
    int run_loop_impl(std::function<void()> ready) override;
    void quit_impl() override;
    void notify_impl(const Notification& notification, std::function<void(std::string)> chosen) override;
    std::optional<std::filesystem::path> system_download_folder_impl() override { return system_download_folder; }
    void cancel_downloads_impl() override;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
    std::deque<std::function<void()>> m_dispatched;
    std::size_t m_dispatch_count = 0;
    bool m_quit = false;
};

// A facility that writes its initialisation and shutdown into a shared log.
class RecordingFacility final : public Facility {
public:
    RecordingFacility(std::string name, std::vector<std::string>& log, Result<Outcome> answer = Outcome::carry_on,
                      std::function<void(App&)> during = {});
    std::string_view name() const override { return m_name; }
    Result<Outcome> initialise(App& app) override;
    void shutdown() override { m_log.push_back("shutdown " + m_name); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    Result<Outcome> m_answer;
    std::function<void(App&)> m_during;
};

}  // namespace korvane::platform::recording
