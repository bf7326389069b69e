/*
 * Turns a command line into one flat message and back. The two directions are not exact inverses,
 * since encoding replaces invalid UTF-8 and an empty argument list comes back as one empty string.
 */
#include "links/handoff.hpp"

#include "text/utf8.hpp"

#include <cstdint>

namespace korvane::links {

namespace {

constexpr std::string_view separator{"\0\0", 2};

}  // namespace

std::string encode_handoff(std::string_view working_directory, std::span<const std::string> arguments)
{
    std::string message = text::decode_utf8_lossy(working_directory);
    message.append(separator);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message.append(text::decode_utf8_lossy(arguments[i]));
    }
    return message;
}

std::optional<Handoff> decode_handoff(std::string_view message)
{
    if (!text::is_valid_utf8(message)) return std::nullopt;
    Handoff handoff;
    // Only the first double NUL splits, so empty arguments survive: "/d", NUL, NUL, "a", NUL, NUL,
    // "b" gives "/d" and then "a", "", "b".
    const std::size_t split = message.find(separator);
    if (split == std::string_view::npos) {
        handoff.arguments.emplace_back();
        return handoff;
    }
    handoff.working_directory = std::string(message.substr(0, split));
    std::string_view rest = message.substr(split + separator.size());
    for (;;) {
        const std::size_t nul = rest.find('\0');
        handoff.arguments.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return handoff;
}

}  // namespace korvane::links
