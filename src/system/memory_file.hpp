#pragma once

// Bytes handed to a program this process executes, through an inherited
// descriptor instead of its command line or environment (which every local
// user can read in /proc/<pid>/cmdline and ps). Linux: a sealed memfd, which
// only its holder (and the same user through /proc/<pid>/fd) can open.
// macOS: an unlinked file from mkstemp in the per-user $TMPDIR, made
// read-only with fchmod before it is handed on.

#include "error.hpp"
#include "system/unique_fd.hpp"

#include <string>
#include <string_view>

namespace korvane::system {

// A memory-backed file holding exactly `contents`, sealed against any change,
// close-on-exec (see keep_across_exec).
Result<UniqueFd> sealed_memory_file(std::string_view name, std::string_view contents);

// The whole contents of a file made by sealed_memory_file and received across
// exec; an error unless `fd` is such a file of this user, sealed as made.
Result<std::string> read_sealed_memory_file(int fd);

// Lets `fd` survive the next exec (clears close-on-exec).
Result<void> keep_across_exec(int fd);

}  // namespace korvane::system
