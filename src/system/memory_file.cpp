/*
 * Carries bytes across exec in a sealed memory file: one side fills and seals it, keep_across_exec
 * lets the descriptor through, and the other side checks seals and owner before reading.
 */
#include "system/memory_file.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::system {
namespace {

// Used for both sealing and checking, so the two sides agree. F_SEAL_SEAL closes the set itself to
// additions.
constexpr int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

Result<UniqueFd> sealed_memory_file(std::string_view name, std::string_view contents)
{
    const std::string label(name);
    UniqueFd fd(::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fail(describe_error(errno));
    std::string_view left = contents;
    while (!left.empty()) {
        const ssize_t written = ::write(fd.get(), left.data(), left.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(describe_error(errno));
        }
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    // Sealing comes last, since the write seal would make the writes above fail.
    if (::fcntl(fd.get(), F_ADD_SEALS, all_seals) != 0) return fail(describe_error(errno));
    return fd;
}

Result<std::string> read_sealed_memory_file(int fd)
{
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // An ordinary file on disk does not support seals and ends here with EINVAL.
    if (seals < 0) return fail(describe_error(errno));
    if ((seals & all_seals) != all_seals) return fail("the file is not sealed");
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(describe_error(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return fail("the file is not ours");
    // The size seals keep st_size true throughout the loop, so one allocation is enough.
    std::string contents(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < contents.size()) {
        // An inherited descriptor shares its file position, which the writer left at the end; a
        // plain read would find nothing there, so the offset is given explicitly.
        const ssize_t got = ::pread(fd, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(describe_error(errno));
        }
        if (got == 0) return fail("the file ended early");
        done += static_cast<std::size_t>(got);
    }
    return contents;
}

Result<void> keep_across_exec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return fail(describe_error(errno));
    return {};
}

}  // namespace korvane::system
