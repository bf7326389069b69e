#pragma once

// The window-shell interface: what the program's own rules need of a desktop
// window layer. The GTK 4 + WebKitGTK 6.0 implementation lives in gtk/; a
// Cocoa/WKWebView one would sit beside it. Nothing here names a toolkit.
//
// Threads: everything runs on the main thread except App::dispatch and
// App::post_links, which any thread may call.

#include "error.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

class App;

// One report of the link receiver: absolute URLs, in the order given.
using LinkDelivery = std::vector<url::Url>;

// Called for every navigation request of a web view (top-level document and
// embedded frames, server redirects included): true lets it proceed inside
// the window, false cancels it. Runs on the main thread; answers at once.
using NavigationRule = std::function<bool(const url::Url& target)>;

// Called when the page asks for a new window (window.open, a link or form
// targeting a new window); the window is always refused.
using NewWindowRule = std::function<void(const url::Url& target)>;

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
    NewWindowRule new_window_rule;   // empty: new windows are refused silently
};

// A window of the application. Main thread only. Each operation reports an
// error value; callers that are told to ignore errors do so explicitly.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // A top-level navigation of the window's web view, no extra headers. It
    // passes the window's navigation rule like any other navigation.
    virtual Result<void> load_url(const url::Url& target) = 0;
    virtual Result<void> restore() = 0;  // un-minimize when minimized
    virtual Result<void> show() = 0;     // make visible and raise
    virtual Result<void> focus() = 0;    // only a visible, not minimized window
};

// A handle on the running application, given to facilities, the setup step
// and callbacks. It lives until the process ends, so callbacks and worker
// threads may keep a reference to it.
class App {
public:
    virtual ~App() = default;

    // Main thread only. Null when there is no window with that label.
    virtual Window* find_window(std::string_view label) = 0;
    // Main thread only. Fails on an empty or already used label. The window
    // is visible from its creation on.
    virtual Result<Window*> create_window(WindowSettings settings) = 0;

    // Any thread: runs `work` on the main thread, in the order requested
    // (also when requested from the main thread itself: never inline). Work
    // requested before the main loop runs waits for it.
    virtual void dispatch(std::function<void()> work) = 0;

    // ---- link receiver ----
    // The most recent delivery, if any (main thread).
    virtual Result<std::optional<LinkDelivery>> current_links() = 0;
    // Later deliveries, each on the main thread, in arrival order. Handlers
    // are never removed.
    virtual void on_links(std::function<void(const LinkDelivery&)> handler) = 0;
    // Any thread: the link receiver's sources (the launch command line, a
    // handoff from a second copy) report a delivery here. On the main thread,
    // in the order posted, it becomes the current delivery and then goes to
    // every handler in subscription order.
    virtual void post_links(LinkDelivery delivery) = 0;
};

// A facility of the application (single-instance guard, link receiver,
// update client, message dialogs). Facilities initialise while the
// application is built, in registration order, before the main loop and the
// setup step.
class Facility {
public:
    enum class Outcome {
        carry_on,     // start-up continues
        end_process,  // this process has nothing more to do: exit status 0, no window
    };

    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    // An error stops start-up; its description travels up unchanged.
    virtual Result<Outcome> initialise(App& app) = 0;
};

// Runs once, on the main thread, when the main loop is ready. An error stops
// the application; Application::run reports it.
using SetupHook = std::move_only_function<Result<void>(App& app)>;

// What the window shell takes from the compiled-in configuration.
struct AppDescription {
    std::string identifier;    // reverse-domain application identifier
    std::string product_name;  // display name
};

// The prefix the window shell puts before a setup step's error.
inline constexpr std::string_view setup_failure_prefix = "Failed to setup app: ";

// A built application, ready to run.
class Application {
public:
    virtual ~Application() = default;
    virtual App& app() = 0;
    // Runs the main loop on the calling (main) thread; the setup hook runs
    // once when the loop is ready. Returns the loop's exit status when it
    // ends, or the setup hook's error with setup_failure_prefix before its
    // description (the loop then stops without running anything else).
    virtual Result<int> run() = 0;
};

// Everything the builder collected; what a backend builds from.
struct AppBlueprint {
    AppDescription description;
    std::vector<std::unique_ptr<Facility>> facilities;  // in registration order
    SetupHook setup;
};

// Provided by the backend (gtk/): initialises the facilities in order and
// returns the application. A facility's error is returned unchanged; a
// facility that answers end_process makes this call end the process with
// status 0.
Result<std::unique_ptr<Application>> build_application(AppBlueprint blueprint);

// Provided by the backend: the environment variables it will set in this
// process for itself (toolkit tuning the user did not choose). Programs the
// application starts for the user get the environment without them.
std::vector<std::string> environment_set_for_the_window_layer();

// The application builder. Registration order is initialisation order.
class AppBuilder {
public:
    AppBuilder& register_facility(std::unique_ptr<Facility> facility)
    {
        m_blueprint.facilities.push_back(std::move(facility));
        return *this;
    }
    AppBuilder& setup(SetupHook hook)
    {
        m_blueprint.setup = std::move(hook);
        return *this;
    }
    // Consumes the builder.
    Result<std::unique_ptr<Application>> build(AppDescription description) &&
    {
        m_blueprint.description = std::move(description);
        return build_application(std::move(m_blueprint));
    }

private:
    AppBlueprint m_blueprint;
};

}  // namespace korvane::platform
