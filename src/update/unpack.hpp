#pragma once

// Unpacking an update archive: a gzip-compressed tar whose entries all lie
// under one top-level directory. That directory's name is dropped; its
// contents land in the extraction directory.
//
// The archive's signature has been checked, but the unpacker still trusts
// nothing in it: no entry may create or change anything outside the
// extraction directory. Refused before anything of the entry is written:
// absolute names, ".." components, a second top-level directory, an entry
// written through a symbolic link (or through a file), an entry that
// replaces an earlier one (a directory later replaced by a link), hard links
// to anything but a file unpacked before them, symbolic links that point at
// an absolute path or above the bundle, devices, fifos and sockets, setuid
// and setgid bits.

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace korvane::update {

// `into` is an existing, empty directory with no symbolic link in its path.
Result<void> unpack_bundle_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& into);

}  // namespace korvane::update
