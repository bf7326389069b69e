// The window shell's seams in the real GTK 4 + WebKitGTK 6.0 layer, on a real
// display (tests/e2e/with_display.py): message dialogs answered from the
// keyboard, restart into a new process, a custom scheme fetched by a page,
// page channels with replies (and refused to an embedded frame), a menu
// accelerator, and the window icon as the window manager sees it. The
// keyboard and the X properties go through xdotool and xprop.

#include "links/facilities.hpp"
#include "platform/platform.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this. posix_spawn takes it below, so that the new
// shell inherits the environment.
extern char** environ;

namespace korvane::platform {
namespace {

using test_support::parsed;

// The label is the name that find_window() and a dialog's parent field use; the title is what the
// xdotool search matches. Tests that need a page replace the content afterwards.
WindowSettings blank_window(std::string label, std::string title)
{
    WindowSettings s;
    s.label = std::move(label);
    s.title = std::move(title);
    s.content = parsed("about:blank");
    s.width = 640;
    s.height = 480;
    return s;
}

const AppDescription description{"com.brellic.korvane.seamstest", "Seams test"};

// Runs the built application until a step quits it (closing its windows, so
// that the GtkApplication is gone before the next test), or fails the test
// after a minute.
void run_until_quit(AppBuilder builder)
{
    // The builder is used up here, which is why it is taken by value and moved in. A failed ASSERT
    // leaves only this helper: the calling test goes on to its joins and expectations.
    auto app = std::move(builder).build(description);
    ASSERT_TRUE(app) << app.error().description;
    // The timer holds a pointer to this local, so the timer must be gone before the function
    // returns.
    struct Watch {
        App* app;
        bool timed_out = false;
    } watch{&(*app)->app()};
    const guint timer = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            watch->timed_out = true;
            watch->app->quit();
            // Removing the source here means its id is no longer valid once the time limit has
            // struck.
            return G_SOURCE_REMOVE;
        },
        &watch);
    auto status = (*app)->run();
    // Only a timer that has not fired is removed: GLib logs a critical message when the id is no
    // longer known.
    if (!watch.timed_out) g_source_remove(timer);
    ASSERT_TRUE(status) << status.error().description;
    EXPECT_FALSE(watch.timed_out) << "the scenario did not finish";
}

// A command's standard output (xdotool, xprop), run on a worker thread. A
// time limit keeps a missing window from hanging the test.
std::string output_of(const std::string& command)
{
    std::string out;
    // The limit of 20 seconds applies to the first program of the command line. The exit status is
    // dropped, so a command that fails without printing looks the same as one that finds nothing.
    if (FILE* pipe = ::popen(("timeout 20 " + command).c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The X window id of the window with this exact title, once it is mapped.
std::string window_id(const std::string& title)
{
    // A search that meets a window being destroyed fails: try again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The title goes unescaped into a regular expression inside single quotes, so it must hold
        // no quote and no pattern characters. The anchors keep a longer title that merely contains
        // this one from matching.
        const std::string ids = output_of("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        // xdotool prints one id per line; the first is taken.
        if (!ids.empty()) return ids.substr(0, ids.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached after 50 empty searches, which is at least 5 seconds of waiting. Callers get an
    // empty id, not an error.
    return "";
}

// Brings the window with this exact title to the front and types keys there
// as a keyboard would (XTEST): keys sent to a window id (XSendEvent) are
// ignored by GTK.
void press_keys_in(const std::string& title, const std::string& keys)
{
    // This blocks until the window is found, so it belongs on a worker thread: on the main thread
    // it would hold up the loop that has to show the window.
    const std::string id = window_id(title);
    // With --sync the command returns only once the window is active. Without it the keys could go
    // to whichever window had the focus before.
    output_of("xdotool windowactivate --sync " + id);
    output_of("xdotool key --clearmodifiers " + keys);
}

std::string percent_decoded_query(const url::Url& u)
{
    // A URL without a query gives an empty string. The pages build their queries with
    // encodeURIComponent, which this reverses.
    return url::percent_decode(u.query_component().value_or(""));
}

// ---- message dialogs ------------------------------------------------------

TEST(GtkSeams, DialogAnswersComeBackFromTheKeyboard)
{
    struct Step {
        std::size_t default_button;
        const char* keys;
    };
    // Return chooses the default button; Escape closes, which counts as the
    // last button.
    static constexpr Step steps[] = {{0, "Return"}, {0, "Escape"}, {1, "Return"}};
    std::vector<bool> answers;
    std::thread typist;
    // The function captures itself by reference so that one answer can open the next dialog. It
    // therefore has to live in the test body, outside the setup step, until the run is over.
    std::function<void(App&, std::size_t)> show;  // shows dialog i

    AppBuilder builder;
    // Capturing by reference works because the step runs inside run_until_quit(), while the locals
    // of the test still exist.
    builder.add_setup_step([&](App& app) -> Result<void> {
        if (auto made = app.create_window(blank_window("main", "seams dialog parent")); !made)
            return std::unexpected(made.error());
        show = [&answers, &typist, &show](App& app, std::size_t i) {
            const std::string title = "Seams dialog " + std::to_string(i);
            // Button 0 is "Restart" and button 1 is "Later", so a default_button of 1 makes Return
            // choose "Later".
            MessageDialog dialog{title, "Restart now?", DialogKind::info, {"Restart", "Later"}, steps[i].default_button,
                                 "main"};
            auto shown = app.show_message_dialog(dialog, [shell = &app, &answers, &show, i](bool accepted) {
                // The answer has to arrive on the thread that runs the default main context, where
                // the next dialog may be opened.
                EXPECT_TRUE(g_main_context_is_owner(g_main_context_default()));
                answers.push_back(accepted);
                // Each answer opens the next dialog, so there is only one at a time for the keys
                // to go to. The last one ends the run.
                if (i + 1 < std::size(steps))
                    show(*shell, i + 1);
                else
                    shell->quit();
            });
            EXPECT_TRUE(shown) << shown.error().description;
            // The typist of the previous dialog must be joined first: assigning to a std::thread
            // that is still joinable terminates the program.
            if (typist.joinable()) typist.join();
            // The title and keys are copied into the thread because both outlive neither this call
            // nor its loop variable i.
            typist = std::thread([title, keys = std::string(steps[i].keys)] { press_keys_in(title, keys); });
        };
        show(app, 0);
        return {};
    });
    run_until_quit(std::move(builder));
    // The last typist is still joinable here, and destroying it in that state would terminate the
    // program.
    if (typist.joinable()) typist.join();
    // Return on "Restart" gives true. Escape counts as "Later" and gives false, and so does Return
    // when "Later" is the default.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

// ---- restart ----------------------------------------------------------------

std::string read_file(const std::filesystem::path& path)
{
    // A file that does not exist yet reads as an empty string, which the polling loop of the
    // restart test relies on.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void append_line(const std::filesystem::path& path, const std::string& line)
{
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the next step runs. Append mode lets several writers, the new process included, add
    // to one report in turn.
    std::ofstream(path, std::ios::app) << line << "\n";
}

// A facility that writes its shutdown into the report.
class ReportingFacility final : public Facility {
public:
    explicit ReportingFacility(std::filesystem::path report) : m_report(std::move(report)) {}
    std::string_view name() const override { return "reporting"; }
    // It has nothing to set up; it is registered only so that its shutdown leaves a line whose
    // place in the report can be checked.
    Result<Outcome> initialise(App&) override { return Outcome::carry_on; }
    void shutdown() override { append_line(m_report, "shutdown reporting"); }

private:
    std::filesystem::path m_report;
};

// The child of the death test: the real single-instance guard and a
// reporting facility; the setup step asks for a restart from a worker
// thread, and after_exit starts the "new instance": a shell that reports
// its arguments, once the guard's lock is seen free.
[[noreturn]] void restart_child(const std::filesystem::path& directory)
{
    const auto report = directory / "report";
    const links::InstancePlace place{"com.brellic.korvane.seamstest", directory.string()};
    // Being static, the pointer can be used in the function given to restart() without a capture,
    // after the setup step has returned.
    static App* running = nullptr;
    AppBuilder builder;
    // This facility takes the lock for place. The function given to restart() checks the same
    // place again to see whether the lock was released.
    builder.register_facility(std::make_unique<links::SingleInstanceFacility>(place, std::vector<std::string>{"seams"},
                                                                              "/", std::vector<std::string>{}));
    builder.register_facility(std::make_unique<ReportingFacility>(report));
    builder.add_setup_step([&](App& app) -> Result<void> {
        running = &app;
        if (auto made = app.create_window(blank_window("main", "seams restart")); !made)
            return std::unexpected(made.error());
        // The thread is detached and outlives the setup step, so report and place are copied into
        // it, and copied again into the function that runs at the end.
        std::thread([&app, report, place] {
            app.restart([report, place] {
                // find_window() gives null once the window is gone, so this line records whether
                // the windows were closed before the function ran.
                append_line(report, running->find_window("main") ? "window open" : "windows closed");
                // The lock is free: a new instance would be the first copy.
                auto guard = links::InstanceGuard::check(place, std::vector<std::string>{"probe"}, "/");
                // Being first means that no other holder was found, so the old guard has already
                // let go.
                append_line(report, guard.role() == links::InstanceRole::first ? "lock free" : "lock held");
                // The report path is placed in single quotes in the script, while the arguments
                // are reached as $1 and $2 and so need no quoting of their own.
                const std::string script = "printf 'new instance:%s|%s\\n' \"$1\" \"$2\" >> '" + report.string() + "'";
                // After -c and the script, the next word becomes $0. The second "sh" fills that
                // place so that "--start" is $1 and "two words" is $2.
                std::vector<std::string> args = {"sh", "-c", script, "sh", "--start", "two words"};
                std::vector<char*> argv;
                // The pointers refer to the strings in args, which must not change or go away
                // before the spawn.
                for (auto& a : args) argv.push_back(a.data());
                // posix_spawn finds the end of the list by this null pointer.
                argv.push_back(nullptr);
                // The id is not used and the process is not waited for: it writes its line while
                // this process ends.
                pid_t pid = 0;
                ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ);
            });
        }).detach();
        return {};
    });
    auto app = std::move(builder).build(description);
    // An abort is not an exit with status 0, so a failed build makes the death test fail instead
    // of looking like a restart.
    if (!app) std::abort();
    (void)(*app)->run();
    std::abort();  // a restart never returns
}

TEST(GtkSeamsDeathTest, RestartEndsInOrderAndStartsTheNewInstanceWithStatusZero)
{
    // In this style the child starts the test program afresh instead of only forking, so it does
    // not inherit a half-copied state of GTK and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again: it takes the directory
    // the parent made from the environment.
    static constexpr const char* variable = "KORVANE_SEAMS_RESTART_DIR";
    // The parent finds the variable unset and makes the directory; the child inherits it and skips
    // this block. Without that, the child would write its report to a directory the parent never
    // reads.
    if (!std::getenv(variable)) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvane-restart-XXXXXX";
        ::setenv(variable, ::mkdtemp(pattern), 1);
    }
    const std::filesystem::path directory = std::getenv(variable);
    // The child must end by itself with status 0; the empty pattern accepts whatever it writes to
    // standard error.
    EXPECT_EXIT(restart_child(directory), ::testing::ExitedWithCode(0), "");
    // The new instance runs on after the old one is gone.
    std::string report;
    // Status 0 only shows that the old process is gone, and the shell may still be starting. The
    // wait is up to 100 times 50 ms, about 5 seconds, and stops at the shell's line.
    for (int i = 0; i < 100 && report.find("new instance") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        report = read_file(directory / "report");
    }
    // The whole text is compared, so the order counts: facilities shut down, windows closed, lock
    // released, new process started. "two words" arriving whole shows that the argument was not
    // split.
    EXPECT_EQ(report, "shutdown reporting\nwindows closed\nlock free\nnew instance:--start|two words\n");
    std::filesystem::remove_all(directory);
    ::unsetenv(variable);
}

// ---- custom scheme ------------------------------------------------------------

TEST(GtkSeams, APageOfAnotherOriginFetchesTheSchemeAndSeesBodyAndHeaders)
{
    std::vector<std::string> data_requests;
    std::string result;

    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        // One handler serves both the page and its report. The page sends its result by navigating
        // to /report, so this test needs no message channel.
        auto page = app.register_scheme("korvane-page", [&app, &result](const SchemeRequest& request) {
            if (request.url.pathname() == "/report") {
                // The result is stored before quit(), since the test body compares it as soon as
                // the run ends.
                result = percent_decoded_query(request.url);
                app.quit();
                // Status 204 carries no body, so the navigation has nothing to show.
                return SchemeResponse{204, {}, ""};
            }
            // The script reports failure as well as success, so a refused fetch ends the run with
            // a readable result instead of the time limit.
            return SchemeResponse{200,
                                  {{"Content-Type", "text/html; charset=utf-8"}},
                                  R"(<!doctype html><p>page</p><script>
const report = (text) => { location.href = 'korvane-page://localhost/report?' + encodeURIComponent(text); };
fetch('korvane-data://localhost/data.json?x=1')
  .then(async (r) => report(JSON.stringify({ status: r.status, body: await r.text(), header: r.headers.get('X-Korvane') })))
  .catch((e) => report('failed ' + e));
</script>)"};
        });
        if (!page) return page;
        auto data = app.register_scheme("korvane-data", [&](const SchemeRequest& request) {
            // The dash stands for a request without a page URL, so that case would show in the
            // comparison below.
            data_requests.push_back(request.method + " " + request.url.href() + " from " +
                                    (request.page_url ? request.page_url->href() : "-"));
            // The page's scheme differs, so this is a cross-origin fetch. Without Allow-Origin the
            // script would get no response, and without Expose-Headers it would read null for
            // X-Korvane. Status 201 shows that the handler's own status comes through, not a
            // default 200.
            return SchemeResponse{201,
                                  {{"Content-Type", "application/json"},
                                   {"X-Korvane", "yes"},
                                   {"Access-Control-Allow-Origin", "*"},
                                   {"Access-Control-Expose-Headers", "X-Korvane"}},
                                  R"({"v":1})"};
        });
        if (!data) return data;
        auto settings = blank_window("main", "seams scheme");
        settings.content = parsed("korvane-page://localhost/index.html");
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        return {};
    });
    run_until_quit(std::move(builder));
    // The body is a string inside the JSON report, so its quotes appear escaped.
    EXPECT_EQ(result, R"({"status":201,"body":"{\"v\":1}","header":"yes"})");
    EXPECT_EQ(data_requests,
              (std::vector<std::string>{
                  "GET korvane-data://localhost/data.json?x=1 from korvane-page://localhost/index.html"}));
}

// ---- page channels --------------------------------------------------------------

TEST(GtkSeams, PageMessagesAreAnsweredAndEmbeddedFramesCannotUseTheChannel)
{
    std::vector<std::string> host_messages;
    std::string outcome;
    std::string frame_saw;

    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        // The handler serves three things: the frame's report, the frame itself, and for any other
        // path the top page.
        auto page = app.register_scheme("korvane-page", [&](const SchemeRequest& request) {
            const auto path = request.url.pathname();
            if (path == "/frame-report") {
                // The frame has no channel to report through, so it loads an image whose query
                // carries what it saw.
                frame_saw = percent_decoded_query(request.url);
                return SchemeResponse{204, {}, ""};
            }
            // The page loads this from the host "other", which makes the frame cross-origin to the
            // document around it. Its forged request uses the body 'from frame', which must not
            // turn up among the host messages.
            if (path == "/frame.html")
                return SchemeResponse{200, {{"Content-Type", "text/html"}}, R"(<!doctype html><script>
const seen = { channels: typeof window.korvaneChannels,
               handlers: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host) };
// Posing as the top document's own request: ignored, it does not come from that window.
parent.postMessage({ korvaneRequest: 1, channel: 'host', body: 'from frame' }, '*');
new Image().src = 'korvane-page://localhost/frame-report?' + encodeURIComponent(JSON.stringify(seen));
</script>)"};
            // The page tries an answered message, then a refused one, then loads the frame. The
            // 500 ms pause gives the forged message time to arrive; without it the run could end
            // before a wrongly accepted one was seen.
            return SchemeResponse{200, {{"Content-Type", "text/html"}}, R"(<!doctype html><body><script>
(async () => {
  const out = {};
  out.value = await window.korvaneChannels.host.postMessage(JSON.stringify({ n: 1 }));
  try { await window.korvaneChannels.host.postMessage('refuse'); out.error = 'resolved'; }
  catch (e) { out.error = String(e); }
  const frame = document.createElement('iframe');
  await new Promise((loaded) => { frame.onload = loaded; frame.src = 'korvane-page://other/frame.html'; document.body.appendChild(frame); });
  await new Promise((later) => setTimeout(later, 500));
  await window.korvaneChannels.report.postMessage(JSON.stringify(out));
})();
</script></body>)"};
        });
        if (!page) return page;
        auto settings = blank_window("main", "seams channel");
        settings.content = parsed("korvane-page://localhost/index.html");
        settings.message_channels = {
            {"host",
             [&app, &host_messages](PageMessage message, PageReply reply) {
                 // Handlers are expected on the thread of the default main context, even though
                 // the reply may be given from another.
                 EXPECT_TRUE(g_main_context_is_owner(g_main_context_default()));
                 host_messages.push_back(message.body + " from " + message.page_url.href());
                 // The refusal is answered at once, and the early return keeps the reply from also
                 // being moved into the thread below.
                 if (message.body == "refuse") return reply.reject("refused: refuse");
                 // Answered later, from another thread.
                 std::thread([reply = std::move(reply), body = message.body]() mutable {
                     // The body is inserted as JSON, not as a quoted string: {"n":1} becomes
                     // {"echo":{"n":1}}.
                     reply.resolve(R"({"echo":)" + body + "}");
                 }).detach();
             }},
            {"report",
             [&app, &outcome](PageMessage message, PageReply reply) {
                 outcome = message.body;
                 // The page awaits this answer, so it is given before the run is ended.
                 reply.resolve("{}");
                 app.quit();
             }},
        };
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        return {};
    });
    run_until_quit(std::move(builder));
    // The echoed reply reaches the page as a string, and stringifying the report escapes its
    // quotes. The rejection reaches the catch branch as its bare text.
    EXPECT_EQ(outcome, R"({"value":"{\"echo\":{\"n\":1}}","error":"refused: refuse"})");
    // Exactly two messages, both from the top page: a forged one from the frame would add a third
    // entry.
    EXPECT_EQ(host_messages, (std::vector<std::string>{R"({"n":1} from korvane-page://localhost/index.html)",
                                                       "refuse from korvane-page://localhost/index.html"}));
    // Neither the page object nor WebKit's own handler may exist in the frame, so both types read
    // "undefined".
    EXPECT_EQ(frame_saw, R"({"channels":"undefined","handlers":"undefined"})");
}

// The page posts texts just below, at and above the limit and collects each answer as 'ok' or
// 'refused'. The handler records the sizes it is given, so the test sees both what the page was
// told and what got through to the application.
TEST(GtkSeams, PageMessagesPastTheLimitAreRefusedAndNeverReachTheHandler)
{
    std::vector<std::size_t> handled_sizes;
    std::string outcome;

    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        auto page = app.register_scheme("korvane-page", [](const SchemeRequest&) {
            // The limit is 1048576 bytes. The two-byte letter repeated 524288 times fits exactly,
            // and one 'x' more does not. The four-byte emoji repeated 262145 times is 1048580
            // bytes but only 524290 UTF-16 units, so counting units would wrongly let it pass. The
            // last text goes round the page object, so the limit must hold beyond it too.
            return SchemeResponse{200, {{"Content-Type", "text/html"}}, R"(<!doctype html><script>
(async () => {
  const limit = 1024 * 1024;
  const tryPost = async (text) => {
    try { return 'ok ' + await window.korvaneChannels.host.postMessage(text); }
    catch (e) { return 'refused ' + String(e); }
  };
  // Around the page object, straight to the relay, as a page may.
  const relayed = (text) => new Promise((resolve) => {
    window.addEventListener('message', (e) => {
      if (e.data && e.data.korvaneReply === 424242) resolve((e.data.ok ? 'ok ' : 'refused ') + (e.data.value || e.data.error));
    });
    window.postMessage({ korvaneRequest: 424242, channel: 'host', body: text }, '*');
  });
  const out = [
    await tryPost('x'.repeat(limit)),
    await tryPost('x'.repeat(limit + 1)),
    await tryPost('\u00e9'.repeat(limit / 2)),
    await tryPost('\u00e9'.repeat(limit / 2) + 'x'),
    await tryPost('\ud83d\ude00'.repeat(limit / 4 + 1)),
    await relayed('x'.repeat(64 * limit)),
  ];
  await window.korvaneChannels.report.postMessage(JSON.stringify(out));
})();
</script>)"};
        });
        if (!page) return page;
        auto settings = blank_window("main", "seams channel limit");
        settings.content = parsed("korvane-page://localhost/index.html");
        // The third field of the host channel is the text the page receives when a message is
        // refused for its size.
        settings.message_channels = {
            {"host",
             [&handled_sizes](PageMessage message, PageReply reply) {
                 // The size of a std::string is in bytes, the unit the limit is counted in.
                 handled_sizes.push_back(message.body.size());
                 reply.resolve("taken");
             },
             "too big for host"},
            {"report",
             [&app, &outcome](PageMessage message, PageReply reply) {
                 outcome = message.body;
                 reply.resolve("{}");
                 app.quit();
             }},
        };
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        return {};
    });
    run_until_quit(std::move(builder));
    // Exactly the limit passes, in bytes of UTF-8: one more, in any script, is refused.
    EXPECT_EQ(outcome, R"(["ok taken","refused too big for host","ok taken","refused too big for host",)"
                       R"("refused too big for host","refused too big for host"])");
    // Only the first and third texts arrive. The third has half as many letters but the same
    // number of bytes.
    EXPECT_EQ(handled_sizes, (std::vector<std::size_t>{max_page_message_size, max_page_message_size}));
}

// ---- menu ------------------------------------------------------------------------

TEST(GtkSeams, AMenuAcceleratorRunsItsAction)
{
    std::vector<std::string> ran;
    std::thread typist;
    std::thread quitter;
    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        // The keys are pressed once the page is up: a page-first key goes to
        // the page, and on to the menu only when the page leaves it alone.
        auto page = app.register_scheme("korvane-page", [](const SchemeRequest&) {
            return SchemeResponse{200,
                                  {{"Content-Type", "text/html"}},
                                  "<!doctype html><p>menu</p><script>window.korvaneChannels.ready.postMessage('up');"
                                  "</script>"};
        });
        if (!page) return page;
        auto settings = blank_window("main", "seams menu");
        settings.content = parsed("korvane-page://localhost/index.html");
        settings.message_channels = {{"ready", [&typist](PageMessage, PageReply reply) {
                                          reply.resolve("{}");
                                          // A second 'ready' message must not start another
                                          // typist: assigning over a joinable thread terminates
                                          // the program.
                                          if (!typist.joinable())
                                              typist = std::thread([] { press_keys_in("seams menu", "F5"); });
                                      }}};
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        // Quit is given app_first and so acts before the page sees the key. Reload keeps the
        // default order, so the two items cover both ways.
        MenuBar menu = {
            Menu{.title = "&File", .items = {action_item("&Quit", "quit", {"<Control>q"}, KeyOrder::app_first)}},
            Menu{.title = "&View", .items = {action_item("&Reload", "reload", {"F5"})}}};
        // The names here are the second arguments of action_item(), which is how a menu item finds
        // the function it runs.
        auto set = app.set_menu(menu, {{"quit",
                                        [&] {
                                            ran.push_back("quit");
                                            app.quit();
                                        }},
                                       // The page hands F5 on only after its own turn; Ctrl+Q
                                       // acts at once, so it is pressed once F5 has arrived.
                                       {"reload", [&] {
                                            ran.push_back("reload");
                                            // The quit key is pressed from a new thread because
                                            // this action runs inside the application, which
                                            // press_keys_in() would block. The check keeps a
                                            // repeated F5 from assigning over a running thread.
                                            if (!quitter.joinable())
                                                quitter = std::thread([] { press_keys_in("seams menu", "ctrl+q"); });
                                        }}});
        if (!set) return set;
        // An accelerator that cannot be read must make the call fail and leave the first menu in
        // place. Had this menu replaced it, neither key would add to ran and the run would end at
        // the time limit.
        auto bad = app.set_menu({Menu{.title = "File", .items = {action_item("Quit", "quit", {"<Nonsense>"})}}},
                                {{"quit", [] {}}});
        EXPECT_FALSE(bad);
        return {};
    });
    run_until_quit(std::move(builder));
    // Both threads are joined before the test returns, since destroying a joinable std::thread
    // terminates the program.
    if (typist.joinable()) typist.join();
    if (quitter.joinable()) quitter.join();
    // Two entries in this order show that each key ran its action once, and that F5 came back from
    // the page before Ctrl+Q was pressed.
    EXPECT_EQ(ran, (std::vector<std::string>{"reload", "quit"}));
}

// ---- window operations ------------------------------------------------------------

TEST(GtkSeams, EditingCommandsActOnTheFocusedFieldAndZoomIsKept)
{
    // The page reports the field's value after every edit.
    std::vector<std::string> values;
    // It starts at 0, so a run that never gets to the zoom step fails the comparison with 1.5.
    double zoom = 0;
    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        auto page = app.register_scheme("korvane-page", [](const SchemeRequest&) {
            // The script posts 'ready' only after the listener is set and the text is selected, so
            // that the cut takes the whole field and its change is reported.
            return SchemeResponse{
                200, {{"Content-Type", "text/html"}}, R"(<!doctype html><input id="field" value="hello"><script>
const field = document.getElementById('field');
field.addEventListener('input', () => window.korvaneChannels.edits.postMessage(field.value));
field.focus();
field.select();
window.korvaneChannels.edits.postMessage('ready');
</script>)"};
        });
        if (!page) return page;
        auto settings = blank_window("main", "seams editing");
        settings.content = parsed("korvane-page://localhost/index.html");
        // Each report from the page triggers the next step: 'ready' leads to a cut, the empty
        // field to a paste, and the third report to the zoom check and the end.
        settings.message_channels = {{"edits", [&app, &values, &zoom](PageMessage message, PageReply reply) {
                                          reply.resolve("{}");
                                          values.push_back(message.body);
                                          Window* window = app.find_window("main");
                                          // Without the window there is nothing to act on; the run
                                          // then ends at the time limit.
                                          if (!window) return;
                                          const std::map<std::string, EditingCommand> next = {
                                              {"ready", EditingCommand::cut}, {"", EditingCommand::paste}};
                                          // The count is checked first, so the third report ends
                                          // the run whatever its text is. An unexpected text
                                          // before that matches no entry and triggers nothing.
                                          if (values.size() == 3) {
                                              EXPECT_TRUE(window->set_zoom_level(1.5));
                                              // A failed read gives 0, which fails the comparison
                                              // with 1.5 after the run.
                                              zoom = window->zoom_level().value_or(0);
                                              app.quit();
                                          } else if (auto found = next.find(message.body); found != next.end()) {
                                              EXPECT_TRUE(window->execute_editing_command(found->second));
                                          }
                                      }}};
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        return {};
    });
    run_until_quit(std::move(builder));
    // The empty string is the field after the cut, and "hello" is the same text back from the
    // clipboard after the paste.
    EXPECT_EQ(values, (std::vector<std::string>{"ready", "", "hello"}));
    // Exact comparison works because 1.5 has an exact binary form.
    EXPECT_EQ(zoom, 1.5);
}

// ---- window icon ------------------------------------------------------------------

TEST(GtkSeams, TheWindowCarriesTheGivenIconForTheWindowManager)
{
    std::string properties;
    std::thread reader;
    AppBuilder builder;
    builder.add_setup_step([&](App& app) -> Result<void> {
        auto settings = blank_window("main", "seams icon");
        IconImage image{32, 32, {}};
        // Four bytes per pixel in the order red, green, blue, alpha: 32 * 32 pixels make 4096
        // bytes, all of one opaque colour.
        for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0x3f, 0x51, 0xb5, 0xff});
        settings.icon = WindowIcon{"korvane-seams-test", std::move(image)};
        if (auto made = app.create_window(std::move(settings)); !made) return std::unexpected(made.error());
        // Finding the window and reading its property both wait, so they run beside the main loop
        // that has to show the window.
        reader = std::thread([&app, &properties] {
            const std::string id = window_id("seams icon");
            // The property may not be set yet when the window is first found, so it is read again,
            // up to 50 times, until an icon shows up.
            for (int i = 0; i < 50 && properties.find("Icon (") == std::string::npos; ++i) {
                properties = output_of("xprop -id " + id + " _NET_WM_ICON");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // This is reached whether or not an icon was found, so a missing one fails the
            // expectations below instead of running into the time limit.
            app.quit();
        });
        return {};
    });
    run_until_quit(std::move(builder));
    // The thread writes to properties, so it has to be finished before the text is read here.
    if (reader.joinable()) reader.join();
    // The one size the icon was given in, and no other.
    EXPECT_NE(properties.find("Icon (32 x 32)"), std::string::npos) << properties.substr(0, 200);
    // The second search starts one character after the first match, so it finds only a further
    // icon. With no match at all, npos + 1 wraps to 0 and the search again finds nothing; the
    // expectation above reports that case.
    EXPECT_EQ(properties.find("Icon (", properties.find("Icon (") + 1), std::string::npos) << properties.substr(0, 200);
}

}  // namespace
}  // namespace korvane::platform
