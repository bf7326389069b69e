#include "links/single_instance.hpp"

#include "links/handoff.hpp"
#include "system/local_socket.hpp"
#include "system/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::links {

namespace {

using Clock = std::chrono::steady_clock;

using system::UniqueFd;

// What a connect-and-send attempt tells about the running copies.
enum class Attempt {
    handed_off,   // a first copy of ours took the message
    no_listener,  // nothing listens there (not found, or refused)
    unguarded,    // anything else: foreign owner, unexpected error
};

Attempt judge(int error)
{
    return (error == ENOENT || error == ECONNREFUSED) ? Attempt::no_listener : Attempt::unguarded;
}

std::optional<sockaddr_un> socket_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool peer_is_same_user(int fd)
{
    const auto user = system::peer_user(fd);
    return user && *user == ::geteuid();
}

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

Attempt attempt_hand_off(const std::string& path, std::string_view message)
{
    // Another user's file at our path is never ours to talk to or remove.
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) return judge(errno);
    if (file.st_uid != ::geteuid()) return Attempt::unguarded;

    const auto address = socket_address(path);
    if (!address) return Attempt::unguarded;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return judge(errno);
    // A first copy that stopped accepting must not hang this one forever.
    const timeval send_limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return judge(errno);
    if (!peer_is_same_user(fd.get())) return Attempt::unguarded;
    if (!send_all(fd.get(), message)) return judge(errno);
    return Attempt::handed_off;
}

enum class LockResult { taken, busy, failed };

LockResult take_lock(const std::string& path, UniqueFd& lock)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid()) return LockResult::failed;
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid())
        return LockResult::failed;
    if ((file.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return LockResult::failed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
    lock = std::move(fd);
    return LockResult::taken;
}

// Bounded read of one handoff: nothing when it is too big, too slow or fails.
std::optional<std::string> read_handoff(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
    const auto deadline = Clock::now() + handoff_read_limit;
    std::string message;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got == 0) return message;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (message.size() + static_cast<std::size_t>(got) > max_handoff_bytes) return std::nullopt;
        message.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

struct InstanceGuard::State {
    UniqueFd lock;
    UniqueFd listener;
    std::string socket_path;
    dev_t socket_device = 0;
    ino_t socket_inode = 0;
    std::atomic<bool> stopping = false;
    bool serving = false;
};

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

InstanceGuard::InstanceGuard(InstanceRole role) : m_role(role), m_state(std::make_shared<State>())
{}

InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;

InstanceGuard::~InstanceGuard()
{
    if (!m_state) return;
    State& state = *m_state;
    if (state.listener.valid()) {
        // Remove the socket only while it is still the one this copy bound;
        // the lock, still held, keeps other copies from binding meanwhile.
        struct stat file {};
        if (::lstat(state.socket_path.c_str(), &file) == 0 && file.st_dev == state.socket_device &&
            file.st_ino == state.socket_inode)
            ::unlink(state.socket_path.c_str());
        state.stopping = true;
        ::shutdown(state.listener.get(), SHUT_RDWR);
    }
    // A serving thread keeps the state (and its descriptor) alive; the lock is
    // released here all the same.
    state.lock.reset();
}

bool InstanceGuard::is_listening() const
{
    return m_state && m_state->listener.valid();
}

bool InstanceGuard::try_hand_off(const InstancePlace& place, std::span<const std::string> arguments,
                                 std::string_view working_directory)
{
    const std::string message = encode_handoff(working_directory, arguments);
    return attempt_hand_off(instance_socket_path(place.directory, place.identifier), message) == Attempt::handed_off;
}

InstanceGuard InstanceGuard::check(const InstancePlace& place, std::span<const std::string> arguments,
                                   std::string_view working_directory)
{
    const std::string socket_path = instance_socket_path(place.directory, place.identifier);
    const std::string lock_path = instance_lock_path(place.directory, place.identifier);
    const std::string message = encode_handoff(working_directory, arguments);
    const auto give_up_at = Clock::now() + first_copy_start_wait;

    UniqueFd lock;
    for (;;) {
        const Attempt attempt = attempt_hand_off(socket_path, message);
        if (attempt == Attempt::handed_off) return InstanceGuard(InstanceRole::second);
        if (attempt == Attempt::unguarded) return InstanceGuard(InstanceRole::unguarded);

        const LockResult locked = take_lock(lock_path, lock);
        if (locked == LockResult::taken) break;
        // The lock is held: a first copy lives and is about to listen (or has
        // a full backlog). Its socket is not ours to delete; ask again shortly.
        if (locked == LockResult::failed || Clock::now() >= give_up_at) return InstanceGuard(InstanceRole::unguarded);
        std::this_thread::sleep_for(first_copy_poll_interval);
    }

    InstanceGuard guard(InstanceRole::first);
    State& state = *guard.m_state;
    state.lock = std::move(lock);
    state.socket_path = socket_path;

    // A stale socket of ours is replaced; another user's file never is.
    struct stat file {};
    if (::lstat(socket_path.c_str(), &file) == 0) {
        if (file.st_uid != ::geteuid()) return InstanceGuard(InstanceRole::unguarded);
        ::unlink(socket_path.c_str());
    }

    // Binding or listening failing leaves a first copy without a listener;
    // it lets go of the lock so that later copies try for themselves.
    const auto without_listener = [&guard]() -> InstanceGuard {
        guard.m_state->lock.reset();
        return std::move(guard);
    };
    const auto address = socket_address(socket_path);
    if (!address) return without_listener();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return without_listener();
    // Owner-only from the moment the file exists.
    const mode_t previous_mask = ::umask(S_IRWXG | S_IRWXO);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    ::umask(previous_mask);
    if (bound != 0 || ::listen(listener.get(), SOMAXCONN) != 0 || ::lstat(socket_path.c_str(), &file) != 0)
        return without_listener();
    state.socket_device = file.st_dev;
    state.socket_inode = file.st_ino;
    state.listener = std::move(listener);
    return guard;
}

void InstanceGuard::listen(HandoffReceiver receiver)
{
    if (m_role != InstanceRole::first || !m_state || !m_state->listener.valid() || m_state->serving) return;
    m_state->serving = true;
    std::thread([state = m_state, receiver = std::move(receiver)] {
        for (;;) {
            UniqueFd connection = system::accept_connection(state->listener.get());
            if (state->stopping) return;
            if (!connection.valid()) {
                if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
                // Out of descriptors or a transient error: try again soon,
                // without spinning.
                if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!peer_is_same_user(connection.get())) continue;
            const auto message = read_handoff(connection.get());
            if (!message) continue;
            auto handoff = decode_handoff(*message);
            if (!handoff) continue;
            receiver(std::move(handoff->arguments), std::move(handoff->working_directory));
        }
    }).detach();
}

}  // namespace korvane::links
