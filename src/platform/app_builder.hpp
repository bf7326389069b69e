#pragma once

// Facilities, setup steps and the application builder: how start-up puts
// the application together before the main loop runs.

#include "error.hpp"
#include "platform/app.hpp"
#include "platform/messages.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// A facility of the application (single-instance guard, link receiver,
// update client, message dialogs). Facilities initialise while the
// application is built, in registration order, before the main loop and the
// setup steps; they shut down in reverse order when the main loop has ended.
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
    // Main thread, after the main loop and its windows are gone: release what
    // a next instance of the program needs (a socket, a lock).
    virtual void shutdown() {}
};

// Runs once, on the main thread, when the main loop is ready. Steps run in
// the order added; an error stops the rest and the application.
using SetupStep = std::move_only_function<Result<void>(App& app)>;

// A built application, ready to run.
class BuiltApp {
public:
    BuiltApp(std::unique_ptr<App> app, std::vector<std::unique_ptr<Facility>> facilities, std::vector<SetupStep> steps);
    ~BuiltApp();
    BuiltApp(const BuiltApp&) = delete;
    BuiltApp& operator=(const BuiltApp&) = delete;

    App& app() { return *m_app; }
    // Runs the main loop on the calling (main) thread; the setup steps run
    // once when the loop is ready. Returns the loop's exit status when it
    // ends, or the first failing step's error with messages::setup_failure_prefix
    // before its description (the loop then stops without running anything
    // else). After a restart request it does not return (see App::restart).
    Result<int> run();

private:
    void run_setup_steps();
    void shut_down_facilities();

    std::unique_ptr<App> m_app;
    std::vector<std::unique_ptr<Facility>> m_facilities;  // in registration order
    std::vector<SetupStep> m_steps;
    std::optional<Error> m_setup_error;
};

// Provided by the backend: a new, not yet started application handle.
std::unique_ptr<App> make_backend_app();

// Provided by the backend: the environment variables it will set in this
// process for itself (toolkit tuning the user did not choose). Programs the
// application starts for the user get the environment without them.
std::vector<std::string> environment_set_for_the_window_layer();

// The application builder. Registration order is initialisation order.
class AppBuilder {
public:
    AppBuilder& register_facility(std::unique_ptr<Facility> facility)
    {
        m_facilities.push_back(std::move(facility));
        return *this;
    }
    // Setup steps of several modules, run in the order added.
    AppBuilder& add_setup_step(SetupStep step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }

    // Consumes the builder: initialises the facilities in order on the
    // backend's application handle and prepares the toolkit. A facility's
    // error is returned unchanged; a facility that answers end_process ends
    // the process with status 0 here.
    Result<std::unique_ptr<BuiltApp>> build(AppDescription description) &&
    {
        return std::move(*this).build_on(make_backend_app(), std::move(description));
    }
    // The same on a given handle (a recording backend in tests).
    Result<std::unique_ptr<BuiltApp>> build_on(std::unique_ptr<App> app, AppDescription description) &&;

private:
    std::vector<std::unique_ptr<Facility>> m_facilities;
    std::vector<SetupStep> m_steps;
};

}  // namespace korvane::platform
