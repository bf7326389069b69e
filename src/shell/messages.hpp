#pragma once

// Texts of the application shell that users and pages see, in one place so
// tests can compare them exactly.

#include <string_view>

namespace korvane::shell::messages {

// ---- system opener -----------------------------------------------------------
// The one line written when the opener cannot be started: {0} the address,
// {1} the error's description.
inline constexpr std::string_view open_failure = "korvane: could not open {} in a browser ({})\n";

// ---- page bridge ---------------------------------------------------------------
// The answers to refused page requests; each {} is the command, facility or
// channel, made one line.
inline constexpr std::string_view invalid_request = "invalid bridge request";
inline constexpr std::string_view not_allowed = "Command {} not allowed by ACL";
inline constexpr std::string_view facility_not_found = "plugin {} not found";
inline constexpr std::string_view command_not_found = "Command {} not found";
inline constexpr std::string_view nothing_queued = "nothing queued on channel {}";

}  // namespace korvane::shell::messages
