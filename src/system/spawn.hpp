#pragma once

// Starting another program without a shell, detached from this process: it
// runs as a grandchild (the intermediate child exits at once and is reaped
// here), so it is never our child, no zombie is left and nothing waits for
// it. It starts with only descriptors 0 to 2 open, all three on /dev/null,
// default signal dispositions for SIGPIPE and an empty signal mask.
// Linux: fork, close_range, execve; on macOS posix_spawn with
// POSIX_SPAWN_CLOEXEC_DEFAULT and posix_spawn_file_actions_addopen for the
// streams does the same from a forked intermediate.

#include "error.hpp"

#include <span>
#include <string>
#include <vector>

namespace korvane::system {

// `program` as execvp would find it: unchanged when it contains a '/', else
// the first executable file of that name in the directories of PATH. The
// error is the system's description (as execvp would report it).
Result<std::string> find_program(const std::string& program);

// This process's environment ("NAME=value" entries) less the named variables.
std::vector<std::string> environment_without(std::span<const std::string> names);

// Starts the program at `path` with `arguments` (argument 0 included) and
// `environment`, and returns once it has been executed or has failed to be;
// the error is the system's description of why it could not start.
Result<void> spawn_detached(const std::string& path, std::span<const std::string> arguments,
                            std::span<const std::string> environment);

}  // namespace korvane::system
