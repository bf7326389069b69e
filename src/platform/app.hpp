#pragma once

// The handle on the running application that facilities, setup steps and
// callbacks are given. Public operations hold the rules (labels, order of
// link deliveries, input checks); a backend implements the protected *_impl
// hooks and nothing else.
//
// Threads: everything runs on the main thread except dispatch, post_links
// and restart, which any thread may call.

#include "error.hpp"
#include "platform/dialog.hpp"
#include "platform/downloads.hpp"
#include "platform/menu.hpp"
#include "platform/messages.hpp"
#include "platform/scheme.hpp"
#include "platform/website_data.hpp"
#include "platform/window.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// One report of the link receiver: absolute URLs, in the order given.
using LinkDelivery = std::vector<url::Url>;
using LinkHandler = std::function<void(const LinkDelivery&)>;

struct AppDescription {
    std::string identifier;    // reverse-domain application identifier
    std::string product_name;  // display name
};

class BuiltApp;

// A desktop notification: a one-line title, an optional body, and actions
// the user may choose from it.
struct NotificationAction {
    std::string id;
    std::string label;
};
struct Notification {
    std::string title;
    std::string body;
    std::vector<NotificationAction> actions;
};
// Main thread: the id of the action chosen (never called when none is).
using NotificationAnswer = std::function<void(const std::string& action)>;

// What the application does with a saved download's actions: opens a file
// or folder address (the system's opener).
using FileOpener = std::function<void(const url::Url& target)>;

// It lives until the process ends, so callbacks and worker threads may keep
// a reference to it.
class App {
public:
    App() = default;
    virtual ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Null when there is no open window with that label.
    Window* find_window(std::string_view label);
    // Fails on an empty or already used label, or settings that break their
    // rules; fails before the application is built. The window is visible
    // from its creation on.
    Result<Window*> create_window(WindowSettings settings);

    // Any thread: runs `work` on the main thread, in the order requested
    // (also when requested from the main thread itself: never inline). Work
    // requested before the main loop runs waits for it.
    void dispatch(std::function<void()> work);

    // ---- link receiver ----
    // The most recent delivery, if any.
    Result<std::optional<LinkDelivery>> current_links();
    // Later deliveries, each on the main thread, in arrival order. Handlers
    // are never removed.
    void on_links(LinkHandler handler);
    // Any thread: a source of the link receiver (the launch command line, a
    // handoff from a second copy) reports a delivery. On the main thread, in
    // the order posted, it becomes the current delivery and then goes to
    // every handler in subscription order.
    void post_links(LinkDelivery delivery);

    // ---- custom URL schemes ----
    // Before any window exists (a facility or an early setup step): every
    // request of `scheme` from any web view of the application goes to the
    // handler. Pages of other origins may fetch() it (the scheme is secure
    // and CORS-enabled; the handler sets Access-Control-Allow-Origin).
    Result<void> register_scheme(std::string scheme, SchemeHandler handler);

    // ---- message dialogs ----
    // Shows the dialog (modal to its parent when named) and returns; the
    // answer comes later on the main thread, once (never, when the
    // application ends while the dialog is open).
    Result<void> show_message_dialog(MessageDialog dialog, DialogAnswer answer);
    // Shows the About dialog (modal to its parent when named) and returns.
    Result<void> show_about(AboutDialog about);

    // ---- application menu ----
    // Once the application is built: replaces the menu bar and its actions;
    // shown on every window.
    Result<void> set_menu(MenuBar menu, MenuActions actions);

    // ---- notifications ----
    // Shows the notification and returns; `answer` runs on the main thread
    // when the user chooses one of its actions.
    void notify(Notification notification, NotificationAnswer answer = {});

    // ---- downloads ----
    // The opener of saved downloads and their folder. Until one is set, a
    // saved download's notification offers no actions.
    void set_file_opener(FileOpener opener) { m_file_opener = std::move(opener); }
    std::size_t downloads_running() const { return m_downloads ? m_downloads->running() : 0; }

    // ---- after the first page ----
    // Main thread: `work` runs on the main thread right after the first page
    // of any window has finished loading (or failed to), so that work that
    // can wait does not compete with it; dispatched at once when one has.
    void after_first_page(std::function<void()> work);

    // ---- quit ----
    // Any thread. On the main thread: with a download under way the user is
    // asked first; then every window is closed as the user closes it (each
    // page is asked, see Window::close), and once all are gone the main loop
    // ends; BuiltApp::run then shuts the facilities down and returns. A
    // user who stays on a page, or keeps downloading, calls it off.
    void quit();

    // ---- restart ----
    // Any thread. On the main thread: ends as quit() does (and is called off
    // the same way: the process keeps running, and the new version starts
    // at the next launch); then the facilities are shut down in reverse registration order;
    // `after_exit` runs (it may start the new process); the process exits
    // with status 0. A second request while one is under way is ignored.
    void restart(std::function<void()> after_exit);

protected:
    // ---- for the backend ----
    // The scheme's handler, with the response checked.
    SchemeResponse answer_scheme_request(std::string_view scheme, const SchemeRequest& request);
    // Runs the action's handler; unknown ids are ignored.
    void activate_menu_action(std::string_view id);
    // A key that a window's page and web view left alone: runs the action of
    // the page-first menu item it is the accelerator of; true when one ran.
    bool run_page_first_key(const KeyEvent& pressed);
    // The toolkit destroyed the window: it loses its label now and is freed
    // once the current callback has returned.
    void window_closed(Window& window);
    // A window's top-level load finished, whether it succeeded or not.
    void page_finished();
    // A handle used without the builder (a recording backend in tests) starts itself.
    void mark_started() { m_started = true; }
    const AppDescription& description() const { return m_description; }

    // Where the web view keeps website data, its directories made owner-only.
    Result<WebsiteDataPlaces> website_data();

    // A download starts: the file the web view writes to, ours alone (an
    // error: the backend cancels the download).
    Result<DownloadStart> download_started(std::string_view suggested_name);
    // The web view has written it all: `received` bytes, of `expected` when
    // the answer announced a length. Complete, it is saved under its own name
    // and the user is told; cut short (the connection ended early, which the
    // web view does not count as a failure), it fails.
    void download_finished(DownloadId id, std::uint64_t received, std::optional<std::uint64_t> expected);
    // It failed (`reason`, one line) or was cancelled: nothing of it stays;
    // the user is told of a failure.
    void download_failed(DownloadId id, std::string_view reason, bool cancelled);

    // ---- hooks ----
    // Creates, shows and starts loading a window; settings are checked.
    virtual Result<std::unique_ptr<Window>> create_window_impl(WindowSettings settings) = 0;
    virtual void dispatch_impl(std::function<void()> work) = 0;
    // The backend routes the scheme to answer_scheme_request.
    virtual void register_scheme_impl(const std::string& scheme) = 0;
    // `chosen` receives the index of the button, or nothing when the dialog
    // was closed without one. `parent` is open, or null.
    virtual void show_message_dialog_impl(const MessageDialog& dialog, Window* parent,
                                          std::function<void(std::optional<std::size_t> chosen)> chosen) = 0;
    // `parent` is open, or null.
    virtual void show_about_impl(const AboutDialog& about, Window* parent) = 0;
    // Action ids reach activate_menu_action; the model is checked. Fails on
    // an accelerator the toolkit cannot read.
    virtual Result<void> set_menu_impl(const MenuBar& menu, const std::vector<std::string>& action_ids) = 0;
    // Prepares the toolkit once the facilities have run.
    virtual Result<void> start_impl(const AppDescription& description) = 0;
    // Runs the main loop until quit_impl; `ready` runs once when it is ready,
    // after the work dispatched before it. Returns the loop's exit status.
    virtual int run_loop_impl(std::function<void()> ready) = 0;
    virtual void quit_impl() = 0;
    // The desktop's notification service; `chosen` gets an action's id.
    virtual void notify_impl(const Notification& notification, std::function<void(std::string)> chosen) = 0;
    // The system's download folder (XDG_DOWNLOAD_DIR), if it names one.
    virtual std::optional<std::filesystem::path> system_download_folder_impl() = 0;
    // Cancels every download under way (each reports its failure later).
    virtual void cancel_downloads_impl() = 0;

private:
    friend class BuiltApp;
    friend class AppBuilder;
    void deliver_links(LinkDelivery delivery);
    void request_end();
    void ask_about_downloads(std::function<void(bool quit_anyway)> answered);
    void end_loop();
    void cancel_downloads();

    void notify_saved(const std::filesystem::path& file, const std::filesystem::path& folder);

    bool m_started = false;
    AppDescription m_description;
    std::optional<DownloadFolder> m_downloads;  // made with the first download
    FileOpener m_file_opener;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::optional<LinkDelivery> m_current_links;
    std::vector<LinkHandler> m_link_handlers;
    std::map<std::string, SchemeHandler, std::less<>> m_schemes;
    MenuActions m_menu_actions;
    MenuBar m_menu;
    std::optional<std::function<void()>> m_restart;  // main thread
    bool m_end_question = false;                     // the downloads question is shown
    bool m_ending = false;                           // the windows are being closed to end the loop
    bool m_first_page_finished = false;              // main thread
    std::vector<std::function<void()>> m_after_first_page;
};

}  // namespace korvane::platform
