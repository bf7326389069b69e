#pragma once

// WebKit as the rest of the GTK layer sees it. WebKit lives in a module of its
// own (webkit/, modules/korvane-desktop-webview.so beside the executable),
// loaded once the first window is on screen: linked into the executable, its
// hundred-odd shared objects would be loaded and relocated before main, and
// the window would wait for them. This header names no WebKit type. The view
// reports what happens in plain values (web_view_events.hpp) and carries out
// the answers; it decides nothing itself.

#include "error.hpp"
#include "platform/web_view_events.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::platform::gtk {

// A request for one of the application's schemes, as WebKit gave it.
struct WebSchemeRequest {
    std::string scheme;
    std::string uri;
    std::string method;
    std::string page_uri;  // the requesting view's page; empty when unknown
};

// A page message channel: `handler` gets the message's text, the page's
// address and the reply, which may be answered later (main thread). A
// message longer than `max_size` bytes arrives as no text: it was not read.
struct WebChannel {
    std::string name;
    std::size_t max_size = 0;
    std::function<void(std::optional<std::string> body, std::string page_uri,
                       std::function<void(Result<std::string>)> reply)>
        handler;
};

struct WebViewOptions {
    // Top-level frame, document start, every document; each with the world
    // it runs in (empty: the page's own).
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<WebChannel> channels;
    std::string channel_world;  // the world the channels' handlers live in
    // What the view reports, each answered at once on the main thread; all
    // are set. Every navigation request of every frame that is not a server
    // redirect, then the redirects:
    std::function<NavigationDecision(const NavigationRequest&)> navigation;
    std::function<NavigationDecision(const NavigationRequest&)> redirect;
    // The page asked for a new window (a link, a form, window.open).
    std::function<NavigationDecision(const NavigationRequest&)> new_window;
    std::function<LoadFailureDecision(const LoadFailure&)> load_failed;
    // A top-level document committed.
    std::function<void()> committed;
    // The page's process ended (a crash, its memory, or WebKit ending it for
    // a message it refused): the page to load, or one to show, if any.
    std::function<ProcessEndDecision(const ProcessEnd&)> process_ended;
    std::function<DownloadDecision(const DownloadRequest&)> download;
    // The page agreed to be closed (WebKit's try-close answered).
    std::function<void()> close_agreed;
    // The page asked before it was left and the user chose to stay.
    std::function<void()> kept_open;
    // The page cannot answer: its process stopped answering (WebKit's
    // responsiveness check), or, asked to close, it waits on a dialog of its
    // own.
    std::function<void()> unresponsive;
    // The texts of the leave-page question: the question, its detail, the
    // buttons to stay (the default) and to leave.
    std::array<std::string, 4> leave_question;
    // A top-level load finished, whether it succeeded or not.
    std::function<void()> load_finished;
    // The page's alert, confirm and prompt become native dialogs modal to
    // the window this returns; null (the window is gone): WebKit's own.
    std::function<GtkWindow*()> dialog_parent;
    // How many times the text of the last find() is in the page.
    std::function<void(std::size_t matches)> matches_counted;
};

// Where the engine keeps website data; empty paths: nothing is kept beyond
// the run.
struct WebDataPlaces {
    std::string data_directory;
    std::string cache_directory;
    std::string cookie_file;  // SQLite
};

// Downloads of every view of the engine. Each answer names the download by
// the id `begin` gave it.
struct WebDownloads {
    // The file the download is written to, and its id; an error cancels it.
    std::function<Result<std::pair<std::uint64_t, std::string>>(const char* suggested_name)> begin;
    // The web view's end of it: `received` bytes, of `expected` when the
    // answer announced a length (0 when it did not).
    std::function<void(std::uint64_t id, std::uint64_t received, std::uint64_t expected)> finished;
    // `reason` is one line; `cancelled` when it was cancelled rather than failed.
    std::function<void(std::uint64_t id, const std::string& reason, bool cancelled)> failed;
};

struct WebEngineOptions {
    WebDataPlaces data;
    WebDownloads downloads;
};

class WebView {
public:
    virtual ~WebView() = default;
    // The view's widget, owned by this object until a parent takes it too.
    virtual GtkWidget* widget() = 0;
    virtual std::string uri() const = 0;  // empty when none
    // A top-level load; `no_store` asks every cache to keep nothing of it.
    virtual void load(const char* uri, bool no_store) = 0;
    virtual void reload() = 0;
    virtual void reload_bypassing_cache() = 0;
    virtual void go_back() = 0;  // nothing when the history has no page there
    virtual void go_forward() = 0;
    virtual void set_zoom_level(double level) = 0;
    virtual double zoom_level() const = 0;
    virtual void execute_editing_command(EditingCommand command) = 0;
    // Asks the page whether it may close (its beforeunload); the answer
    // comes through WebViewOptions::close_agreed or kept_open.
    virtual void try_close() = 0;
    // Shows the print dialog for the page, modal to the dialog parent.
    virtual void print() = 0;
    // Highlights `text` in the page, case aside, wrapping around, and selects
    // the first match; empty: ends the search.
    virtual void find(const std::string& text) = 0;
    virtual void find_next() = 0;
    virtual void find_previous() = 0;
};

// The application's web context: its schemes and its views.
class WebEngine {
public:
    virtual ~WebEngine() = default;
    // Answers synchronously, on the main thread.
    virtual void register_scheme(const std::string& scheme,
                                 std::function<SchemeResponse(const WebSchemeRequest&)> answer) = 0;
    virtual std::unique_ptr<WebView> make_view(WebViewOptions options) = 0;
    // Cancels every download under way; each reports its end through
    // WebDownloads::failed.
    virtual void cancel_downloads() = 0;
};

// What the module exports, under the C name in web_view_module_symbol.
struct WebViewModule {
    int interface_version;
    std::unique_ptr<WebEngine> (*make_engine)(WebEngineOptions options);
};
inline constexpr int web_view_interface_version = 10;
// Relative to the executable's directory. A directory of its own, so that
// packaging does not take it for a library of the system's search path.
inline constexpr const char* web_view_module_file = "modules/korvane-desktop-webview.so";
inline constexpr const char* web_view_module_symbol = "korvane_web_view_module";
inline constexpr const char* web_view_load_error = "cannot load the web view: ";

// Loads the module on first use (main thread: its libraries' constructors
// open GLib modules, which must not race the toolkit's own) and returns it
// thereafter; a failure is returned every time.
Result<const WebViewModule*> web_view_module();

}  // namespace korvane::platform::gtk
