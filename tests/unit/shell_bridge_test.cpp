// The page bridge: the decision of every request, and the page-side script.

#include "shell/bridge.hpp"
#include "system/temp_dir.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvane::shell {
namespace {

using test_support::parsed;

// Uses the application's real grants and permission catalogue, so the tests built on it pin down
// what is refused in practice. The two labels are the window and the web view that a grant's label
// lists are matched against.
BridgeContext application_context()
{
    return make_bridge_context(config::make_resolved_grants(), config::make_permission_catalog(), "main", "main");
}

// Grants name an origin only, so the path here plays no part in the permission test.
const char* const studio = "https://studio.korvane.app/projects/7";
const char* const local = "korvane-app://localhost/index.html";

// One request and its outcome: the address of the page that sends it, the raw JSON text, and the
// exact text of the refusal.
struct BridgeCase {
    const char* page;
    const char* message;
    const char* refusal;
};

// Runs each message through handle_bridge_message as if sent from its page and compares the whole
// refusal text, so a change of wording fails as well as a change of decision.
void check_refusals(const BridgeContext& context, std::initializer_list<BridgeCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.message);
        const auto answer = handle_bridge_message(c.message, parsed(c.page), context);
        // Ends this helper at the first request that is answered, since there is no error to read
        // then; the calling test goes on after the helper returns.
        ASSERT_FALSE(answer.has_value()) << *answer;
        EXPECT_EQ(answer.error().description, c.refusal);
    }
}

TEST(PageBridge, EveryCommandOfThisApplicationIsRefusedWithItsText)
{
    check_refusals(
        application_context(),
        {
            // Facility commands: the permission test comes first, from any page.
            {studio, R"({"cmd":"plugin:updater|check"})", "Command plugin:updater|check not allowed by ACL"},
            {studio, R"({"cmd":"plugin:updater|check","args":{}})", "Command plugin:updater|check not allowed by ACL"},
            {local, R"({"cmd":"plugin:dialog|message","args":{"message":"Delete?","kind":"info"}})",
             "Command plugin:dialog|message not allowed by ACL"},
            {studio, R"({"cmd":"plugin:dialog|message","args":{"message":"x"}})",
             "Command plugin:dialog|message not allowed by ACL"},
            {studio, R"({"cmd":"plugin:event|listen","args":{"event":"deep-link://new-url","handler":1}})",
             "Command plugin:event|listen not allowed by ACL"},
            {studio, R"({"cmd":"plugin:deep-link|get_current"})",
             "Command plugin:deep-link|get_current not allowed by ACL"},
            // An unregistered facility is refused too: the facility lookup is never reached.
            {studio, R"({"cmd":"plugin:nosuch|anything"})", "Command plugin:nosuch|anything not allowed by ACL"},
            {local, R"({"cmd":"plugin:nosuch"})", "Command plugin:nosuch not allowed by ACL"},
            {studio, R"({"cmd":"plugin:bridge|other"})", "Command plugin:bridge|other not allowed by ACL"},
            // Application commands: refused for the studio, not found for the local page.
            {studio, R"({"cmd":"save_project","args":{"id":1}})", "Command save_project not allowed by ACL"},
            {"https://checkout.stripe.com/pay", R"({"cmd":"save_project"})", "Command save_project not allowed by ACL"},
            {local, R"({"cmd":"save_project","args":{"id":1}})", "Command save_project not found"},
            {"korvane-app://localhost/", R"({"cmd":"plugin"})", "Command plugin not found"},
            {"about:blank", R"({"cmd":"save_project"})", "Command save_project not allowed by ACL"},
            // The channel fetch needs no grant; nothing is ever queued.
            {studio, R"({"cmd":"plugin:bridge|fetch_channel","args":{"id":3}})", "nothing queued on channel 3"},
            {local, R"({"cmd":"plugin:bridge|fetch_channel","args":{"id":0}})", "nothing queued on channel 0"},
            {studio, R"({"cmd":"plugin:bridge|fetch_channel"})", "invalid bridge request"},
            {studio, R"({"cmd":"plugin:bridge|fetch_channel","args":{"id":-1}})", "invalid bridge request"},
            // The name as sent, made one line.
            {studio, R"({"cmd":"plugin:updater|check\nInjected: yes"})",
             "Command plugin:updater|check\\x0AInjected: yes not allowed by ACL"},
            {studio, R"({"cmd":"é\u2028"})", "Command é\\u2028 not allowed by ACL"},
        });
}

TEST(PageBridge, MessagesThatAreNotRequestsAreRefused)
{
    const auto context = application_context();
    // Only an object with a non-empty string "cmd" and, if present, an object "args" is a request.
    // Leaving "args" out is accepted elsewhere, but null or an array is not, and an unknown key
    // such as "extra" refuses the whole message. The last entry holds a byte that is not valid
    // UTF-8.
    for (const char* message : {
             "",
             "null",
             "[]",
             "\"plugin:updater|check\"",
             "{}",
             R"({"cmd":""})",
             R"({"cmd":1})",
             R"({"cmd":"x","args":[]})",
             R"({"cmd":"x","args":null})",
             R"({"cmd":"x","extra":true})",
             R"({"cmd":"x",)",
             "{\"cmd\":\"\xff\"}",
         }) {
        SCOPED_TRACE(message);
        const auto answer = handle_bridge_message(message, parsed(studio), context);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().description, "invalid bridge request");
    }
    // Well-formed JSON with 2 << 20, or 2,097,152, characters of padding. Any refusal satisfies
    // this check, whatever its text.
    const std::string huge = R"({"cmd":"x","args":{"pad":")" + std::string(2 << 20, 'a') + "\"}}";
    EXPECT_FALSE(handle_bridge_message(huge, parsed(studio), context).has_value());
}

TEST(PageBridge, ARefusedRequestReachesNoHandlerAndWritesNothing)
{
    int calls = 0;
    // Counts through a reference to the local counter, so every copy placed in the context adds to
    // the same number.
    const CommandHandler recording = [&](std::string_view, const nlohmann::json&) {
        ++calls;
        // The outer optional says whether the handler knows the command, and the Result inside
        // says how it went; this one knows every command and succeeds.
        return std::optional<Result<nlohmann::json>>(nlohmann::json("done"));
    };
    auto context = application_context();
    // Every facility gets the counting handler, so a request that slipped past the permission test
    // would show in the count whichever facility it named.
    for (auto& facility : context.facilities) facility.handle = recording;
    context.application_commands.emplace("save_project", recording);

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    for (const char* command : {"plugin:updater|check", "plugin:dialog|message", "plugin:event|listen",
                                "plugin:deep-link|get_current", "save_project"}) {
        const std::string message = std::string(R"({"cmd":")") + command + "\"}";
        EXPECT_FALSE(handle_bridge_message(message, parsed(studio), context).has_value()) << command;
        // save_project is left out for the local page, because there it passes the permission test
        // and would raise the count; that route is tried on its own below.
        if (std::string_view(command).starts_with("plugin:")) {
            EXPECT_FALSE(handle_bridge_message(message, parsed(local), context).has_value()) << command;
        }
    }
    // Reading the captured text also ends the capture, so both streams are back to normal for the
    // rest of the test.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(calls, 0);

    // The local page's application command reaches the application table
    // (empty in this application; filled here to show the route).
    const auto answer = handle_bridge_message(R"({"cmd":"save_project"})", parsed(local), context);
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    // The answer is serialised JSON, so a string result keeps its quotation marks.
    EXPECT_EQ(*answer, "\"done\"");
    EXPECT_EQ(calls, 1);
}

// Grants one origin and window a few commands, then lets each fail at a different stage: a denial,
// a missing facility, a facility that does not know the command, and an empty application table.
// One command passes them all and returns a value.
TEST(PageBridge, AGrantedRequestGoesToItsModuleInTheOrderOfTheChecks)
{
    config::ResolvedGrants grants;
    // Matches only if origin, window label and web view label all fit; the checks below change the
    // origin or the window label and are refused.
    const config::CommandGrant studio_main{
        .origin = config::GrantOrigin::remote,
        .remote_origins = {"https://studio.korvane.app"},
        .window_labels = {"main"},
        .web_view_labels = {"main"},
        .scope = std::nullopt,
    };
    for (const char* command :
         {"plugin:nosuch|x", "plugin:updater|check", "plugin:updater|version", "save_project", "plugin:event|emit"}) {
        grants.allowed_commands[command] = {studio_main};
    }
    // This command is both allowed and denied for the same origin and window, and the denial wins.
    grants.denied_commands["plugin:event|emit"] = {studio_main};
    auto context = make_bridge_context(grants, config::make_permission_catalog(), "main", "main");
    for (auto& facility : context.facilities) {
        if (facility.name == "updater") {
            facility.handle = [](std::string_view command,
                                 const nlohmann::json& args) -> std::optional<Result<nlohmann::json>> {
                // An empty optional means that the facility does not have this command. The bridge
                // then reports the bare name, "Command check not found", without the facility
                // prefix.
                if (command != "version") return std::nullopt;
                return nlohmann::json{{"version", "0.1.3"}, {"args", args}};
            };
        }
    }

    // Two of the refusals hang on the origin alone: port 8443 makes a different origin from the
    // granted one, and the local page is not the remote origin the grant names.
    check_refusals(
        context,
        {
            {studio, R"({"cmd":"plugin:nosuch|x"})", "plugin nosuch not found"},
            {studio, R"({"cmd":"plugin:updater|check"})", "Command check not found"},
            {studio, R"({"cmd":"save_project"})", "Command save_project not found"},
            {studio, R"({"cmd":"plugin:event|emit"})", "Command plugin:event|emit not allowed by ACL"},
            // Another origin or window is not granted.
            {"https://studio.korvane.app:8443/", R"({"cmd":"plugin:updater|version"})",
             "Command plugin:updater|version not allowed by ACL"},
            {local, R"({"cmd":"plugin:updater|version"})", "Command plugin:updater|version not allowed by ACL"},
        });
    const auto answer =
        handle_bridge_message(R"({"cmd":"plugin:updater|version","args":{"a":[1]}})", parsed(studio), context);
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    // The keys come out in alphabetical order, not in the order the handler wrote them, because
    // nlohmann::json keeps object members sorted by default.
    EXPECT_EQ(*answer, R"({"args":{"a":[1]},"version":"0.1.3"})");

    // Same grants, same page and same web view label; only the window label differs, and that is
    // enough for a refusal.
    auto second_window = make_bridge_context(grants, config::make_permission_catalog(), "second", "main");
    EXPECT_EQ(
        handle_bridge_message(R"({"cmd":"plugin:updater|version"})", parsed(studio), second_window).error().description,
        "Command plugin:updater|version not allowed by ACL");
}

TEST(PageBridge, CommandNamesSplitIntoModuleAndCommand)
{
    // Only the exact prefix "plugin:" marks a facility command, so "Plugin:a|b" is an application
    // command kept whole. After the prefix the first bar splits the name: "a|b|c" gives facility
    // "a" and command "b|c". Without a bar the command is empty, and an empty facility name is
    // passed on as it is.
    const struct {
        const char* full;
        CommandName::Kind kind;
        const char* facility;
        const char* command;
    } cases[] = {
        {"plugin:updater|check", CommandName::Kind::facility, "updater", "check"},
        {"plugin:deep-link|get_current", CommandName::Kind::facility, "deep-link", "get_current"},
        {"plugin:a|b|c", CommandName::Kind::facility, "a", "b|c"},
        {"plugin:a", CommandName::Kind::facility, "a", ""},
        {"plugin:|x", CommandName::Kind::facility, "", "x"},
        {"save_project", CommandName::Kind::application, "", "save_project"},
        {"Plugin:a|b", CommandName::Kind::application, "", "Plugin:a|b"},
        {"updater.check", CommandName::Kind::application, "", "updater.check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        const CommandName name = split_command_name(c.full);
        EXPECT_EQ(name.kind, c.kind);
        EXPECT_EQ(name.facility, c.facility);
        EXPECT_EQ(name.command, c.command);
    }
}

TEST(BridgeScript, DefinesOnlyItsOwnFrozenObject)
{
    const std::string script(bridge_script);
    EXPECT_NE(script.find("window.korvaneChannels;"), std::string::npos);
    // The name is put together from the constant that the C++ side uses, so renaming the channel
    // on one side only is caught.
    EXPECT_NE(script.find("channels." + std::string(bridge_channel) + ";"), std::string::npos);
    EXPECT_NE(script.find("Object.defineProperty(window, \"" + std::string(bridge_global) + "\""), std::string::npos);
    EXPECT_NE(script.find("Object.freeze({ invoke })"), std::string::npos);
    // With this and the next property, page code can neither assign over the global nor redefine
    // it; freezing the object protects its member in the same way.
    EXPECT_NE(script.find("writable: false"), std::string::npos);
    EXPECT_NE(script.find("configurable: false"), std::string::npos);
    // A plain text search, so even a comment in the script that contains one of these words fails
    // the test.
    for (const char* absent : {"korvaneDesktop", "alert", "confirm", "prompt", "eval("}) {
        EXPECT_EQ(script.find(absent), std::string::npos) << absent;
    }
}

// Runs the script in Node with a stand-in for the web view's message channel
// (tests/unit/shell_bridge_script_check.js says what it checks).
TEST(BridgeScript, BehavesInAJavaScriptEngine)
{
    const auto directory = system::TempDir::create("korvane-bridge-");
    ASSERT_TRUE(directory.has_value()) << directory.error().description;
    const auto script_path = directory->path() / "bridge.js";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Node opens it.
    std::ofstream(script_path, std::ios::binary) << bridge_script;
    // KORVANE_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile
    // time. The checker receives the script's path, the channel name and the global's name, in
    // that order. Error output is merged into standard output, so a JavaScript failure appears in
    // the test's message.
    const std::string command = "node " KORVANE_SOURCE_DIR "/tests/unit/shell_bridge_script_check.js " +
                                script_path.string() + " " + std::string(bridge_channel) + " " +
                                std::string(bridge_global) + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A line longer than 511 characters arrives in several pieces, which are joined in the
        // output string.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        // popen starts a shell, so a missing Node does not make it fail; it shows here as a
        // non-zero status.
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << output;
    } else {
        ADD_FAILURE() << "cannot run node";
    }
    // Required besides the zero status, so a checker that ends early without running its checks
    // does not pass.
    EXPECT_NE(output.find("bridge script: all checks passed"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvane::shell
