#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace korvane::text {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at `at`, or, negated, the
// length of its maximal ill-formed subpart (at least one byte).
int sequence_length(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    int needed = 0;
    // The permitted range of the second byte narrows for E0, ED, F0 and F4,
    // which is what excludes overlongs, surrogates and code points above
    // U+10FFFF.
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return -1;
    }
    int seen = 0;
    for (std::size_t i = at + 1; seen < needed; ++i, ++seen) {
        if (i >= bytes.size()) return -(seen + 1);
        const std::uint8_t b = byte(i);
        if (b < lower || b > upper) return -(seen + 1);
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const int n = sequence_length(bytes, at);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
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

}  // namespace korvane::text
