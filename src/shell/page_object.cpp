/*
 * Produces the script that defines the page object, with the version text embedded as a quoted
 * JavaScript literal so that no character in it can end the string early.
 */
#include "shell/page_object.hpp"

#include <fmt/format.h>

namespace korvane::shell {

std::string quote_js_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; a byte such as 0xE2 would then be negative and pass the test
        // for control characters below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two continuation bytes already covered by the escape.
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string page_object_script(std::string_view version)
{
    return "window.korvaneDesktop = Object.freeze({ version: " + quote_js_string(version) + ", signInLinks: true });";
}

}  // namespace korvane::shell
