#include "system/unique_fd.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::system {

void UniqueFd::reset(int fd)
{
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Result<Pipe> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(describe_error(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string describe_error(int error_number)
{
    // The text std::generic_category() gives, without the locale machinery
    // that category pulls into the small launcher.
    return std::strerror(error_number);
}

}  // namespace korvane::system
