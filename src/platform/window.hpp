#pragma once

// A window of the application and the settings it is created with. Public
// operations hold the rules and call one *_impl hook of the backend each.

#include "error.hpp"
#include "platform/crash_reload.hpp"
#include "platform/failure_pages.hpp"
#include "platform/menu.hpp"
#include "platform/messages.hpp"
#include "platform/page_channel.hpp"
#include "platform/web_view_events.hpp"
#include "url/url.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

// Called for every navigation request of a web view (top-level document and
// embedded frames, server redirects included): true lets it proceed inside
// the window, false cancels it. Runs on the main thread; answers at once.
using NavigationRule = std::function<bool(const url::Url& target)>;

// Whether the page's request came from a user gesture (a click, a key)
// rather than from a script on its own.
enum class UserGesture { absent, present };

// Called when the page asks for a new window (window.open, a link or form
// targeting a new window); the window is always refused.
using NewWindowRule = std::function<void(const url::Url& target, UserGesture gesture)>;

// True for an address whose answer must stay out of the web view's caches
// (it carries a secret): the window's own top-level loads of it (the content,
// load_url) ask every cache not to store the answer, whatever the server says.
using UncachedAddress = std::function<bool(const url::Url& target)>;

// A square-or-not image of raw RGBA pixels (4 bytes a pixel, rows top to bottom).
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The window's icon: a name from the icon theme, and the image to show under
// that name when the theme has none (the compiled-in default).
struct WindowIcon {
    std::string name;  // ASCII letters, digits, "-", "_", "."
    std::optional<IconImage> image;
};

struct WindowSettings {
    std::string label;
    std::string title;
    url::Url content;                   // loaded as an external address
    std::string document_start_script;  // top-level frame only, every document
    int width = 0;                      // inner size, logical points
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    NavigationRule navigation_rule;  // empty: every navigation stays inside
    // Server redirects; empty: the navigation rule decides them too. A refused
    // redirect ends the load and the window keeps the document it shows.
    NavigationRule redirect_rule;
    UncachedAddress uncached;                      // empty: the servers' answers decide
    NewWindowRule new_window_rule;                 // empty: new windows are refused silently
    std::vector<MessageChannel> message_channels;  // see page_channel.hpp
    std::optional<WindowIcon> icon;                // none: the toolkit's default
};

enum class MenuBarVisibility { shown, hidden };

inline constexpr double min_zoom_level = 0.25;
inline constexpr double max_zoom_level = 5.0;

// The settings' own rules: label, size, channel names, icon.
Result<void> check_window_settings(const WindowSettings& settings);

// A window of the application. Main thread only. Each operation reports an
// error value; callers that are told to ignore errors do so explicitly. Once
// the window is closed every operation fails with messages::window_gone_error.
class Window {
public:
    // Keeps the label and the rules of `settings`.
    explicit Window(const WindowSettings& settings);
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    bool is_open() const { return m_open; }

    // A top-level navigation of the window's web view, no extra headers. It
    // passes the window's navigation rule like any other navigation.
    Result<void> load_url(const url::Url& target);
    Result<void> restore();  // un-minimize when minimized
    Result<void> show();     // make visible and raise
    Result<void> focus();    // only a visible, not minimized window
    // As the user closing it: the owner's guard runs first (it may ask about
    // downloads), then the page is asked (its beforeunload); the window goes
    // once the page agrees. A request while one is under way is ignored.
    Result<void> close();
    Result<void> minimize();
    Result<void> toggle_maximize();  // zoom
    Result<void> toggle_fullscreen();
    Result<void> reload();
    Result<void> reload_bypassing_cache();  // every cache passed over
    Result<void> go_back();                 // in the window's history; nothing when there is no page before
    Result<void> go_forward();
    // Opens the search bar over the page (find_bar.hpp) and gives it the keyboard.
    Result<void> show_find_bar();
    Result<void> set_zoom_level(double level);  // 1.0 is 100 %
    Result<double> zoom_level();
    Result<void> execute_editing_command(EditingCommand command);  // on the focused content of the page
    Result<void> print();                                          // the print dialog for the page, modal to the window

    // ---- for the window's owner ----
    // Runs before the page is asked to close; it answers true to go on,
    // false to keep the window (now or later, once).
    using CloseGuard = std::function<void(std::function<void(bool go_on)> answer)>;
    void set_close_guard(CloseGuard guard) { m_close_guard = std::move(guard); }
    // The user chose to stay on a page that asked while the window was
    // being closed.
    void set_on_kept_open(std::function<void()> kept_open) { m_on_kept_open = std::move(kept_open); }

    // The address the application's own page stands in for, while it is shown.
    const std::optional<url::Url>& failed_address() const { return m_failed; }

protected:
    // The backend reports that the toolkit destroyed the window.
    void mark_closed() { m_open = false; }

    // What the window's web view reports. The backend turns the toolkit's
    // signal into the report and only carries out the answer. Main thread.
    NavigationDecision navigation_requested(const NavigationRequest& request);
    NavigationDecision redirect_requested(const NavigationRequest& request);  // a server redirect
    NavigationDecision new_window_requested(const NavigationRequest& request);
    // A failure of the network shows the application's own page in the
    // page's place, at its address, and (but for a certificate failure)
    // tries the address again by itself, sooner when the network comes back.
    LoadFailureDecision load_failed(const LoadFailure& failure);
    // A top-level document committed; the first after the own page was put
    // up is that page itself, any other means the address answered.
    void load_committed();
    // The system reports whether the network is there.
    void network_changed(bool available);
    // The page's process ended: the page is loaded again, and when it ends
    // again within the reload limit the application's own page says so.
    ProcessEndDecision web_process_ended(const ProcessEnd& end);
    // The window manager's close button: as close(); the window stays until
    // the page agrees.
    CloseDecision close_requested();
    // The page agreed to be closed (it does not ask, or the user chose
    // Leave): the window goes.
    void page_agreed_to_close();
    // The page asked and the user chose Stay (also after a reload or a
    // navigation asked: then no close was waiting).
    void page_kept_open();
    // The page cannot answer (its process hangs, or it waits on a dialog of
    // its own that it shows again and again). A close waiting for the page's
    // answer goes on without it, as a browser closes a hung page: no page
    // can keep the user from leaving by never answering.
    void page_stopped_answering();
    DownloadDecision download_requested(const DownloadRequest& request);
    KeyDecision key_unhandled(const KeyEvent& event);

    // A top-level load of `target` the window makes (its content, load_url):
    // an uncached address asks the caches to keep nothing, and the window
    // remembers it, so that loading it again keeps them out too.
    PageLoad page_load(const url::Url& target);

    // Hooks report a failure of the toolkit itself; the rules are checked.
    virtual Result<void> load_url_impl(const PageLoad& load) = 0;
    virtual bool is_visible_impl() const = 0;
    virtual bool is_minimized_impl() const = 0;
    virtual Result<void> unminimize_impl() = 0;
    virtual Result<void> present_impl() = 0;  // show, raise and focus
    virtual Result<void> close_impl() = 0;    // destroys the window, no question
    // Asks the page whether it may be closed (its beforeunload); the answer
    // comes to page_agreed_to_close or page_kept_open.
    virtual Result<void> ask_page_to_close_impl() = 0;
    // Runs `fire` once on the main thread after `delay`, unless the window
    // is gone by then.
    virtual void start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual Result<void> minimize_impl() = 0;
    virtual Result<void> toggle_maximize_impl() = 0;
    virtual Result<void> toggle_fullscreen_impl() = 0;
    virtual Result<void> reload_impl() = 0;
    virtual Result<void> reload_bypassing_cache_impl() = 0;
    virtual Result<void> go_back_impl() = 0;
    virtual Result<void> go_forward_impl() = 0;
    virtual Result<void> show_find_bar_impl() = 0;
    virtual Result<void> set_zoom_level_impl(double level) = 0;
    virtual double zoom_level_impl() const = 0;
    virtual Result<void> execute_editing_command_impl(EditingCommand command) = 0;
    virtual Result<void> print_impl() = 0;

    // The window went into or out of full screen (the menu, the page's
    // fullscreen API, the window manager): whether the menu bar shows. Full
    // screen is the page's alone; the bar comes back with the window's frame.
    MenuBarVisibility fullscreen_changed(bool fullscreen)
    {
        return fullscreen ? MenuBarVisibility::hidden : MenuBarVisibility::shown;
    }

private:
    NavigationDecision reload_or(const NavigationRequest& request, const NavigationRule& rule) const;
    bool refused_foreign_redirect(const std::string& uri) const;
    // The window's loads of it again (after a crash) keep the caches out.
    PageLoad load_again(const std::string& uri) const;
    const NavigationRule& redirect_rule() const { return m_redirect_rule ? m_redirect_rule : m_navigation_rule; }
    OwnPage own_page(std::string html, std::string uri);
    void retry_failed_load();
    void schedule_retry();

    friend class App;
    std::string m_label;
    bool m_open = true;
    NavigationRule m_navigation_rule;
    NavigationRule m_redirect_rule;
    NewWindowRule m_new_window_rule;
    UncachedAddress m_uncached;
    CrashReloadLimit m_crash_reloads;
    std::string m_uncached_uri;  // the last top-level load the window asked to keep out of caches
    CloseGuard m_close_guard;
    std::function<void()> m_on_kept_open;
    bool m_close_asked = false;
    std::optional<url::Url> m_failed;  // the own page stands in for it
    LoadErrorKind m_failure = LoadErrorKind::other;
    RetrySchedule m_retries;
    std::uint64_t m_retry_generation = 0;                  // a retry timer of an older one does nothing
    bool m_own_page_committing = false;                    // the next commit is the own page's
    std::function<bool(const KeyEvent&)> m_unhandled_key;  // set by the application
};

}  // namespace korvane::platform
