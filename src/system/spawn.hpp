#pragma once

// Starting another program without a shell: the one way this program starts
// processes. Whatever the options, the program starts with an empty signal
// mask, the default disposition for SIGPIPE and no descriptor of ours but 0
// to 2, and a program that cannot be executed (missing, not executable) is
// reported here, not by the child.
// Linux: fork, close_range, execve, with an exec-error pipe; a detached
// program is started from an intermediate child that exits at once. macOS:
// posix_spawn with POSIX_SPAWN_CLOEXEC_DEFAULT, POSIX_SPAWN_SETSID and
// posix_spawn_file_actions_addopen for the streams does the same (from a
// forked intermediate when detached).

#include "error.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvane::system {

// `program` as execvp would find it: unchanged when it contains a '/', else
// the first executable file of that name in the directories of PATH. The
// error is the system's description (as execvp would report it).
Result<std::string> find_program(const std::string& program);

// This process's environment ("NAME=value" entries) less the named variables.
std::vector<std::string> environment_without(std::span<const std::string> names);

enum class SpawnMode {
    // A grandchild: never our child, no zombie is left and nothing waits for
    // it. spawn returns once it has been executed.
    detached,
    // Our child: spawn returns its process id once it has been executed; the
    // caller may wait for it (a child that ends unwaited stays a zombie until
    // this process ends).
    child,
    // Our child, waited for: spawn returns once it has ended.
    waited,
};

enum class StandardStreams {
    null_device,  // 0 to 2 on /dev/null
    inherited,    // 0 to 2 shared with this process
};

struct SpawnOptions {
    SpawnMode mode = SpawnMode::detached;
    // A session (and process group) of its own (setsid): the program outlives
    // this one's terminal and is not in its group's signals.
    bool new_session = false;
    StandardStreams streams = StandardStreams::null_device;
    // "NAME=value" entries; unset: this process's own environment.
    std::optional<std::span<const std::string>> environment;
};

struct Spawned {
    // child and waited: the program's process id; detached: 0 (not ours).
    pid_t pid = 0;
    // waited: its exit status, or 128 + the number of the signal that ended it.
    int exit_status = 0;
};

// Starts the program at `path` (no PATH search) with `arguments` (argument 0
// included). The error is the system's description of why it could not be
// started, or, for a waited program, waited for.
Result<Spawned> spawn(const std::string& path, std::span<const std::string> arguments,
                      const SpawnOptions& options = {});

}  // namespace korvane::system
