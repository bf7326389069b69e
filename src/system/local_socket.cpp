/*
 * Wraps the Unix-domain socket calls for both sides of a connection. A socket from connect_local
 * stays blocking with a limit on sends, while accepted ones are non-blocking, so their users must
 * expect EAGAIN.
 */
#include "system/local_socket.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

namespace korvane::system {

std::expected<UniqueFd, int> connect_local(const std::string& path, std::chrono::milliseconds send_limit)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof(address.sun_path)) return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // Splits the limit into whole seconds and the microseconds left over: 1500 ms becomes 1 and
    // 500000. Zero would mean no limit. The option is set before connect because on Linux it also
    // bounds the wait for a listener whose backlog is full.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(send_limit);
    const timeval limit{
        static_cast<time_t>(seconds.count()),
        static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(send_limit - seconds).count())};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return std::unexpected(errno);
    return fd;
}

UniqueFd accept_connection(int listener)
{
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

std::optional<uid_t> peer_user(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // A short answer is refused because the uid could still be its initial 0, which is root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

Result<Pipe> local_stream_pair(int buffer_size)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(describe_error(errno));
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    // The roles must match the options above: ends[0] receives and ends[1] sends.
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace korvane::system
