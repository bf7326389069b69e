#pragma once

// Starting the application again after an update, from the replaced bundle.
//
// After the exchange the running executable's own path (/proc/self/exe)
// names the old bundle, so the new instance is started from the bundle
// location: its launcher first, then the executable its marker names, then
// the executable path the process was started as. The new instance gets
// every argument of the running one except sign-in links (scheme
// "korvane"): those were delivered when this run began, and starting with
// one again would replay a used token and put it on a command line.

#include "error.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::update {

inline constexpr std::string_view launcher_name = "korvane-desktop";

struct LaunchCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program path

    friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// Whether an argument is a link of the sign-in scheme as the link receiver
// parses it, or begins like one ("korvane:", any case).
bool is_sign_in_link(std::string_view argument);

// Whether an argument is an address of the studio's sign-in callback that
// carries a token, as the new instance would take it for its start address
// and load it again: a URL whose path, percent-decoded and in any case, is
// the callback path, with a "token" query pair.
bool is_sign_in_callback(std::string_view argument);

// The running instance's arguments after the program path (argv[0]), sign-in
// links and sign-in callback addresses left out: the token they carry must
// not be replayed.
std::vector<std::string> relaunch_arguments(std::span<const std::string> running_argv);

// The programs to try, in order: the bundle's launcher; the executable named
// in the bundle's marker (when it names one); the executable path this
// process was started as. Each with relaunch_arguments(running_argv).
std::vector<LaunchCommand> linux_relaunch_candidates(const std::filesystem::path& bundle_location,
                                                     const std::filesystem::path& original_executable,
                                                     std::span<const std::string> running_argv);

// The executable the marker of a bundle names, if it names one.
std::optional<std::string> marker_executable(const std::filesystem::path& bundle_location);

// macOS: /usr/bin/open -n <bundle> --args <arguments...>
std::vector<std::string> macos_open_arguments(const std::filesystem::path& bundle,
                                              std::span<const std::string> running_argv);
inline constexpr std::string_view macos_open_program = "/usr/bin/open";

// macOS: the bundle of an executable at <bundle>/Contents/MacOS/<name>.
std::optional<std::filesystem::path> macos_bundle_of(const std::filesystem::path& executable);

// macOS: the value of CFBundleExecutable in an XML property list.
std::optional<std::string> plist_bundle_executable(std::string_view info_plist);

// macOS, when the launcher cannot be started or fails: the bundle's
// executable named by Contents/Info.plist, or (outside a bundle, or when the
// key is missing) the executable itself.
LaunchCommand macos_fallback_command(const std::filesystem::path& executable,
                                     std::span<const std::string> running_argv);

// Tries each candidate in order until one starts (system::spawn): its own
// session, standard input, output and error shared with this process, every
// other descriptor closed. The child's id (ours to wait for), or the failure
// of the last, "<program>: <why>" (a missing or non-executable program is
// reported here, not by the child).
Result<pid_t> start_first(std::span<const LaunchCommand> candidates);

// The same with `environment` ("NAME=value" entries) instead of this
// process's own.
Result<pid_t> start_first(std::span<const LaunchCommand> candidates, std::span<const std::string> environment);

}  // namespace korvane::update
