#pragma once

// Which mount a path lies on. Two paths on the same device may still lie on
// different mounts (a bind mount shares its device with its source), and a
// rename between mounts fails with EXDEV; the mount id tells them apart.
//
// Linux: statx(STATX_MNT_ID) (Linux 5.8; the device alone before that).
// macOS: statfs(), comparing f_fsid and f_mntonname.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvane::system {

struct MountOf {
    std::uint64_t device = 0;
    std::optional<std::uint64_t> mount_id;  // unset where the kernel does not tell

    // Same device, and the same mount where both ids are known.
    bool same_mount(const MountOf& other) const
    {
        return device == other.device && (!mount_id || !other.mount_id || *mount_id == *other.mount_id);
    }
};

// The mount of the directory `path` (links followed); nothing when it is not
// a directory or cannot be read.
std::optional<MountOf> mount_of_directory(const std::filesystem::path& path);

}  // namespace korvane::system
