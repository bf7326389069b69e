#pragma once

// A file or directory held open with an exclusive advisory lock (flock) for
// as long as its owner keeps it: another process that asks for the lock
// finds it busy, and the lock goes with the descriptor however this process
// ends. macOS: flock(2) as well; it has no syncfs, so sync(2) there.

#include "system/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace korvane::system {

class LockedFile {
public:
    LockedFile() = default;

    // The directory at `path` (not a link) opened and locked without
    // waiting. The error is the system's: operation_would_block when
    // another holds the lock.
    static std::expected<LockedFile, std::error_code> lock_directory(const std::filesystem::path& path);

    // The lock file at `path`, created owner-only when missing, opened
    // without following a link and locked without waiting. It is used only
    // when it is a plain file of this user with no other name: a second name
    // (a hard link planted at the path) would let us change the mode of, and
    // lock, a file that is not the lock file; permission_denied then. Left
    // owner-only.
    static std::expected<LockedFile, std::error_code> lock_file(const std::filesystem::path& path);

    bool valid() const { return m_fd.valid(); }
    explicit operator bool() const { return valid(); }
    const std::filesystem::path& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

    // Whether the path still names the locked file (not removed or replaced
    // meanwhile).
    bool still_at_its_path() const;

    // Writes the dirty data of the file system the file is on to disk
    // (syncfs); the system's error when that fails (a write that could not
    // be completed, EIO or ENOSPC).
    [[nodiscard]] std::error_code sync_file_system() const;

private:
    LockedFile(std::filesystem::path path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    std::filesystem::path m_path;
    UniqueFd m_fd;
};

// Whether a failure to lock means another holder has the lock.
inline bool lock_is_busy(const std::error_code& code)
{
    return code == std::errc::operation_would_block;
}

}  // namespace korvane::system
