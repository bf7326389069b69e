/*
 * Runs update attempts in a loop on a detached thread, reaching the feed, installer, prompt and
 * clock through hooks. Each attempt builds its own feed, and one feed object serves both the check
 * and the download. The attempt's outcome steers the loop: a failed check or download is reported
 * and tried again after the pause, while an install ends the loop whether it worked or not.
 */
#include "update/update_task.hpp"

#include "update/messages.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace korvane::update {
namespace {

class ClientFeed final : public UpdateFeed {
public:
    explicit ClientFeed(UpdateClient client) : m_client(std::move(client)) {}
    Result<std::optional<AvailableUpdate>> check() override { return m_client.check(); }
    Result<ArchiveBytes> download(const AvailableUpdate& update) override { return m_client.download(update); }

private:
    UpdateClient m_client;
};

void write_stderr_line(std::string_view line)
{
    // One write per line, so lines of other threads do not interleave.
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> archive,
                            const InstallOptions& options)
{
    return install_bundle(update.bundle_location, archive, verify_request(update), options);
}

Result<OldBundle> install_update_leaving_old(const AvailableUpdate& update, std::span<const std::uint8_t> archive,
                                             const InstallOptions& options)
{
    return install_bundle_leaving_old(update.bundle_location, archive, verify_request(update), options);
}

RestartPrompt restart_prompt(std::string_view new_version)
{
    return RestartPrompt{
        .title = std::string(messages::restart_title),
        .message = fmt::format(messages::restart_message, new_version),
        .kind = DialogKind::informational,
        .attached_to_main_window = false,
        .confirm_button = std::string(messages::restart_now),
        .cancel_button = std::string(messages::restart_later),
    };
}

// Hooks already set are kept, so the functions below can each call this on hooks that were filled
// before. make_feed, ask_restart, restart and after_install get no default and are tested where
// they are used.
UpdateTaskHooks with_defaults(UpdateTaskHooks hooks)
{
    if (!hooks.report_line) hooks.report_line = write_stderr_line;
    if (!hooks.sleep) hooks.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
    if (!hooks.install)
        hooks.install = [](const AvailableUpdate& update, const ArchiveBytes& archive) {
            return install_update(update, archive.bytes());
        };
    return hooks;
}

std::function<Result<std::unique_ptr<UpdateFeed>>()>
client_feed(UpdateSettings settings, config::SemVer current_version, std::string app_identifier, ClientOptions options)
{
    // The closure owns its values and passes them on without moving them, so they are intact for
    // the next attempt.
    return [settings = std::move(settings), current_version = std::move(current_version),
            app_identifier = std::move(app_identifier),
            options = std::move(options)]() -> Result<std::unique_ptr<UpdateFeed>> {
        KORVANE_TRY_ASSIGN(client, UpdateClient::build(settings, current_version, app_identifier, options));
        return std::make_unique<ClientFeed>(std::move(*client));
    };
}

void answer_restart_prompt(bool confirmed, const std::function<void()>& restart)
{
    // Calling an empty std::function throws, so a confirmed answer with no restart hook does
    // nothing.
    if (confirmed && restart) restart();
}

AttemptOutcome run_update_attempt(const UpdateTaskHooks& given)
{
    const UpdateTaskHooks hooks = with_defaults(given);
    const auto check_failed = [&](const Error& error) {
        hooks.report_line(fmt::format(messages::check_failed_line, error.description));
        return AttemptOutcome::check_failed;
    };
    // A missing make_feed counts as a failed check, so the loop reports it and pauses like any
    // other.
    if (!hooks.make_feed) return check_failed(Error{"no update feed"});
    auto feed = hooks.make_feed();
    if (!feed) return check_failed(feed.error());
    auto offered = (*feed)->check();
    if (!offered) return check_failed(offered.error());
    // The Result says whether the check worked, the optional inside it whether there is an update.
    // An empty optional is no failure, so no line is written.
    if (!*offered) return AttemptOutcome::nothing_to_install;
    // Refers into offered, which has to stay alive through the download and the install.
    const AvailableUpdate& update = **offered;
    auto archive = (*feed)->download(update);
    if (!archive) return check_failed(archive.error());

    if (auto installed = hooks.install(update, *archive); !installed) {
        hooks.report_line(fmt::format(messages::install_failed_line, installed.error().description));
        return AttemptOutcome::install_failed;
    }
    if (hooks.ask_restart) {
        // The answer arrives after the task has ended; it holds its own copy
        // of the restart operation.
        hooks.ask_restart(restart_prompt(update.version),
                          [restart = hooks.restart](bool confirmed) { answer_restart_prompt(confirmed, restart); });
    }
    // Runs on the task's thread after a successful install, even when no prompt hook is set.
    if (hooks.after_install) hooks.after_install();
    return AttemptOutcome::installed;
}

void run_update_task(const UpdateTaskHooks& given)
{
    const UpdateTaskHooks hooks = with_defaults(given);
    for (;;) {
        const AttemptOutcome outcome = run_update_attempt(hooks);
        // The other two outcomes go on to the pause, which is counted from the end of an attempt:
        // with 21600 seconds, an attempt of ten minutes puts two starts six hours and ten minutes
        // apart.
        if (outcome == AttemptOutcome::install_failed || outcome == AttemptOutcome::installed) return;
        hooks.sleep(update_check_interval);
    }
}

bool start_update_task(UpdateTaskHooks hooks)
{
    try {
        // The thread owns its hooks because the caller returns at once, and whatever they refer to
        // must outlive the detached thread. The catch covers a thread that cannot be started, not
        // errors inside the running task.
        std::thread([hooks = with_defaults(std::move(hooks))] { run_update_task(hooks); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace korvane::update
