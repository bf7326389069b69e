/*
 * Turns arbitrary bytes into one line of printable ASCII, working on single bytes without decoding
 * UTF-8.
 */
#include "text/log_line.hpp"

namespace korvane::text {

std::string line_for_log(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            // The high half comes first: a newline, 0x0A, gives \x0a.
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

}  // namespace korvane::text
