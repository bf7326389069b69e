#pragma once

// The handoff message a second copy sends to the first one: its working
// directory, two NUL bytes, then its arguments (program path included) joined
// by single NUL bytes. No header, no length; the end of the stream ends it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::links {

struct Handoff {
    std::string working_directory;
    std::vector<std::string> arguments;

    friend bool operator==(const Handoff&, const Handoff&) = default;
};

// The message bytes; each text is made valid UTF-8 first.
std::string encode_handoff(std::string_view working_directory, std::span<const std::string> arguments);

// Nothing when the message as a whole is not valid UTF-8. Without a double NUL
// the directory is empty and the argument list holds one empty string.
std::optional<Handoff> decode_handoff(std::string_view message);

}  // namespace korvane::links
