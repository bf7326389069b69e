/*
 * Gives links from this launch and from later launches the same treatment. Both facilities drop
 * the program path, match the remaining arguments against the configured schemes and post a
 * delivery only when something is left. The receiver does this once, with its own process's
 * arguments; the guard's listener repeats it for each command line handed over. That listener is
 * installed only after the role check, so a second copy ends before it would start serving.
 */
#include "links/facilities.hpp"

#include "config/main_window_label.hpp"
#include "config/plugin_settings.hpp"
#include "links/sign_in_link.hpp"

#include <span>

namespace korvane::links {

namespace {

// Returns a view into the caller's vector, which must outlive the result. The empty test is needed
// because subspan(1) of an empty span is undefined. {"app", "x"} gives {"x"}, and {"app"} gives an
// empty view.
std::span<const std::string> after_program_path(const std::vector<std::string>& arguments)
{
    return arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1);
}

}  // namespace

void on_second_launch(platform::App& app, const std::vector<std::string>& /*arguments*/,
                      const std::string& /*working_directory*/)
{
    platform::App* shared = &app;
    shared->dispatch([shared] {
        // Looked up when the dispatched work runs, not when the handoff arrives, so a window that
        // does not exist at that moment just leaves nothing to do.
        platform::Window* window = shared->find_window(config::main_window_label);
        if (window == nullptr) return;
        (void)window->restore();
        (void)window->focus();
    });
}

Result<std::vector<std::string>> deep_link_schemes(const std::optional<nlohmann::json>& settings)
{
    const auto malformed = [](std::string_view reason) {
        return std::unexpected(config::plugin_settings_error(config::facility_names::deep_link, reason));
    };
    if (!settings) return std::vector<std::string>{};
    // Absence and a wrong type part ways at each level: {} and {"desktop":{}} give an empty list,
    // while {"desktop":[]} is an error.
    if (!settings->is_object()) return malformed("expected an object");
    const auto desktop = settings->find("desktop");
    if (desktop == settings->end()) return std::vector<std::string>{};
    if (!desktop->is_object()) return malformed("\"desktop\" must be an object");
    const auto schemes = desktop->find("schemes");
    if (schemes == desktop->end()) return std::vector<std::string>{};
    if (!schemes->is_array()) return malformed("\"desktop\".\"schemes\" must be an array of strings");
    std::vector<std::string> list;
    for (const auto& scheme : *schemes) {
        // One entry of another type rejects the whole list; the strings already collected are
        // dropped.
        if (!scheme.is_string()) return malformed("\"desktop\".\"schemes\" must be an array of strings");
        list.push_back(scheme.get<std::string>());
    }
    return list;
}

SingleInstanceFacility::SingleInstanceFacility(InstancePlace place, std::vector<std::string> arguments,
                                               std::string working_directory, std::vector<std::string> schemes)
    : m_place(std::move(place)), m_arguments(std::move(arguments)), m_working_directory(std::move(working_directory)),
      m_schemes(std::move(schemes))
{}

Result<platform::Facility::Outcome> SingleInstanceFacility::initialise(platform::App& app)
{
    // Stored before the role is read, so role() also reports the decision when this copy ends
    // here.
    m_guard.emplace(InstanceGuard::check(m_place, m_arguments, m_working_directory));
    if (m_guard->role() == InstanceRole::second) return Outcome::end_process;
    // The application handle lives until the process ends, so the listener
    // may keep it.
    m_guard->listen([&app, schemes = m_schemes](std::vector<std::string> arguments, std::string working_directory) {
        on_second_launch(app, arguments, working_directory);
        // Posted after on_second_launch's own work, so the main thread runs
        // them in that order.
        auto delivery = links_from_arguments(after_program_path(arguments), schemes);
        if (!delivery.empty()) app.post_links(std::move(delivery));
    });
    return Outcome::carry_on;
}

LinkReceiverFacility::LinkReceiverFacility(std::vector<std::string> arguments, std::vector<std::string> schemes)
    : m_arguments(std::move(arguments)), m_schemes(std::move(schemes))
{}

Result<platform::Facility::Outcome> LinkReceiverFacility::initialise(platform::App& app)
{
    auto delivery = links_from_arguments(after_program_path(m_arguments), m_schemes);
    if (!delivery.empty()) app.post_links(std::move(delivery));
    return Outcome::carry_on;
}

}  // namespace korvane::links
