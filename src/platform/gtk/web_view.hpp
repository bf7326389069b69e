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

#include <functional>
#include <cstddef>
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

// A script of the view's own, in a world of its own that the page cannot
// reach, which reports to the view by a handler registered in that world
// alone: `report` gets each message's text (short; a longer one is dropped
// unread).
struct WebWatchScript {
    std::string world;
    std::string handler;
    std::string source;  // every frame, document start
    std::size_t max_size = 0;
    std::function<void(const std::string& text)> report;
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
    // The page's process ended (a crash, its memory, or WebKit ending it for
    // a message it refused): the page to load, if any.
    std::function<std::optional<PageLoad>(const ProcessEnd&)> process_ended;
    std::function<DownloadDecision(const DownloadRequest&)> download;
    // A top-level load finished, whether it succeeded or not.
    std::function<void()> load_finished;
    // The page's alert, confirm and prompt become native dialogs modal to
    // the window this returns; null (the window is gone): WebKit's own.
    std::function<GtkWindow*()> dialog_parent;
    // How many times the text of the last find() is in the page.
    std::function<void(std::size_t matches)> matches_counted;
    // Optional.
    std::optional<WebWatchScript> watch;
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
};

// What the module exports, under the C name in web_view_module_symbol.
struct WebViewModule {
    int interface_version;
    std::unique_ptr<WebEngine> (*make_engine)();
};
inline constexpr int web_view_interface_version = 9;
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
