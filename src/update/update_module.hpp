#pragma once

// The update machinery (feed client, verifier, unpacker, installer and the
// task that drives them, with libcurl, libcrypto, libarchive and libsodium)
// lives in a module of its own, modules/korvane-desktop-update.so beside the
// executable, loaded once the first page has finished loading: linked into
// the executable, its libraries would be mapped and relocated before main
// and the window and page would wait for them. The task's first attempt still
// runs at start, right after the first page.

#include "error.hpp"
#include "platform/platform.hpp"
#include "update/update_task_step.hpp"

namespace korvane::update {

// What the module exports, under the C name in update_module_symbol. Raise
// the version whenever this struct or UpdateTaskSetup changes.
struct UpdateModule {
    int interface_version;
    // Main thread: starts the update task on `app`, as update_task_step does.
    void (*start)(platform::App& app, UpdateTaskSetup setup);
};
inline constexpr int update_interface_version = 1;
// Relative to the executable's directory, beside the web view module.
inline constexpr const char* update_module_file = "modules/korvane-desktop-update.so";
inline constexpr const char* update_module_symbol = "korvane_update_module";
inline constexpr const char* update_load_error = "cannot load the updater: ";

// Loads the module on first use (main thread) and returns it thereafter; a
// failure is returned every time.
Result<const UpdateModule*> update_module();

// The update task's setup step as the application registers it: once the
// first page has finished loading, loads the module and starts the task. A
// module that cannot be loaded leaves this run without updates, said once on
// standard error.
platform::SetupStep update_task_step_after_first_page(UpdateTaskSetup setup);

}  // namespace korvane::update
