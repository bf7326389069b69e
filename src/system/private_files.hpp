#pragma once

// Owner-only places for the user's own data (directories 0700, files 0600),
// and moving a finished file to a name without ever replacing what is there.
//
// Linux: mkdir(2), open(2) with O_EXCL | O_NOFOLLOW, renameat2(RENAME_NOREPLACE).
// macOS: the same calls, and renamex_np(from, to, RENAME_EXCL).

#include "error.hpp"

#include <filesystem>
#include <string_view>

namespace korvane::system {

// Makes `path` and every missing parent; the directories made here are
// owner-only, and `path` itself is made owner-only when it belongs to this
// user. Fails when `path` is not a directory.
Result<void> make_private_directories(const std::filesystem::path& path);

// Creates `path` as an empty owner-only file when it is missing; an existing
// regular file of this user is made owner-only. Never follows a symbolic link.
Result<void> make_private_file(const std::filesystem::path& path);

// A new owner-only file in `directory`, named prefix + six random characters
// + suffix, made exclusively (it did not exist before).
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& directory, std::string_view prefix,
                                                 std::string_view suffix);

enum class MoveOutcome { moved, name_taken };

// Renames `from` to `to` unless `to` exists: then nothing moves and the
// answer is name_taken. Both on one file system.
Result<MoveOutcome> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file `path` (never a directory); a missing file is no error.
void remove_file(const std::filesystem::path& path);

}  // namespace korvane::system
