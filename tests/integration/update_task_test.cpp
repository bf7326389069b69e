// The update task: attempts, the pause after each, the two message lines,
// the end after an install and the restart prompt, driven by a scripted
// feed with an injected sleeper; then once end to end with the real client
// against the HTTPS test server and the real installer.

#include "config/shell_config.hpp"
#include "update/messages.hpp"
#include "update/update_task.hpp"
#include "update_install_support.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

namespace korvane::update {
namespace {

using nlohmann::json;
using namespace testing;

// Only the version matters to the scripted tests. The address and the bundle location are never
// used there, because the download and the install are replaced.
AvailableUpdate offered(std::string version)
{
    return AvailableUpdate{.current_version = "0.1.3",
                           .version = std::move(version),
                           .date = std::nullopt,
                           .notes = std::nullopt,
                           .download_url = *url::parse("https://packages.example/a.tar.gz"),
                           .signature = "sig",
                           .raw_json = json::object(),
                           .settings = {},
                           .bundle_location = "/nowhere"};
}

// What one attempt meets, in order of the steps.
struct Script {
    std::optional<Error> build_error;
    // Three outcomes fit here: an error, an empty optional for a check that worked but found
    // nothing new, and an offered update. The default is the second, so a plain Script is a quiet
    // attempt.
    Result<std::optional<AvailableUpdate>> check = std::optional<AvailableUpdate>();
    std::optional<Error> download_error;
    std::optional<Error> install_error;
};

Script nothing_new()
{
    return Script{};
}
Script build_fails(std::string e)
{
    Script s;
    s.build_error = Error{std::move(e)};
    return s;
}
Script check_fails(std::string e)
{
    Script s;
    s.check = std::unexpected(Error{std::move(e)});
    return s;
}
// With a download error the attempt ends before the install, so an install error given along with
// it would not be seen.
Script offers(std::string version, std::optional<std::string> download_error = std::nullopt,
              std::optional<std::string> install_error = std::nullopt)
{
    Script s;
    s.check = std::optional(offered(std::move(version)));
    if (download_error) s.download_error = Error{*download_error};
    if (install_error) s.install_error = Error{*install_error};
    return s;
}

// Plays the check and the download of one attempt. The build and install errors of the same Script
// are not handled here but by the Recorder's hooks, which create one feed per attempt.
class ScriptedFeed final : public UpdateFeed {
public:
    explicit ScriptedFeed(Script script) : m_script(std::move(script)) {}
    Result<std::optional<AvailableUpdate>> check() override { return m_script.check; }
    Result<ArchiveBytes> download(const AvailableUpdate&) override
    {
        if (m_script.download_error) return std::unexpected(*m_script.download_error);
        ArchiveBytes bytes;
        const std::uint8_t b[] = {1, 2, 3};
        // The three bytes show up again as the 3 in events such as "install 0.1.4 3", which proves
        // that the downloaded archive reaches the install hook.
        EXPECT_TRUE(bytes.append(b));
        return bytes;
    }

private:
    Script m_script;
};

// Supplies the scripts and records what the task does with them, in order. The hooks hold a
// pointer to this object, so it must stay in place and outlive them.
struct Recorder {
    std::deque<Script> scripts;
    std::vector<std::string> lines;
    std::vector<std::string> events;  // "attempt", "sleep 21600", "install 0.1.4", "prompt"
    std::vector<RestartPrompt> prompts;
    // Kept so that a test can answer a prompt after the task has returned.
    std::vector<std::function<void(bool)>> answers;
    int restarts = 0;

    UpdateTaskHooks hooks()
    {
        UpdateTaskHooks h;
        h.make_feed = [this]() -> Result<std::unique_ptr<UpdateFeed>> {
            events.push_back("attempt");
            // Running out of scripts fails the test. This is how a test asserts that the task
            // stops: it supplies exactly as many scripts as there should be attempts.
            if (scripts.empty()) {
                ADD_FAILURE() << "an attempt after the task should have ended";
                return fail("no script");
            }
            Script s = std::move(scripts.front());
            scripts.pop_front();
            // Returned before a feed exists, so neither a check nor a download follows.
            if (s.build_error) return std::unexpected(*s.build_error);
            // Copied out before the script moves into the feed, because the install hook has no
            // access to it later. It is set again for each feed, so an earlier attempt's error
            // does not linger.
            current_install_error = s.install_error;
            return std::make_unique<ScriptedFeed>(std::move(s));
        };
        h.install = [this](const AvailableUpdate& u, const ArchiveBytes& bytes) -> Result<void> {
            events.push_back("install " + u.version + " " + std::to_string(bytes.size()));
            if (current_install_error) return std::unexpected(*current_install_error);
            return {};
        };
        // Stores the answer function and returns at once, so the task goes on without waiting for
        // the user.
        h.ask_restart = [this](const RestartPrompt& p, std::function<void(bool)> answer) {
            events.push_back("prompt");
            prompts.push_back(p);
            answers.push_back(std::move(answer));
        };
        h.restart = [this] { ++restarts; };
        h.after_install = [this] { events.push_back("after install"); };
        h.report_line = [this](std::string_view line) { lines.emplace_back(line); };
        // Records the pause without waiting, so a test covering several six-hour intervals
        // finishes at once.
        h.sleep = [this](std::chrono::seconds s) { events.push_back("sleep " + std::to_string(s.count())); };
        return h;
    }

    // The link between make_feed, which sets it, and install, which reads it. Empty means that the
    // install succeeds.
    std::optional<Error> current_install_error;
};

TEST(UpdateTask, RetriesEveryIntervalUntilAnInstallFails)
{
    Recorder r;
    // Five attempts, one for each way to go on or stop. Nothing new, a failed build, a failed
    // check and a failed download all lead to another attempt; the failed install ends the task.
    r.scripts = {nothing_new(), build_fails("Updater does not have any endpoints set."),
                 check_fails("Could not fetch a valid release JSON from the remote"),
                 offers("0.1.4", "The signature verification failed"),
                 offers("0.1.4", std::nullopt, "Failed to move the new app into place")};
    run_update_task(r.hooks());
    // Four lines for five attempts, since finding nothing new is silent. A failed download counts
    // as a failed check, and only the last line speaks of the install.
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "korvane: update check failed (Updater does not have any endpoints set.)",
                           "korvane: update check failed (Could not fetch a valid release JSON from the remote)",
                           "korvane: update check failed (The signature verification failed)",
                           "korvane: update install failed (Failed to move the new app into place)",
                       }));
    // Four pauses lie between five attempts, with none before the first or after the last. The
    // fourth attempt has no install event because its download failed.
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"attempt", "sleep 21600", "attempt", "sleep 21600", "attempt", "sleep 21600",
                                        "attempt", "sleep 21600", "attempt", "install 0.1.4 3"}));
    EXPECT_TRUE(r.prompts.empty());
    EXPECT_EQ(update_check_interval, std::chrono::seconds(21600));
}

TEST(UpdateTask, EndsAfterAnInstallWithTheRestartPrompt)
{
    Recorder r;
    // With a single script, a second attempt would fail the test. The pre-release and build parts
    // must come through to the message unchanged.
    r.scripts = {offers("0.1.4-beta.1+7")};
    run_update_task(r.hooks());
    EXPECT_TRUE(r.lines.empty());
    // What the install left for later comes after the prompt is queued.
    EXPECT_EQ(r.events, (std::vector<std::string>{"attempt", "install 0.1.4-beta.1+7 3", "prompt", "after install"}));
    ASSERT_EQ(r.prompts.size(), 1u);
    const RestartPrompt expected{
        .title = "Korvane update",
        .message =
            "Korvane 0.1.4-beta.1+7 is installed. Restart now to use it, or keep working and it starts next time.",
        .kind = DialogKind::informational,
        .attached_to_main_window = false,
        .confirm_button = "Restart now",
        .cancel_button = "Later"};
    EXPECT_EQ(r.prompts[0], expected);
    EXPECT_EQ(restart_prompt("0.1.4").message,
              "Korvane 0.1.4 is installed. Restart now to use it, or keep working and it starts next time.");

    // The answer arrives after the task has ended: "Later" does nothing,
    // "Restart now" restarts.
    r.answers[0](false);
    EXPECT_EQ(r.restarts, 0);
    // The stored answer is called a second time, so declining once must not use it up.
    r.answers[0](true);
    EXPECT_EQ(r.restarts, 1);
}

TEST(UpdateTask, AnswerHandler)
{
    int restarts = 0;
    answer_restart_prompt(false, [&] { ++restarts; });
    EXPECT_EQ(restarts, 0);
    answer_restart_prompt(true, [&] { ++restarts; });
    EXPECT_EQ(restarts, 1);
    // Calling an empty std::function throws, so the handler has to test for one before using it.
    answer_restart_prompt(true, {});  // no restart operation: nothing
}

TEST(UpdateTask, StartsAtOnceOnItsOwnThreadAndReturns)
{
    Recorder r;
    r.scripts = {offers("0.1.4")};
    // A promise can be set only once, so a second attempt would throw here. Both promises carry
    // news from the task's thread to the test, which must not read what the hooks write before it
    // arrives.
    std::promise<std::thread::id> attempt_thread;
    std::promise<void> prompted;
    auto hooks = r.hooks();
    // Copied first because the member is replaced next; the wrapper holds the copy and calls it.
    auto make_feed = hooks.make_feed;
    hooks.make_feed = [&, make_feed] {
        attempt_thread.set_value(std::this_thread::get_id());
        return make_feed();
    };
    auto ask = hooks.ask_restart;
    hooks.ask_restart = [&, ask](const RestartPrompt& p, std::function<void(bool)> answer) {
        ask(p, std::move(answer));
        // Set after the recorder has stored the prompt, so the waiting test wakes to a complete
        // record.
        prompted.set_value();
    };
    hooks.sleep = [](std::chrono::seconds) { ADD_FAILURE() << "no pause before the first attempt"; };
    ASSERT_TRUE(start_update_task(hooks));
    auto id = attempt_thread.get_future();
    // The time limit turns a task that never starts into a failure instead of a test that hangs.
    ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
    auto done = prompted.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The real client against the HTTPS test server and the real installer: a
// failing first attempt, then the install, then the prompt.
TEST(UpdateTaskIntegration, ChecksDownloadsInstallsAndPrompts)
{
    FeedServer server;
    TempDir root;
    const fs::path bundle = root / "korvane-desktop";
    // The marker uses the same identifier that client_feed is given below, so the old bundle, the
    // new one and the client agree on the app.
    const std::string marker =
        R"({"identifier":")" + std::string(config::app_identifier) + R"(","executable":"korvane-desktop-app"})";
    make_tree(bundle, {{"korvane-desktop-app", "old"}, {"korvane-bundle.json", marker}});
    // The archive's top-level name differs from the installed directory's on purpose: the new
    // files must still end up under korvane-desktop.
    const auto archive = bundle_archive(
        "Korvane-0.1.4",
        {{"korvane-desktop", "launcher"}, {"korvane-desktop-app", "new"}, {"korvane-bundle.json", marker}});
    write_file(server.dir() / "archive.bin", std::span<const std::uint8_t>(archive));
    // The archive has to be on disk before it can be signed. The signed version matches the 0.1.4
    // that the feed announces later.
    const std::string signature = sign(server.dir() / "archive.bin", test_key(), SignMode::prehashed, "version:0.1.4");
    json routes;
    // The first attempt meets this answer and must fail without ending the task.
    routes["/latest.json"] = {{"status", 503}, {"body", "busy"}};
    server.set_routes(routes.dump());

    // The inner braces make endpoints an array with one address.
    json value = {{"endpoints", {server.url("/latest.json")}}, {"pubkey", test_key().pubkey_setting()}};
    ClientOptions options;
    // Points the client at the temporary bundle instead of the running test program.
    options.executable_path = bundle / "korvane-desktop-app";
    options.ca_file = server.ca_file();
    Recorder r;
    auto hooks = r.hooks();
    // This replaces the recorder's make_feed, so no "attempt" events appear in this test.
    hooks.make_feed = client_feed(*parse_update_settings(value), *config::parse_semver("0.1.3"),
                                  std::string(config::app_identifier), options);
    // An empty hook makes the task use its own installer, so no "install" event is recorded
    // either.
    hooks.install = {};  // the real installer
    // The pause falls between the two attempts, so it is the place to swap the busy answer for a
    // working feed. run_update_task calls it directly, so the second attempt cannot start before
    // the new routes are set.
    hooks.sleep = [&](std::chrono::seconds s) {
        r.events.push_back("sleep " + std::to_string(s.count()));
        json next;
        next["/latest.json"] = {
            {"body", json{{"version", "0.1.4"}, {"url", server.url("/archive.bin")}, {"signature", signature}}.dump()}};
        next["/archive.bin"] = {{"file", "archive.bin"}};
        server.set_routes(next.dump());
    };
    run_update_task(hooks);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "korvane: update check failed (Could not fetch a valid release JSON from the remote)"}));
    // One pause means two attempts: the first met the 503 and the second installed and prompted.
    EXPECT_EQ(r.events, (std::vector<std::string>{"sleep 21600", "prompt", "after install"}));
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_EQ(r.prompts[0].message,
              "Korvane 0.1.4 is installed. Restart now to use it, or keep working and it starts next time.");
    // Read through the original path, which shows that the new app took the old one's place.
    EXPECT_EQ(read_file(bundle / "korvane-desktop-app"), "new");
}

}  // namespace
}  // namespace korvane::update
