/*
 * Creates directories and files with owner-only modes and moves files without overwriting. The
 * creating functions set the mode in the creating call itself, so a new entry is never open to
 * others for a moment; the two that accept existing entries then check the type and tighten the
 * mode. Failures carry the path and the errno text.
 */
#include "system/private_files.hpp"

#include "system/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace korvane::system {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_directory_mode = 0700;
constexpr mode_t private_file_mode = 0600;

std::string random_characters(std::size_t count)
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += alphabet[pick(source)];
    return out;
}

Result<void> failure(const fs::path& path, int error_number)
{
    return fail(path.string() + ": " + describe_error(error_number));
}

}  // namespace

Result<void> make_private_directories(const fs::path& path)
{
    // Parents first; only those made here get the owner-only mode, an
    // existing parent (the user's own data directory) keeps its own.
    std::vector<fs::path> chain;
    // Collects the path and its ancestors, deepest first: /a/b gives /a/b, then /a. The root is
    // its own parent and a relative path ends in an empty one, so both stop the loop.
    for (fs::path at = path; !at.empty() && at != at.parent_path(); at = at.parent_path()) chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (::mkdir(it->c_str(), private_directory_mode) != 0 && errno != EEXIST) return failure(*it, errno);

    struct stat st {};
    // lstat does not follow a final symbolic link, so a link to a directory is refused with
    // ENOTDIR too.
    if (::lstat(path.c_str(), &st) != 0) return failure(path, errno);
    if (!S_ISDIR(st.st_mode)) return failure(path, ENOTDIR);
    // EEXIST was accepted above, so the directory may be an old one with a wider mode. Only its
    // owner changes it, and only when the mode differs.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != private_directory_mode &&
        ::chmod(path.c_str(), private_directory_mode) != 0)
        return failure(path, errno);
    return {};
}

Result<void> make_private_file(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, private_file_mode));
    if (!fd.valid()) return failure(path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(path, errno);
    if (!S_ISREG(st.st_mode)) return failure(path, EINVAL);
    // Works on the open descriptor, so the file checked is the file changed even if the path is
    // replaced meanwhile.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != private_file_mode &&
        ::fchmod(fd.get(), private_file_mode) != 0)
        return failure(path, errno);
    return {};
}

Result<fs::path> create_unique_file(const fs::path& directory, std::string_view prefix, std::string_view suffix)
{
    // Only a taken name is worth another try; any other error would repeat, so it ends the loop at
    // once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = directory / (std::string(prefix) + random_characters(6) + std::string(suffix));
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file_mode));
        if (fd.valid()) return candidate;
        if (errno != EEXIST) return std::unexpected(failure(candidate, errno).error());
    }
    return std::unexpected(failure(directory, EEXIST).error());
}

Result<MoveOutcome> move_without_replacing(const fs::path& from, const fs::path& to)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::moved;
    if (errno == EEXIST) return MoveOutcome::name_taken;
    // EINVAL and ENOSYS mean the flag or the call is not supported, so only they reach the link
    // fallback.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(failure(to, errno).error());
    // A file system without the flag: a hard link fails where the name is
    // taken, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return MoveOutcome::name_taken;
        return std::unexpected(failure(to, errno).error());
    }
    ::unlink(from.c_str());
    return MoveOutcome::moved;
}

void remove_file(const fs::path& path)
{
    ::unlink(path.c_str());
}

}  // namespace korvane::system
