// The update task as the application starts it: the restart prompt reaches
// the window shell as a dialog on the main thread, its answer restarts the
// application or leaves it alone, and a copy that is not inside a bundle (a
// build tree) reports one check-failed line per attempt.

#include "config/app_context.hpp"
#include "config/plugin_settings.hpp"
#include "recording_platform.hpp"
#include "update/messages.hpp"
#include "update/update_task_step.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::update {
namespace {

using platform::recording::RecordingApp;

TEST(UpdateTaskStep, RestartPromptIsAnInformationalDialogWithRestartNowFirst)
{
    const platform::MessageDialog dialog = restart_dialog(restart_prompt("0.1.4"));
    EXPECT_EQ(dialog.title, "Korvane update");
    EXPECT_EQ(dialog.message,
              "Korvane 0.1.4 is installed. Restart now to use it, or keep working and it starts next time.");
    EXPECT_EQ(dialog.kind, platform::DialogKind::info);
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Restart now", "Later"}));
    EXPECT_EQ(dialog.default_button, 0u);
    EXPECT_EQ(dialog.parent, std::nullopt);
}

// The prompt asked from the task's thread, then answered on the main thread.
TEST(UpdateTaskStep, AnswerRestartsOnlyOnRestartNow)
{
    struct Case {
        const char* name;
        std::optional<std::size_t> button;  // nothing: closed without a button (Escape)
        bool restarts;
    };
    const Case cases[] = {
        {"Restart now", 0, true},
        {"Later", 1, false},
        {"closed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingApp app;
        const UpdateTaskHooks hooks = update_task_hooks(app, UpdateTaskSetup{});
        std::thread task([&] {
            hooks.ask_restart(restart_prompt("0.1.4"),
                              [restart = hooks.restart](bool confirmed) { answer_restart_prompt(confirmed, restart); });
        });
        task.join();
        // Nothing is shown until the main thread runs what was queued.
        EXPECT_TRUE(app.dialogs.empty());
        app.run_dispatched();
        ASSERT_EQ(app.dialogs.size(), 1u);
        EXPECT_EQ(app.dialogs[0].parent, "");
        EXPECT_EQ(app.dialogs[0].dialog.title, "Korvane update");

        app.answer_dialog(0, c.button);
        app.run_dispatched();
        EXPECT_EQ(app.quit_requested(), c.restarts);
        EXPECT_EQ(app.pending(), 0u);
    }
}

// This test runs from a build tree: no bundle marker beside it.
TEST(UpdateTaskStep, CopyOutsideABundleReportsOneCheckFailedLinePerAttempt)
{
    auto context = config::build_app_context();
    ASSERT_TRUE(context.has_value());
    UpdateClientFacility facility(context->plugin_settings(config::facility_names::updater));
    RecordingApp app{RecordingApp::NotStarted{}};
    ASSERT_TRUE(facility.initialise(app).has_value());

    RecordingApp running;
    UpdateTaskSetup setup;
    setup.facility = &facility;
    setup.current_version = context->package.version;
    setup.app_identifier = context->config.identity.identifier;
    UpdateTaskHooks hooks = update_task_hooks(running, std::move(setup));
    std::vector<std::string> lines;
    hooks.report_line = [&](std::string_view line) { lines.emplace_back(line); };
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(run_update_attempt(hooks), AttemptOutcome::check_failed);
    const std::string expected = fmt::format(messages::check_failed_line, messages::no_extract_path);
    EXPECT_EQ(lines, (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(running.dialogs.empty());
}

}  // namespace
}  // namespace korvane::update
