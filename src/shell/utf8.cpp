/*
 * Checks UTF-8 in one forward pass without decoding code points: the lead byte fixes the length of
 * the sequence and the range of its second byte. Empty input is valid.
 */
#include "shell/utf8.hpp"

#include <cstddef>

namespace korvane::shell {

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The permitted range of the second byte narrows for E0, ED, F0 and
        // F4, which is what excludes overlongs, surrogates and > U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms; like stray
        // continuation bytes and F5 to FF, they reach the final else.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Must precede the reads below: E2 82 at the end of the input leaves 2 bytes where 3 are
        // needed.
        if (n - i < length) return false;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        if (b1 < low || b1 > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

} // namespace korvane::shell
