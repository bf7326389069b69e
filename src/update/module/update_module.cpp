// The update machinery, built as korvane-desktop-update.so and loaded once the
// first page has finished loading (see update_module.hpp). The module exports
// one symbol; everything else, the static libraries it carries included, is
// hidden.

#include "update/update_module.hpp"
#include "update/update_task_step.hpp"

#include <utility>

namespace korvane::update {
namespace {

void start(platform::App& app, UpdateTaskSetup setup)
{
    // The step never fails: a task that cannot start leaves this run
    // without updates, silently.
    (void)update_task_step(std::move(setup))(app);
}

}  // namespace
}  // namespace korvane::update

extern "C" __attribute__((visibility("default"))) const korvane::update::UpdateModule korvane_update_module{
    korvane::update::update_interface_version, &korvane::update::start};
