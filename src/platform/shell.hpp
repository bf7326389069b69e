#pragma once

// The window-shell interface: what the program's own rules need of a desktop
// window layer. The GTK 4 + WebKitGTK 6.0 implementation lives in gtk/; a
// Cocoa/WKWebView one would sit beside it. Nothing here names a toolkit.

#include "error.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// One report of the link receiver: absolute URLs, in the order given.
using LinkDelivery = std::vector<url::Url>;

// Where a navigation happens; the rules do not distinguish, the layer reports it.
enum class FrameKind { main_frame, sub_frame };

// Called for every navigation request of a web view: true lets it proceed
// inside the window, false cancels it. Runs on the main thread; answers at once.
using NavigationRule = std::function<bool(const url::Url& target, FrameKind frame)>;

// Called when the page asks for a new window; the window is always refused.
using NewWindowRule = std::function<void(const url::Url& target)>;

struct WindowSettings {
    std::string label;
    std::string title;
    url::Url content;                    // loaded as an external address
    std::string document_start_script;   // top-level frame only, every document
    int width = 0;                       // inner size, logical points
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    NavigationRule navigation_rule;      // empty: every navigation stays inside
    NewWindowRule new_window_rule;       // empty: new windows are refused silently
};

// A window of the application. Main thread only. Each operation reports an
// error value; callers that are told to ignore errors do so explicitly.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // A top-level navigation of the window's web view, no extra headers.
    virtual Result<void> load_url(const url::Url& target) = 0;
    virtual Result<void> restore() = 0;   // un-minimize when minimized
    virtual Result<void> show() = 0;      // make visible and raise
    virtual Result<void> focus() = 0;     // only a visible, not minimized window
};

// A handle on the running application, given to the setup step and to
// callbacks. Copies share the same application.
class App {
public:
    virtual ~App() = default;

    // Main thread only. Null when there is no window with that label.
    virtual Window* find_window(std::string_view label) = 0;
    virtual Result<Window*> create_window(WindowSettings settings) = 0;

    // Any thread: runs `work` on the main thread, in the order requested.
    virtual void dispatch(std::function<void()> work) = 0;

    // Link receiver: the most recent delivery, if any (main thread).
    virtual Result<std::optional<LinkDelivery>> current_links() = 0;
    // Later deliveries, each on the main thread, in arrival order.
    virtual void on_links(std::function<void(const LinkDelivery&)> handler) = 0;
};

} // namespace korvane::platform
