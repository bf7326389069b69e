#pragma once

// Local (Unix-domain) stream sockets: connecting, listening owner-only,
// accepting a connection, asking who is at the other end, and a connected
// pair used as a pipe.

#include "error.hpp"
#include "system/files.hpp"
#include "system/unique_fd.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <sys/types.h>

namespace korvane::system {

// A close-on-exec stream socket connected to the socket file at `path`,
// whose sends give up after `send_limit`. The error is the errno of the
// failing call (ENAMETOOLONG for a path longer than a socket address holds).
// Linux and macOS alike (macOS: SOCK_CLOEXEC by fcntl).
std::expected<UniqueFd, int> connect_local(const std::string& path, std::chrono::milliseconds send_limit);

// A listening socket (close-on-exec, non-blocking) and the socket file it is
// bound to.
struct LocalListener {
    UniqueFd fd;
    FileIdentity file;
};

// Listens at `path`, the socket file owner-only (0600) from the moment it
// exists there, without touching the process umask (other threads may run):
// bound inside a fresh owner-only directory beside the path, then renamed
// onto it, which also replaces a file of this user that took its place (a
// file of another user in a sticky directory is not ours to replace: the
// rename fails). The same calls on macOS.
Result<LocalListener> listen_owner_only(const std::string& path);

// The next pending connection of `listener`, close-on-exec and non-blocking;
// an invalid descriptor with errno set when there is none or accept fails.
// Linux accept4; macOS accept, then fcntl for both flags.
UniqueFd accept_connection(int listener);

// The effective user of the process at the other end of a connected local
// socket, as the kernel recorded it at connect time; nothing when it cannot
// be had. Linux SO_PEERCRED; macOS getpeereid.
std::optional<uid_t> peer_user(int fd);

// Two connected local stream sockets used one way, as a pipe whose buffers
// are asked to hold `buffer_size` bytes (the sender's send buffer, the
// receiver's receive buffer): `write` sends, `read` receives; both
// close-on-exec. macOS: socketpair, then fcntl for close-on-exec.
Result<Pipe> local_stream_pair(int buffer_size);

}  // namespace korvane::system
