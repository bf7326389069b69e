/*
 * Takes the application from registered facilities to its exit status. build_on initialises the
 * facilities, prepares the toolkit and hands everything to BuiltApp, whose run executes the setup
 * steps from within the main loop. A failing step leaves its error in m_setup_error, which run
 * returns once the loop has ended.
 */
#include "platform/app_builder.hpp"

#include <cstdlib>
#include <ranges>

namespace korvane::platform {

BuiltApp::BuiltApp(std::unique_ptr<App> app, std::vector<std::unique_ptr<Facility>> facilities,
                   std::vector<SetupStep> steps)
    : m_app(std::move(app)), m_facilities(std::move(facilities)), m_steps(std::move(steps))
{}

BuiltApp::~BuiltApp() = default;

Result<int> BuiltApp::run()
{
    const int status = m_app->run_loop_impl([this] { run_setup_steps(); });
    // Comes before the outcome is examined, so a failed setup, a restart and a plain exit all shut
    // the facilities down.
    shut_down_facilities();
    if (m_setup_error) return std::unexpected(*m_setup_error);
    // An engaged optional means a restart was requested; the function inside may be empty, and the
    // process still exits.
    if (m_app->m_restart) {
        if (*m_app->m_restart) (*m_app->m_restart)();
        std::exit(0);
    }
    return status;
}

void BuiltApp::run_setup_steps()
{
    auto steps = std::move(m_steps);
    m_steps.clear();
    for (auto& step : steps) {
        if (!step) continue;
        if (auto done = step(*m_app); !done) {
            m_setup_error = Error{std::string(messages::setup_failure_prefix) + done.error().description};
            // Bypasses quit(), so neither a page nor the downloads question can call off the stop.
            m_app->quit_impl();
            return;
        }
    }
}

void BuiltApp::shut_down_facilities()
{
    for (auto& facility : std::views::reverse(m_facilities)) facility->shutdown();
}

Result<std::unique_ptr<BuiltApp>> AppBuilder::build_on(std::unique_ptr<App> app, AppDescription description) &&
{
    for (auto& facility : m_facilities) {
        KORVANE_TRY_ASSIGN(outcome, facility->initialise(*app));
        if (*outcome == Facility::Outcome::end_process) std::exit(0);
    }
    KORVANE_TRY(app->start_impl(description));
    // Until this is set, create_window and set_menu return errors, unless the handle called
    // mark_started itself.
    app->m_started = true;
    app->m_description = std::move(description);
    return std::make_unique<BuiltApp>(std::move(app), std::move(m_facilities), std::move(m_steps));
}

}  // namespace korvane::platform
