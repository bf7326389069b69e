#pragma once

// The update task: one background thread that keeps the installed
// application current. It checks the feed at once and then after every
// attempt that does not end it, waiting the update check interval in
// between; it downloads and installs a newer version on its own and then
// offers a restart. It writes one line to standard error per failed attempt
// and ends after an install, successful or not.
//
// Everything it needs from the window shell comes through UpdateTaskHooks,
// so that the task can be driven (and timed) by tests without a window.

#include "error.hpp"
#include "update/archive_bytes.hpp"
#include "update/client.hpp"
#include "update/installer.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::update {

inline constexpr std::chrono::seconds update_check_interval{21600};

// The feed as the task sees it: check, then download the offered archive.
class UpdateFeed {
public:
    virtual ~UpdateFeed() = default;
    virtual Result<std::optional<AvailableUpdate>> check() = 0;
    virtual Result<ArchiveBytes> download(const AvailableUpdate& update) = 0;
};

enum class DialogKind { informational, warning, error };

// The restart prompt, as the dialog facility shows it.
struct RestartPrompt {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::informational;
    bool attached_to_main_window = false;
    std::string confirm_button;  // first, the default (Return) button
    std::string cancel_button;

    friend bool operator==(const RestartPrompt&, const RestartPrompt&) = default;
};

RestartPrompt restart_prompt(std::string_view new_version);

struct UpdateTaskHooks {
    // Builds the feed for one attempt (anew every attempt); a failure is an
    // attempt failure.
    std::function<Result<std::unique_ptr<UpdateFeed>>()> make_feed;
    // Installs the verified archive (verifies it once more first).
    std::function<Result<void>(const AvailableUpdate&, const ArchiveBytes&)> install;
    // Queues the prompt on the main thread and returns without waiting;
    // `answer` later receives true for the confirming button, false for any
    // other way of closing it. A prompt that cannot be queued is dropped.
    std::function<void(const RestartPrompt&, std::function<void(bool)> answer)> ask_restart;
    // The window shell's orderly restart into the new bundle.
    std::function<void()> restart;
    // After an install, once the prompt is queued: what the install left for
    // later (removing the old bundle), off the way to the prompt.
    std::function<void()> after_install;
    // One line of standard error, without its line feed.
    std::function<void(std::string_view)> report_line;
    // The pause between attempts.
    std::function<void(std::chrono::seconds)> sleep;
};

// Installs an offered update: the installer, given the update's bundle
// location and the checks its download passed (signature and settings).
Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> archive,
                            const InstallOptions& options = {});

// The same, leaving the old bundle to the caller.
Result<OldBundle> install_update_leaving_old(const AvailableUpdate& update, std::span<const std::uint8_t> archive,
                                             const InstallOptions& options = {});

// Fills what is unset: standard error for report_line, a real sleep, the
// real installer for install.
UpdateTaskHooks with_defaults(UpdateTaskHooks hooks);

// The feed of the real update client, built anew from the settings for every
// attempt.
std::function<Result<std::unique_ptr<UpdateFeed>>()> client_feed(UpdateSettings settings,
                                                                 config::SemVer current_version,
                                                                 std::string app_identifier,
                                                                 ClientOptions options = {});

// What the restart prompt's answer does: restart on true, nothing otherwise.
void answer_restart_prompt(bool confirmed, const std::function<void()>& restart);

// How one attempt ended.
enum class AttemptOutcome { nothing_to_install, check_failed, install_failed, installed };

// One attempt: check, download, install, prompt, then what the install left
// for later. Writes its line on failure.
AttemptOutcome run_update_attempt(const UpdateTaskHooks& hooks);

// The task's loop on the calling thread: attempts, the pause after each
// that does not end the task, until an install (successful or not).
void run_update_task(const UpdateTaskHooks& hooks);

// Starts the task on its own detached thread and returns at once. false when
// no thread could be started (nothing is reported then).
bool start_update_task(UpdateTaskHooks hooks);

}  // namespace korvane::update
