#pragma once

// The two facilities of this module, as the window shell registers them: the
// single-instance guard (first of all) and the link receiver for the custom
// scheme.

#include "links/single_instance.hpp"
#include "platform/platform.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvane::links {

// The link receiver's schemes from its plugin entry ("desktop"."schemes", an
// array of strings). A missing entry gives no schemes; a malformed one is the
// error "plugins.deep-link: ...".
Result<std::vector<std::string>> deep_link_schemes(const std::optional<nlohmann::json>& settings);

// A second copy handed over its command line: bring the main window back
// (restore if minimized, then focus; errors ignored). Called on the
// single-instance listener's thread, so the window work is dispatched to the
// main thread. The arguments and the directory are not read.
void on_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

// Decides this copy's role while the application is built. A second copy
// ends the process (status 0) before any window exists; a first copy serves
// handoffs: each runs on_second_launch, then the links among the second
// copy's arguments (program path excluded, when there are any) become a new
// link delivery.
class SingleInstanceFacility final : public platform::Facility {
public:
    SingleInstanceFacility(InstancePlace place, std::vector<std::string> arguments, std::string working_directory,
                           std::vector<std::string> schemes);
    std::string_view name() const override { return "single-instance"; }
    Result<Outcome> initialise(platform::App& app) override;
    // Releases the socket and the lock, so that a new instance started by a
    // restart becomes the first copy.
    void shutdown() override { m_guard.reset(); }

    // The role decided by initialise (unguarded before it runs).
    InstanceRole role() const { return m_guard ? m_guard->role() : InstanceRole::unguarded; }

private:
    InstancePlace m_place;
    std::vector<std::string> m_arguments;
    std::string m_working_directory;
    std::vector<std::string> m_schemes;
    std::optional<InstanceGuard> m_guard;  // held for the life of the application
};

// The links the program was launched with (arguments after the program path
// that are URLs of the scheme list) become the current delivery, so the setup
// step sees them. Nothing is posted when there are none.
class LinkReceiverFacility final : public platform::Facility {
public:
    LinkReceiverFacility(std::vector<std::string> arguments, std::vector<std::string> schemes);
    std::string_view name() const override { return "deep-link"; }
    Result<Outcome> initialise(platform::App& app) override;

private:
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_schemes;
};

}  // namespace korvane::links
