#pragma once

// The update task as the application starts it: a setup step, registered
// after the one that creates the main window, that starts the task once with
// the window shell's message dialogs and its orderly restart.

#include "config/semver.hpp"
#include "platform/platform.hpp"
#include "update/client.hpp"
#include "update/facility.hpp"
#include "update/update_task.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::update {

// What start-up hands the step; each value is read before any update could
// have replaced the bundle.
struct UpdateTaskSetup {
    // Registered on the same builder; it outlives the application's run.
    const UpdateClientFacility* facility = nullptr;
    config::SemVer current_version;
    // Names the bundle in its marker.
    std::string app_identifier;
    ClientOptions client_options;
    // The administrator prompt the installer runs when it lacks permission.
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    // The running executable as read at start-up: once the bundle has been
    // exchanged, the process's own path names the old one.
    std::filesystem::path original_executable;
    // The user's command line (argument 0 included), as the launcher handed it
    // over; the relaunch passes it on without sign-in links.
    std::vector<std::string> command_line;
    // Variables this process set for its own window layer: the new instance
    // starts without them, as the user's own environment had it.
    std::vector<std::string> withheld_environment;
};

// The longest a confirmed restart waits for the old bundle's removal.
inline constexpr std::chrono::seconds old_bundle_removal_wait{20};

// The restart prompt as a message dialog: no parent window, the confirming
// button first and default.
platform::MessageDialog restart_dialog(const RestartPrompt& prompt);

// The task's hooks on a running application: the feed built from the
// facility's checked settings, the installer with `setup.pkexec`, the prompt
// queued to the main thread, and a restart that starts the new instance from
// the bundle location the install replaced once the orderly exit has
// released the single-instance socket and lock.
UpdateTaskHooks update_task_hooks(platform::App& app, UpdateTaskSetup setup);

// The step as the application builder takes it: starts the task and returns.
platform::SetupStep update_task_step(UpdateTaskSetup setup);

}  // namespace korvane::update
