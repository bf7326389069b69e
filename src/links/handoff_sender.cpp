#include "links/handoff.hpp"
#include "links/handoff_sender.hpp"
#include "links/single_instance.hpp"
#include "system/local_socket.hpp"
#include "system/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::links {

namespace detail {

using system::UniqueFd;

namespace {

Attempt judge(int error)
{
    return (error == ENOENT || error == ECONNREFUSED) ? Attempt::no_listener : Attempt::unguarded;
}

}  // namespace

bool peer_is_same_user(int fd)
{
    const auto user = system::peer_user(fd);
    return user && *user == ::geteuid();
}

namespace {

bool send_all(int fd, std::string_view bytes)
{
    // Written in pieces of the write buffer's size, as a buffered writer would.
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), handoff_write_buffer);
        const ssize_t sent = ::send(fd, bytes.data(), piece, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

Attempt attempt_hand_off(const std::string& path, std::string_view message)
{
    // Another user's file at our path is never ours to talk to or remove.
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) return judge(errno);
    if (file.st_uid != ::geteuid()) return Attempt::unguarded;

    // A first copy that stopped accepting must not hang this one forever.
    const auto fd = system::connect_local(path, std::chrono::seconds(5));
    // A path too long for a socket address (ENAMETOOLONG) is judged unguarded.
    if (!fd) return judge(fd.error());
    if (!peer_is_same_user(fd->get())) return Attempt::unguarded;
    if (!send_all(fd->get(), message)) return judge(errno);
    return Attempt::handed_off;
}

std::optional<std::string> handoff_message(std::span<const std::string> arguments, std::string_view working_directory)
{
    std::string message = encode_handoff(working_directory, arguments);
    if (message.size() <= max_handoff_bytes()) return message;
    message = encode_handoff({}, arguments);
    if (message.size() <= max_handoff_bytes()) return message;
    return std::nullopt;
}

}  // namespace detail

std::size_t max_handoff_bytes()
{
    // Linux's ceiling on execve's strings: 3/4 of the 8 MiB default stack
    // limit, whatever a process's own limit is.
    constexpr std::size_t kernel_ceiling = 6 * 1024 * 1024;
    // Kernels without that ceiling take a quarter of the stack limit; an
    // unlimited stack is held to a bound that still keeps memory in check.
    constexpr std::size_t most = 64 * 1024 * 1024;
    const long reported = ::sysconf(_SC_ARG_MAX);
    std::size_t arguments = reported > 0 ? static_cast<std::size_t>(reported) : kernel_ceiling;
    arguments = std::min(std::max(arguments, kernel_ceiling), most);
    constexpr std::size_t worst_utf8_growth = 3;  // one invalid byte becomes U+FFFD
    constexpr std::size_t separator = 2;
    return worst_utf8_growth * (arguments + PATH_MAX) + separator;
}

std::string instance_name(std::string_view identifier)
{
    std::string name(identifier);
    for (char& c : name) {
        if (c == '-' || c == '.') c = '_';
    }
    return name;
}

std::string instance_socket_path(std::string_view directory, std::string_view identifier)
{
    return std::string(directory) + "/" + instance_name(identifier) + std::string(socket_suffix);
}

std::string instance_lock_path(std::string_view directory, std::string_view identifier)
{
    return std::string(directory) + "/" + instance_name(identifier) + std::string(lock_suffix);
}

std::string current_working_directory()
{
    std::string buffer(PATH_MAX, '\0');
    for (int tries = 0; tries < 8; ++tries) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

bool InstanceGuard::try_hand_off(const InstancePlace& place, std::span<const std::string> arguments,
                                 std::string_view working_directory)
{
    const auto message = detail::handoff_message(arguments, working_directory);
    if (!message) return false;
    return detail::attempt_hand_off(instance_socket_path(place.directory, place.identifier), *message) ==
           detail::Attempt::handed_off;
}

}  // namespace korvane::links
