#pragma once

// The launcher hands the application its command line through an inherited
// sealed memory file instead of argv: a sign-in link's token on the
// command line would be readable by every local user (ps, /proc/<pid>/cmdline)
// for as long as the application runs. The application's argv is then its
// own path and one option naming the descriptor; the file holds each
// argument (argument 0 included) followed by a NUL byte.

#include "error.hpp"
#include "system/unique_fd.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::links {

inline constexpr std::string_view launch_arguments_option = "--korvane-launch-arguments-fd=";

// Launcher: the file holding `arguments`, ready to be inherited by exec, and
// the option naming it.
struct PassedArguments {
    system::UniqueFd file;
    std::string option;
};
Result<PassedArguments> pass_launch_arguments(std::span<const std::string> arguments);

// The arguments as the file holds them; nothing when `bytes` does not end
// with a NUL byte.
std::optional<std::vector<std::string>> decode_launch_arguments(std::string_view bytes);

// Application, first thing in main: when started by the launcher (argv is
// exactly the program and the option, and the descriptor is a sealed memory
// file of this user), argc and argv are replaced by the launcher's command
// line and the descriptor is closed. Started any other way, they stay as
// they are.
void adopt_launch_arguments(int& argc, char**& argv);

}  // namespace korvane::links
