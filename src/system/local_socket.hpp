#pragma once

// Local (Unix-domain) stream sockets: accepting a connection and asking who
// is at the other end.

#include "system/unique_fd.hpp"

#include <optional>

#include <sys/types.h>

namespace korvane::system {

// The next pending connection of `listener`, close-on-exec and non-blocking;
// an invalid descriptor with errno set when there is none or accept fails.
// Linux accept4; macOS accept, then fcntl for both flags.
UniqueFd accept_connection(int listener);

// The effective user of the process at the other end of a connected local
// socket, as the kernel recorded it at connect time; nothing when it cannot
// be had. Linux SO_PEERCRED; macOS getpeereid.
std::optional<uid_t> peer_user(int fd);

}  // namespace korvane::system
