#pragma once

// Unpacking an update archive: a gzip-compressed tar whose entries all lie
// under one top-level directory (which may be "./", as `tar -C dir .`
// makes). That directory's name is dropped; its contents land in the
// extraction directory.
//
// The archive's signature has been checked, but the unpacker still trusts
// nothing in it: no entry may create or change anything outside the
// extraction directory. Refused before anything of the entry is written:
// absolute names, ".." components, a second top-level directory, an entry
// written through a symbolic link (or through a file), an entry that
// replaces an earlier one (a directory later replaced by a link), hard links
// to anything but a file unpacked before them or that carry data of their
// own, symbolic links that point at an absolute path or above the bundle,
// devices, fifos and sockets, setuid and setgid bits, and more entries or
// bytes than the limits allow. Installed modes are the archive's with no
// write for group or others and no sticky bit: 0755 at most for directories
// and executables, 0644 for other files. Every write is checked: a full disk
// fails the unpack with the system's reason, never a file padded with zeros.

#include "error.hpp"
#include "update/limits.hpp"
#include "update/privileged_script.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::update {

// What the bundle check needs of the unpacked tree, taken from the archive
// as it was read, never from the files.
struct UnpackedEntry {
    enum class Kind { directory, file, symlink };
    Kind kind = Kind::file;
    unsigned mode = 0;  // as installed
};

struct UnpackedBundle {
    // Every entry by its path inside the bundle ("share/page.html").
    std::map<std::string, UnpackedEntry, std::less<>> entries;
    // The bundle marker's bytes as read from the archive, when it was there
    // as a regular file no larger than the marker's limit.
    std::optional<std::string> marker;
};

struct UnpackOptions {
    UnpackLimits limits = default_unpack_limits();
};

// `into` is an existing, empty directory with no symbolic link in its path.
Result<UnpackedBundle> unpack_bundle_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                                             const UnpackOptions& options = {});

// The listing (privileged_script.hpp) of what unpack_bundle_archive writes
// for `archive` with the same options: every entry's path, type, installed
// mode, size, the SHA-256 of its bytes as read from the archive, and link
// target; the tree itself is not in it (its mode is the installer's). Taken
// from the archive's bytes by the unpack's own walk, with its refusals and
// caps, writing nothing: never from the unpacked files, which any process
// of the user could rewrite. What root's copy on the administrator path is
// checked against.
Result<TreeListing> list_bundle_archive(std::span<const std::uint8_t> archive, const UnpackOptions& options = {});

// Whether an unpacked tree is a Korvane bundle of the app `identifier`: the
// launcher and the application (named by the marker) as executable regular
// files, and the marker naming `identifier`. Refuses with a description
// that says what is missing.
Result<void> check_bundle_contents(const UnpackedBundle& bundle, std::string_view identifier);

// The mode an entry is installed with, from its mode in the archive.
unsigned installed_mode(UnpackedEntry::Kind kind, unsigned archive_mode);

}  // namespace korvane::update
