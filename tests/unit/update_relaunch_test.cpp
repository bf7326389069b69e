// The relaunch after an update: which programs are tried with which
// arguments (sign-in links and callback addresses never passed on), the macOS forms, and starting
// a real detached process.

#include "update/relaunch.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <set>
#include <sstream>

namespace korvane::update {
namespace {

using namespace testing;

// The first entry is dropped by position and links by scheme. The scheme is recognised in any
// letter case, behind leading blanks, and with tabs, line feeds or carriage returns inside it,
// because a URL parser would still read such text as a sign-in link. Everything else keeps its
// order.
TEST(Relaunch, ArgumentsLeaveOutTheProgramAndSignInLinks)
{
    const std::vector<std::string> argv{
        "/opt/korvane-desktop/korvane-desktop-app", "https://studio.korvane.app/projects/7",
        "korvane://auth/callback?token=SECRET", "KORVANE:auth/callback?token=SECRET2",
        " \tkorvane://auth/callback?token=SECRET3",
        // URL parsing drops tabs and line feeds anywhere in the text.
        "kor\tvane://auth/callback?token=SECRET4", "korvane\n\r://auth/callback?token=SECRET5", "--flag with space",
        "korvanex://not-ours", ""};
    // Of the ten entries the program and five links go, and four stay. "korvanex" shows that the
    // whole scheme must match and not just its start, and the empty argument is passed on instead
    // of being swallowed.
    EXPECT_EQ(relaunch_arguments(argv), (std::vector<std::string>{"https://studio.korvane.app/projects/7",
                                                                  "--flag with space", "korvanex://not-ours", ""}));
    // With just the program there is nothing to pass on.
    EXPECT_TRUE(relaunch_arguments(std::vector<std::string>{"/only/program"}).empty());

    // The studio's callback address with a token, given as the start
    // address, in its spellings: the new instance would load it again.
    const std::vector<std::string> callbacks{"/program", "https://studio.korvane.app/v1/auth/callback?token=SECRET6",
                                             "https://STUDIO.korvane.app:443/v1/auth/callback?x=1&token=SECRET7",
                                             "https://studio.korvane.app/v1/./auth/../auth/%63allback?token=SECRET8",
                                             "https://studio.korvane.app/V1/Auth/Callback/?token=SECRET9#top",
                                             "https:\\studio.korvane.app\\v1\\auth\\callback?token=SECRET10",
                                             " https://studio.korvane.app/v1/auth/callback?to%6Ben=SECRET11",
                                             // Kept: not the callback, or no token.
                                             "https://studio.korvane.app/v1/auth/callback",
                                             "https://studio.korvane.app/v1/auth/callbacks?token=x",
                                             "https://studio.korvane.app/projects/7?tokens=x"};
    // Matching works on the parsed address, not on the text: %63 is "c", %6B is "k", port 443 is
    // the https default, backslashes count as slashes and the dot segments collapse. Letter case
    // and a trailing slash in the path make no difference either. All six callback spellings go,
    // while a callback without a query, a longer path and a parameter named "tokens" stay.
    EXPECT_EQ(relaunch_arguments(callbacks),
              (std::vector<std::string>{"https://studio.korvane.app/v1/auth/callback",
                                        "https://studio.korvane.app/v1/auth/callbacks?token=x",
                                        "https://studio.korvane.app/projects/7?tokens=x"}));
    // An empty list has no program entry to skip, so the function must not step past the first
    // element blindly.
    EXPECT_TRUE(relaunch_arguments(std::vector<std::string>{}).empty());
}

TEST(Relaunch, LinuxCandidatesInOrder)
{
    TempDir dir;
    const fs::path bundle = dir / "korvane-desktop";
    // The directory is left empty on purpose. The launcher is still expected in the list below, so
    // candidates are built from names alone and a missing file shows up only when a start is
    // attempted.
    fs::create_directories(bundle);
    const std::vector<std::string> argv{"/old/path/korvane-desktop-app", "https://studio.korvane.app/x",
                                        "korvane://auth/callback?token=T"};
    // Every candidate gets this same filtered list, with the program and the sign-in link removed.
    const std::vector<std::string> passed{"https://studio.korvane.app/x"};

    // No marker: the launcher, then the original executable.
    EXPECT_EQ(
        linux_relaunch_candidates(bundle, "/old/path/korvane-desktop-app", argv),
        (std::vector<LaunchCommand>{{bundle / "korvane-desktop", passed}, {"/old/path/korvane-desktop-app", passed}}));

    // The marker adds one candidate, the executable it names inside the bundle.
    write_file(bundle / "korvane-bundle.json",
               R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})");
    // The marker's executable goes between the launcher and the original path, so the installed
    // bundle is tried before the place the process was first started from.
    EXPECT_EQ(linux_relaunch_candidates(bundle, "/old/path/korvane-desktop-app", argv),
              (std::vector<LaunchCommand>{{bundle / "korvane-desktop", passed},
                                          {bundle / "korvane-desktop-app", passed},
                                          {"/old/path/korvane-desktop-app", passed}}));

    // A marker naming anything but a plain file name is not followed.
    for (const char* bad : {R"({"executable":"../../bin/sh"})", R"({"executable":"/bin/sh"})", R"({"executable":".."})",
                            R"({"executable":7})", "not json"}) {
        // Each round replaces the marker. The five values cover a relative path that climbs out of
        // the bundle, an absolute path, the parent directory, a value of the wrong type and text
        // that does not parse.
        write_file(bundle / "korvane-bundle.json", bad);
        EXPECT_EQ(marker_executable(bundle), std::nullopt) << bad;
    }
}

TEST(Relaunch, MacosForms)
{
    const std::vector<std::string> argv{"/Applications/Korvane.app/Contents/MacOS/korvane-desktop", "--a", "b c",
                                        "korvane://auth/callback?token=T"};
    // With -n, open starts a new instance even while the old one is still running. What follows
    // --args goes to the application, so "--a" is not taken as an option of open itself.
    EXPECT_EQ(macos_open_arguments("/Applications/Korvane.app", argv),
              (std::vector<std::string>{"-n", "/Applications/Korvane.app", "--args", "--a", "b c"}));
    // --args stays even when nothing follows it.
    EXPECT_EQ(macos_open_arguments("/Applications/Korvane.app", std::vector<std::string>{"/x"}),
              (std::vector<std::string>{"-n", "/Applications/Korvane.app", "--args"}));
    EXPECT_EQ(macos_open_program, "/usr/bin/open");

    // The bundle is found by walking up from the executable through MacOS and Contents.
    EXPECT_EQ(macos_bundle_of("/Applications/Korvane.app/Contents/MacOS/korvane-desktop"),
              fs::path("/Applications/Korvane.app"));
    EXPECT_EQ(macos_bundle_of("/usr/local/bin/korvane-desktop"), std::nullopt);
    EXPECT_EQ(macos_bundle_of("/x/Contents/Other/korvane-desktop"), std::nullopt);

    // Another key comes first, white space separates the wanted key from its string, and the value
    // holds an entity. The reader has to pair the string with its own key and turn "&amp;" into
    // "&".
    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Korvane</string>
  <key>CFBundleExecutable</key>
  <string>korvane &amp; co</string>
</dict></plist>)";
    EXPECT_EQ(plist_bundle_executable(plist), "korvane & co");
    // A string that belongs to another key is not used in its place.
    EXPECT_EQ(plist_bundle_executable("<dict><key>CFBundleName</key><string>x</string></dict>"), std::nullopt);
    // As with the Linux marker, a value that is a path and not a plain file name is refused.
    EXPECT_EQ(plist_bundle_executable("<key>CFBundleExecutable</key><string>../evil</string>"), std::nullopt);

    TempDir dir;
    const fs::path app = dir / "Korvane.app";
    fs::create_directories(app / "Contents" / "MacOS");
    write_file(app / "Contents" / "Info.plist", plist);
    const fs::path exe = app / "Contents" / "MacOS" / "korvane-desktop";
    // The name from the property list wins over the name of the running executable. No file of
    // that name exists here, so the command is built without checking for one.
    EXPECT_EQ(macos_fallback_command(exe, argv),
              (LaunchCommand{app / "Contents" / "MacOS" / "korvane & co", {"--a", "b c"}}));
    fs::remove(app / "Contents" / "Info.plist");
    // The second call sees that the property list is gone and falls back to the given executable,
    // so the list is read again for each command.
    EXPECT_EQ(macos_fallback_command(exe, argv), (LaunchCommand{exe, {"--a", "b c"}}));
    EXPECT_EQ(macos_fallback_command("/usr/bin/korvane", argv), (LaunchCommand{"/usr/bin/korvane", {"--a", "b c"}}));
}

// A real start: the fallbacks are tried in order, the child gets the
// arguments, its own session and no descriptor of ours but 0-2.
TEST(Relaunch, StartsTheFirstProgramThatCanBeStarted)
{
    TempDir dir;
    const fs::path report = dir / "report";
    const fs::path program = dir / "korvane-desktop";
    // The script writes three things: each argument followed by "|", then its session id, then its
    // open descriptors. It writes to a temporary name and renames it, so a report under the final
    // name is complete.
    write_file(program,
               "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; ps -o sid= -p $$ | tr -d ' '; ls -l /proc/$$/fd; } > '" +
                   report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" + report.string() + "'\n");
    fs::permissions(program, fs::perms(0755));
    // A proper script without the execute permission, so the start can fail on the permission and
    // not on the content.
    write_file(dir / "not-executable", "#!/bin/sh\n");

    write_file(dir / "leak-marker", "");
    const int leaked = ::open((dir / "leak-marker").c_str(), O_RDONLY);  // not close-on-exec
    // A number from 0 to 2 would prove nothing, since the child keeps those.
    ASSERT_GE(leaked, 3);
    // Each candidate has arguments of its own, so the report also shows whose arguments were used.
    // "$(x)" would be expanded if a shell took part in the start.
    const std::vector<LaunchCommand> candidates{
        {dir / "missing", {"a"}}, {dir / "not-executable", {"b"}}, {program, {"one", "two words", "$(x)"}}};
    const auto started = start_first(candidates);
    ::close(leaked);
    ASSERT_TRUE(started.has_value()) << started.error().description;
    int status = 0;
    // waitpid accepts just a child of this process, so the returned id must be that of the started
    // program. Waiting also guarantees that the report is finished before it is read.
    ASSERT_EQ(waitpid(*started, &status, 0), *started);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = read_file(report);
    std::istringstream lines(text);
    std::string args, sid;
    std::getline(lines, args);
    std::getline(lines, sid);
    // printf repeats its format for each argument, hence the "|" after the last one.
    EXPECT_EQ(args, "one|two words|$(x)|");
    // The leader of a session has its own process id as the session id.
    EXPECT_EQ(sid, std::to_string(*started)) << "a session of its own";
    // The long listing shows the file behind each descriptor, so an inherited one would appear by
    // name.
    EXPECT_EQ(text.find("leak-marker"), std::string::npos) << text;

    const auto none = start_first(std::vector<LaunchCommand>{{dir / "missing", {}}});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().description, (dir / "missing").string() + ": No such file or directory");
    const auto denied = start_first(std::vector<LaunchCommand>{{dir / "not-executable", {}}});
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().description, (dir / "not-executable").string() + ": Permission denied");
}

// The relaunch hands the new instance an environment without the variables
// this process set for its own window layer.
TEST(Relaunch, StartsWithTheEnvironmentGiven)
{
    TempDir dir;
    const fs::path report = dir / "report";
    const fs::path program = dir / "korvane-desktop";
    write_file(program, "#!/bin/sh\nenv > '" + report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" +
                            report.string() + "'\n");
    fs::permissions(program, fs::perms(0755));
    // PATH has to be in the list because the script looks up env and mv through it.
    const std::vector<std::string> environment{"KORVANE_KEPT=yes", "PATH=/usr/bin:/bin"};
    // The first candidate fails, so this also checks that the environment reaches a fallback.
    const auto started = start_first(std::vector<LaunchCommand>{{dir / "missing", {}}, {program, {}}}, environment);
    ASSERT_TRUE(started.has_value()) << started.error().description;
    int status = 0;
    ASSERT_EQ(waitpid(*started, &status, 0), *started);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::istringstream lines(read_file(report));
    std::vector<std::string> seen;
    // A shell may add variables of its own, such as PWD, so just these names are compared. A HOME
    // line would mean that this process's environment had leaked through.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("KORVANE_") || line.starts_with("HOME=")) seen.push_back(line);
    EXPECT_EQ(seen, std::vector<std::string>{"KORVANE_KEPT=yes"});
}

}  // namespace
}  // namespace korvane::update
