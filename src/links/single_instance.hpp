#pragma once

// The single-instance guard: the first copy listens on a Unix stream socket
// whose path is derived from the application identifier; a later copy
// connects, sends its working directory and command line, and exits with
// status 0. Linux mechanism; the socket lives in a shared directory (/tmp), so
// both sides check that the peer is the same user, and the lock file is used
// only when it is a plain file of ours with no other name (link count 1).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::links {

inline constexpr std::string_view instance_directory = "/tmp";
inline constexpr std::string_view socket_suffix = "_si.sock";
inline constexpr std::string_view lock_suffix = "_si.lock";
// The largest handoff a real second copy can send: its arguments are bounded
// by what execve accepts, sysconf(_SC_ARG_MAX) (a quarter of this process's
// stack limit), but at least the 6 MiB Linux allows whatever the limit says,
// so that a copy started with a larger stack limit is covered too (and at
// most 64 MiB for an unlimited stack on kernels without that ceiling); its
// working directory by PATH_MAX; each byte that is not valid UTF-8 becomes
// the three bytes of U+FFFD; plus the separator. Bigger handoffs are dropped.
// A second copy whose message would be bigger (a working directory deeper
// than PATH_MAX) sends an empty directory, as for a directory it cannot
// determine; one still too big is never sent and the copy runs unguarded,
// like any copy that cannot hand off.
std::size_t max_handoff_bytes();
// Slower handoffs are dropped; connections are read side by side, so a slow
// one never holds up another.
inline constexpr std::chrono::milliseconds handoff_read_limit{5000};
// Connections read at once; more wait in the listen backlog.
inline constexpr std::size_t max_pending_handoffs = 32;
// How often the first copy checks that its socket file is still in place
// when the system cannot tell it about changes to the directory.
inline constexpr std::chrono::milliseconds socket_check_interval{1000};
inline constexpr std::size_t handoff_write_buffer = 8192;
// How long a copy that finds the lock held but no listener yet (a first copy
// still starting) keeps trying to connect before it runs unguarded.
inline constexpr std::chrono::milliseconds first_copy_start_wait{2000};
inline constexpr std::chrono::milliseconds first_copy_poll_interval{5};

// The identifier with every '-' and '.' replaced by '_'.
std::string instance_name(std::string_view identifier);
// directory + "/" + name + "_si.sock" (and "_si.lock" for the lock file).
std::string instance_socket_path(std::string_view directory, std::string_view identifier);
std::string instance_lock_path(std::string_view directory, std::string_view identifier);

// The current directory as the system reports it; empty when it cannot.
std::string current_working_directory();

// Where the guard lives: production uses instance_directory; tests pass a
// directory of their own.
struct InstancePlace {
    std::string identifier;
    std::string directory = std::string(instance_directory);
};

enum class InstanceRole {
    first,      // holds the lock and, normally, listens
    second,     // handed its command line to the first copy; exit 0 now
    unguarded,  // an unexpected condition: run as an ordinary instance
};

// Called on the listener's thread, once per handoff, in arrival order.
using HandoffReceiver = std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

class InstanceGuard {
public:
    // Decides this copy's role. A second copy has handed off when this
    // returns. Never reports anything: every failure leads to a role.
    static InstanceGuard check(const InstancePlace& place, std::span<const std::string> arguments,
                               std::string_view working_directory);

    // Only the handoff attempt, for a launcher that wants to stay small: true
    // when the message went to a running first copy of the same user.
    static bool try_hand_off(const InstancePlace& place, std::span<const std::string> arguments,
                             std::string_view working_directory);

    InstanceRole role() const { return m_role; }
    // First copy with a bound socket.
    bool is_listening() const;

    // First copy: serve connections on a detached thread. Connections are
    // read side by side, each within handoff_read_limit; the receiver runs
    // for one complete handoff at a time, in the order they complete. When
    // the socket file is removed or replaced (a /tmp cleaner, a user's rm),
    // a fresh one is bound, still under the lock, so that later copies hand
    // off again; a removed lock file is taken afresh first, and when a copy
    // started meanwhile holds it, the path is left to that copy. Has no
    // effect in any other role or when called twice.
    void listen(HandoffReceiver receiver);

    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    // Deletes the socket file this copy bound (when it is still that file),
    // stops accepting and releases the lock.
    ~InstanceGuard();

    struct State;

private:
    explicit InstanceGuard(InstanceRole role);
    InstanceRole m_role;
    std::shared_ptr<State> m_state;
};

}  // namespace korvane::links
