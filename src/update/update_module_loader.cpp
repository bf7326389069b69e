/*
 * Hands the updater its setup in two stages: the setup step registers a callback and succeeds at
 * once, and the callback loads the module and calls its start function, so a load failure is
 * printed and never fails the step.
 */
#include "startup_trace.hpp"
#include "system/module.hpp"
#include "text/display_line.hpp"
#include "update/update_module.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace korvane::update {
namespace {

Result<const UpdateModule*> load()
{
    auto symbol = system::open_module_beside_executable(update_module_file, update_module_symbol);
    if (!symbol) return fail(std::string(update_load_error) + text::line_for_display(symbol.error().description));
    const auto* module = static_cast<const UpdateModule*>(*symbol);
    // Tested before start is used, since another build may lay the struct out differently: with 1
    // here, a module reporting 2 is refused.
    if (module->interface_version != update_interface_version)
        return fail(std::string(update_load_error) + update_module_file + " is of another build");
    startup_trace::mark("updater-loaded");
    return module;
}

}  // namespace

Result<const UpdateModule*> update_module()
{
    // A static local runs load once and keeps its result, so a failed load is not tried again.
    static const Result<const UpdateModule*> module = load();
    return module;
}

platform::SetupStep update_task_step_after_first_page(UpdateTaskSetup setup)
{
    return [setup = std::move(setup)](platform::App& app) mutable -> Result<void> {
        // Held until the first page has finished: nothing of the updater is
        // loaded or run while the window and the page come up.
        auto held = std::make_shared<UpdateTaskSetup>(std::move(setup));
        // The callback keeps a reference to app, which must still exist when it runs, and moves
        // the setup out, so it serves one run.
        app.after_first_page([&app, held] {
            auto module = update_module();
            if (!module) {
                std::fprintf(stderr, "korvane: %s\n", module.error().description.c_str());
                return;
            }
            (*module)->start(app, std::move(*held));
        });
        return {};
    };
}

}  // namespace korvane::update
