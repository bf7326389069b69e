/*
 * Repairs outside text to valid UTF-8, then scans it byte by byte and replaces what could break or
 * disturb a single line with visible escapes. Decoding comes first, so the scan may rely on
 * complete sequences.
 */
#include "text/display_line.hpp"

#include "text/utf8.hpp"

#include <cstdio>

namespace korvane::text {

std::string line_for_display(std::string_view outside)
{
    const std::string text = decode_utf8_lossy(outside);
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080..U+009F (the decoded text is well-formed, so a continuation byte follows)
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            out += escape;
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 is U+2028 and E2 80 A9 is U+2029.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace korvane::text
