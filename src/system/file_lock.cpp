/*
 * Opens a directory or file and takes an exclusive flock on the descriptor, which the returned
 * LockedFile then owns. The lock belongs to the open file and not to its name, so
 * still_at_its_path is needed to learn whether the path has since come to mean another file.
 */
#include "system/file_lock.hpp"

#include "system/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::system {
namespace {

std::unexpected<std::error_code> last_error()
{
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<LockedFile, std::error_code> LockedFile::lock_directory(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return last_error();
    return LockedFile(path, std::move(fd));
}

std::expected<LockedFile, std::error_code> LockedFile::lock_file(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd) return last_error();
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return last_error();
    // Asked of the open descriptor, so the answers concern the very file to be locked, and asked
    // before fchmod can alter it.
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid() || file.st_nlink != 1)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    // The mode passed to open counts only on creation, so an existing 0644 file is narrowed to
    // 0600 here.
    if ((file.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return last_error();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return last_error();
    return LockedFile(path, std::move(fd));
}

bool LockedFile::still_at_its_path() const
{
    return still_names(m_path, m_fd.get());
}

std::error_code LockedFile::sync_file_system() const
{
    // An object that holds no descriptor has nothing to sync and reports no error.
    if (m_fd && ::syncfs(m_fd.get()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace korvane::system
