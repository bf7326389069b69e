#pragma once

// Which file a path names, and small changes to a file by its path. The same
// calls exist on macOS (lstat, fstat, utimensat).

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace korvane::system {

// A file as the system tells files apart: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file open at `fd`; nothing when it cannot be asked.
std::optional<FileIdentity> identity_of(int fd);

// The file `path` names itself, a final symbolic link not followed; nothing
// when there is none.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

// The owner of what `path` names itself (not followed); nothing when there
// is nothing there.
std::optional<uid_t> owner_at(const std::filesystem::path& path);

// Whether `path` (not followed) still names `file`: it was not removed or
// replaced meanwhile. The one check that a descriptor, or a file bound
// earlier, is still what its name refers to.
bool still_names(const std::filesystem::path& path, const FileIdentity& file);
// The same for the file open at `fd`.
bool still_names(const std::filesystem::path& path, int fd);

// Sets the access and modification times of `path` to now (touch(1)), so
// that file managers and desktop caches see a change; false when it cannot.
bool touch(const std::filesystem::path& path);

}  // namespace korvane::system
