#pragma once

// Reading web-platform-tests JSON data (shared by the WPT runner and the URL
// benchmark).

#include <string>

namespace korvane::wpt {

// The data is written for JavaScript strings, where a lone surrogate is
// allowed; the URL API converts such strings to scalar values (a lone
// surrogate becomes U+FFFD). nlohmann-json refuses lone surrogates, so the
// same conversion is made on the JSON text first.
inline std::string replace_lone_surrogates(const std::string& text)
{
    auto hex4 = [&](std::size_t at, unsigned& value) {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
        value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = text[i];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
            else
                return false;
            value = value * 16 + digit;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        unsigned unit = 0;
        if (!hex4(i, unit)) {  // some other escape: copy it whole
            out.push_back(c);
            if (i + 1 < text.size()) out.push_back(text[++i]);
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (hex4(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out.append(text, i, 6);
        i += 5;
    }
    return out;
}

}  // namespace korvane::wpt
