#pragma once

// The second copy's side of the single-instance guard, shared with the first
// copy's check; kept apart from the listener so that the launcher links only
// this.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::links::detail {

// What a connect-and-send attempt tells about the running copies.
enum class Attempt {
    handed_off,   // a first copy of ours took the message
    no_listener,  // nothing listens there (not found, or refused)
    unguarded,    // anything else: foreign owner, unexpected error
};

// Connects to the socket at `path`, checks that a process of this user
// listens there, and sends `message`.
Attempt attempt_hand_off(const std::string& path, std::string_view message);

// The message a copy sends, within the limit the first copy reads (see
// max_handoff_bytes); nothing when it cannot be.
std::optional<std::string> handoff_message(std::span<const std::string> arguments, std::string_view working_directory);

bool peer_is_same_user(int fd);

}  // namespace korvane::links::detail
