#pragma once

// The caps on what an update may cost, set at build time: the archive's
// download, and what the archive may unpack to.

#include <cstdint>

namespace korvane::update {

struct UnpackLimits {
    std::uint64_t total_bytes;  // all regular files' bytes together
    std::uint64_t entries;      // every entry, the top directory included
    std::uint64_t file_bytes;   // one file's bytes
};

// UPDATE_MAX_UNPACKED_BYTES, UPDATE_MAX_ENTRIES, UPDATE_MAX_FILE_BYTES.
UnpackLimits default_unpack_limits();
// UPDATE_MAX_ARCHIVE_BYTES.
std::uint64_t default_archive_download_limit();

}  // namespace korvane::update
