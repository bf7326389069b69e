#include "links/handoff.hpp"

#include <cstdint>

namespace korvane::links {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view separator{"\0\0", 2};

// Length of the well-formed UTF-8 sequence starting at `at`, or the length of
// its maximal ill-formed subpart negated (at least 1 byte is consumed).
int sequence_length(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    int needed = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;   // nothing above U+10FFFF
    } else {
        return -1;
    }
    int seen = 0;
    for (std::size_t i = at + 1; seen < needed; ++i, ++seen) {
        if (i >= bytes.size())
            return -(seen + 1);
        const std::uint8_t b = byte(i);
        if (b < lower || b > upper)
            return -(seen + 1);
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

} // namespace

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int n = sequence_length(bytes, at);
        if (n > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(n)));
            at += static_cast<std::size_t>(n);
        } else {
            out.append(replacement_character);
            at += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int n = sequence_length(bytes, at);
        if (n < 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string encode_handoff(std::string_view working_directory, std::span<const std::string> arguments)
{
    std::string message = to_utf8_lossy(working_directory);
    message.append(separator);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message.append(to_utf8_lossy(arguments[i]));
    }
    return message;
}

std::optional<Handoff> decode_handoff(std::string_view message)
{
    if (!is_valid_utf8(message))
        return std::nullopt;
    Handoff handoff;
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
        if (nul == std::string_view::npos)
            break;
        rest.remove_prefix(nul + 1);
    }
    return handoff;
}

} // namespace korvane::links
