#include "update/update_task_step.hpp"

#include "system/spawn.hpp"
#include "update/installer.hpp"
#include "update/relaunch.hpp"

#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace korvane::update {

platform::MessageDialog restart_dialog(const RestartPrompt& prompt)
{
    const auto kind = [&] {
        switch (prompt.kind) {
        case DialogKind::warning:
            return platform::DialogKind::warning;
        case DialogKind::error:
            return platform::DialogKind::error;
        case DialogKind::informational:
            break;
        }
        return platform::DialogKind::info;
    }();
    return platform::MessageDialog{
        .title = prompt.title,
        .message = prompt.message,
        .kind = kind,
        .buttons = {prompt.confirm_button, prompt.cancel_button},
        .default_button = 0,
        .parent = prompt.attached_to_main_window ? std::optional<std::string>("main") : std::nullopt,
    };
}

UpdateTaskHooks update_task_hooks(platform::App& app, UpdateTaskSetup setup)
{
    UpdateTaskHooks hooks;
    // Without checked settings (a step registered without its facility) the
    // task reports every attempt as failed.
    if (setup.facility && setup.facility->settings())
        hooks.make_feed =
            client_feed(*setup.facility->settings(), setup.current_version, setup.app_identifier, setup.client_options);

    // The bundle location the client fixed and the install replaced, and
    // the old bundle; written by the task before it queues the prompt, the
    // location read on the main thread after.
    struct Replaced {
        std::filesystem::path location;  // empty: nothing installed
        std::optional<OldBundle> old;
        std::promise<void> removed;
        std::shared_future<void> removed_future = removed.get_future().share();
        bool removal_done = false;  // the task's thread
    };
    auto replaced = std::make_shared<Replaced>();
    hooks.install = [replaced, pkexec = setup.pkexec](const AvailableUpdate& update, const ArchiveBytes& archive) {
        InstallOptions options;
        options.pkexec = pkexec;
        auto installed = install_update_leaving_old(update, archive.bytes(), options);
        if (!installed) return Result<void>(std::unexpected(installed.error()));
        replaced->location = update.bundle_location;
        replaced->old = std::move(*installed);
        return Result<void>();
    };
    // The prompt is up before the old bundle goes: removing it takes about
    // as long as unpacking the new one. What cannot be removed the next
    // install's clean-up removes.
    hooks.after_install = [replaced] {
        if (replaced->removal_done) return;
        if (replaced->old) (void)replaced->old->remove();
        replaced->old.reset();
        replaced->removal_done = true;
        replaced->removed.set_value();
    };

    hooks.ask_restart = [&app](const RestartPrompt& prompt, std::function<void(bool)> answer) {
        app.dispatch([&app, dialog = restart_dialog(prompt), answer = std::move(answer)]() mutable {
            // Not shown (the loop is ending): the update starts next time.
            (void)app.show_message_dialog(std::move(dialog), std::move(answer));
        });
    };

    hooks.restart = [&app, replaced, executable = std::move(setup.original_executable),
                     command_line = std::move(setup.command_line), withheld = std::move(setup.withheld_environment)] {
        // The new instance starts only after the orderly exit, so it finds
        // no listener and becomes the first copy. The old process exits 0
        // whether or not one of the candidates could be started.
        // The old bundle's removal, if still under way, ends first: the
        // exit would cut it off half done.
        if (!replaced->location.empty()) (void)replaced->removed_future.wait_for(old_bundle_removal_wait);
        app.restart([location = replaced->location, executable, command_line, withheld] {
            (void)start_first(linux_relaunch_candidates(location, executable, command_line),
                              system::environment_without(withheld));
        });
    };
    return hooks;
}

platform::SetupStep update_task_step(UpdateTaskSetup setup)
{
    return [setup = std::move(setup)](platform::App& app) mutable -> Result<void> {
        // A thread that cannot be started leaves this run without updates,
        // silently, like any other failure outside an attempt.
        (void)start_update_task(update_task_hooks(app, std::move(setup)));
        return {};
    };
}

}  // namespace korvane::update
