#include "links/single_instance.hpp"

#include "links/handoff.hpp"
#include "links/handoff_sender.hpp"
#include "system/file_lock.hpp"
#include "system/files.hpp"
#include "system/local_socket.hpp"
#include "system/path_watch.hpp"
#include "system/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::links {

namespace {

using Clock = std::chrono::steady_clock;

using detail::Attempt;
using detail::attempt_hand_off;
using detail::handoff_message;
using detail::peer_is_same_user;
using system::UniqueFd;

enum class LockResult { taken, busy, failed };

LockResult take_lock(const std::string& path, system::LockedFile& lock)
{
    auto locked = system::LockedFile::lock_file(path);
    if (!locked) return system::lock_is_busy(locked.error()) ? LockResult::busy : LockResult::failed;
    lock = std::move(*locked);
    return LockResult::taken;
}

}  // namespace

struct InstanceGuard::State {
    // Guards everything below that both the serving thread and the owner's
    // thread touch: the lock, the listener and the socket file's identity.
    std::mutex mutex;
    system::LockedFile lock;
    UniqueFd listener;
    std::string directory;
    std::string socket_name;
    std::string socket_path;
    std::string lock_path;
    system::FileIdentity socket_file;
    std::atomic<bool> stopping = false;
    bool serving = false;
    // Written once by the destructor to wake the serving thread.
    std::optional<system::Pipe> wake;
};

namespace {

// The lock file at the lock path is still the one this copy holds, or, when
// it was removed (a /tmp cleaner takes the never-written lock file first), a
// fresh one is taken. False when a copy started since holds the lock there:
// the name is that copy's now.
bool hold_lock_in_place(InstanceGuard::State& state)
{
    if (state.lock.still_at_its_path()) return true;
    system::LockedFile fresh;
    if (take_lock(state.lock_path, fresh) != LockResult::taken) return false;
    state.lock = std::move(fresh);
    return true;
}

// Serving thread, under the state's mutex: the socket file is still the one
// we bound, or a fresh one is bound in its place while this copy holds the
// lock at the lock path. A file of another user there is left alone (it
// cannot be ours to replace in a sticky directory).
void keep_socket_in_place(InstanceGuard::State& state, std::vector<UniqueFd>& retired)
{
    if (state.stopping || !state.lock || !state.listener) return;
    if (system::still_names(state.socket_path, state.socket_file)) return;
    if (const auto owner = system::owner_at(state.socket_path); owner && *owner != ::geteuid()) return;
    if (!hold_lock_in_place(state)) return;
    auto fresh = system::listen_owner_only(state.socket_path);
    if (!fresh) return;
    // Connections already queued on the old socket are still served.
    retired.push_back(std::exchange(state.listener, std::move(fresh->fd)));
    state.socket_file = fresh->file;
}

// One connection being read.
struct Pending {
    UniqueFd fd;
    std::string message;
    Clock::time_point deadline;
};

enum class ReadState { open, complete, dropped };

ReadState read_some(Pending& pending, std::size_t limit)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(pending.fd.get(), buffer, sizeof(buffer));
        if (got == 0) return ReadState::complete;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN ? ReadState::open : ReadState::dropped;
        }
        if (pending.message.size() + static_cast<std::size_t>(got) > limit) return ReadState::dropped;
        pending.message.append(buffer, static_cast<std::size_t>(got));
    }
}

void accept_pending(int listener, std::vector<Pending>& pending)
{
    while (pending.size() < max_pending_handoffs) {
        UniqueFd connection = system::accept_connection(listener);
        if (!connection) {
            // Out of descriptors or a transient error: the next poll (or the
            // next check) tries again, without spinning.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!peer_is_same_user(connection.get())) continue;
        pending.push_back({std::move(connection), {}, Clock::now() + handoff_read_limit});
    }
}

void serve(const std::shared_ptr<InstanceGuard::State>& shared, std::optional<system::PathWatch> watch,
           const HandoffReceiver& receiver)
{
    InstanceGuard::State& state = *shared;
    const std::size_t limit = max_handoff_bytes();
    const auto check_interval = watch ? std::chrono::milliseconds(30000) : socket_check_interval;
    // Checked at once: the file may have gone before the watch existed.
    auto next_check = Clock::now();
    std::vector<Pending> pending;
    std::vector<UniqueFd> retired;
    std::vector<pollfd> waits;

    for (;;) {
        int listener = -1;
        {
            std::lock_guard hold(state.mutex);
            if (state.stopping) return;
            listener = state.listener.get();
        }
        // Old sockets of a replaced file: whatever was queued is taken, then
        // they are closed.
        for (auto& old : retired) accept_pending(old.get(), pending);
        retired.clear();

        auto wake_at = next_check;
        for (const auto& p : pending) wake_at = std::min(wake_at, p.deadline);
        waits.clear();
        waits.push_back({state.wake->read.get(), POLLIN, 0});
        waits.push_back({pending.size() < max_pending_handoffs ? listener : -1, POLLIN, 0});
        waits.push_back({watch ? watch->fd() : -1, POLLIN, 0});
        for (const auto& p : pending) waits.push_back({p.fd.get(), POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - Clock::now());
        const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (state.stopping) return;

        bool check = Clock::now() >= next_check;
        if (watch && (waits[2].revents & POLLIN) != 0 && watch->consume()) check = true;
        if (check) {
            std::lock_guard hold(state.mutex);
            keep_socket_in_place(state, retired);
            next_check = Clock::now() + check_interval;
        }

        // Reads before accepting, while the pending list still matches the
        // poll set (its entries start at index 3).
        std::vector<std::string> complete;
        const auto now = Clock::now();
        std::vector<Pending> still_open;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            ReadState read = ReadState::open;
            if ((waits[i + 3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read = read_some(pending[i], limit);
            if (read == ReadState::complete) complete.push_back(std::move(pending[i].message));
            if (read == ReadState::open && now < pending[i].deadline) still_open.push_back(std::move(pending[i]));
        }
        pending = std::move(still_open);
        if ((waits[1].revents & POLLIN) != 0) accept_pending(listener, pending);

        for (auto& message : complete) {
            auto handoff = decode_handoff(message);
            if (!handoff) continue;
            receiver(std::move(handoff->arguments), std::move(handoff->working_directory));
        }
    }
}

}  // namespace

InstanceGuard::InstanceGuard(InstanceRole role) : m_role(role), m_state(std::make_shared<State>())
{}

InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;

InstanceGuard::~InstanceGuard()
{
    if (!m_state) return;
    State& state = *m_state;
    std::lock_guard hold(state.mutex);
    if (state.listener.valid()) {
        // Remove the socket only while it is still the one this copy bound;
        // the lock, still held, keeps other copies from binding meanwhile.
        if (system::still_names(state.socket_path, state.socket_file)) ::unlink(state.socket_path.c_str());
        state.stopping = true;
        ::shutdown(state.listener.get(), SHUT_RDWR);
        if (state.wake) {
            const char byte = 0;
            [[maybe_unused]] auto ignored = ::write(state.wake->write.get(), &byte, 1);
        }
    }
    // A serving thread keeps the state (and its descriptors) alive until it
    // sees the wake-up; the lock is released here all the same.
    state.lock = {};
}

bool InstanceGuard::is_listening() const
{
    return m_state && m_state->listener.valid();
}

InstanceGuard InstanceGuard::check(const InstancePlace& place, std::span<const std::string> arguments,
                                   std::string_view working_directory)
{
    const std::string socket_path = instance_socket_path(place.directory, place.identifier);
    const std::string lock_path = instance_lock_path(place.directory, place.identifier);
    const auto message = handoff_message(arguments, working_directory);
    if (!message) return InstanceGuard(InstanceRole::unguarded);
    const auto give_up_at = Clock::now() + first_copy_start_wait;

    system::LockedFile lock;
    for (;;) {
        const Attempt attempt = attempt_hand_off(socket_path, *message);
        if (attempt == Attempt::handed_off) return InstanceGuard(InstanceRole::second);
        if (attempt == Attempt::unguarded) return InstanceGuard(InstanceRole::unguarded);

        const LockResult locked = take_lock(lock_path, lock);
        if (locked == LockResult::taken) break;
        // The lock is held: a first copy lives and is about to listen (or has
        // a full backlog, or is binding a fresh socket after its file went
        // away). Its socket is not ours to delete; ask again shortly.
        if (locked == LockResult::failed || Clock::now() >= give_up_at) return InstanceGuard(InstanceRole::unguarded);
        std::this_thread::sleep_for(first_copy_poll_interval);
    }

    InstanceGuard guard(InstanceRole::first);
    State& state = *guard.m_state;
    state.lock = std::move(lock);
    state.directory = place.directory;
    state.socket_name = instance_name(place.identifier) + std::string(socket_suffix);
    state.socket_path = socket_path;
    state.lock_path = lock_path;

    // A stale socket of ours is replaced; another user's file never is.
    if (const auto owner = system::owner_at(socket_path)) {
        if (*owner != ::geteuid()) return InstanceGuard(InstanceRole::unguarded);
        ::unlink(socket_path.c_str());
    }

    // Binding or listening failing leaves a first copy without a listener;
    // it lets go of the lock so that later copies try for themselves.
    auto listener = system::listen_owner_only(socket_path);
    if (!listener) {
        state.lock = {};
        return guard;
    }
    state.socket_file = listener->file;
    state.listener = std::move(listener->fd);
    return guard;
}

void InstanceGuard::listen(HandoffReceiver receiver)
{
    if (m_role != InstanceRole::first || !m_state || !m_state->listener.valid() || m_state->serving) return;
    auto wake = system::make_pipe();
    if (!wake) return;
    m_state->wake = std::move(*wake);
    m_state->serving = true;
    // Watched from here on; without a watch the file is looked at every
    // socket_check_interval instead.
    std::optional<system::PathWatch> watch;
    if (auto created = system::PathWatch::create(m_state->directory, m_state->socket_name)) watch = std::move(*created);
    std::thread([state = m_state, watch = std::move(watch), receiver = std::move(receiver)]() mutable {
        serve(state, std::move(watch), receiver);
    }).detach();
}

}  // namespace korvane::links
