/*
 * Compares files by device and inode, taken from a descriptor with fstat or from a name with
 * lstat. Each answer describes the moment of the call; the name may change afterwards.
 */
#include "system/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::system {

std::optional<FileIdentity> identity_of(int fd)
{
    struct stat file {};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    return FileIdentity{file.st_dev, file.st_ino};
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) return std::nullopt;
    return FileIdentity{file.st_dev, file.st_ino};
}

std::optional<uid_t> owner_at(const std::filesystem::path& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) return std::nullopt;
    return file.st_uid;
}

bool still_names(const std::filesystem::path& path, const FileIdentity& file)
{
    // An empty optional never equals an identity, so a path that cannot be examined gives false.
    return identity_at(path) == file;
}

bool still_names(const std::filesystem::path& path, int fd)
{
    const auto held = identity_of(fd);
    return held && still_names(path, *held);
}

bool touch(const std::filesystem::path& path)
{
    // Null times mean now, and flags of 0 follow a final symbolic link, unlike the lstat queries
    // above.
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

}  // namespace korvane::system
