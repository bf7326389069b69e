// URL Standard §5 "application/x-www-form-urlencoded".

#include "url/detail.hpp"
#include "url/url.hpp"

#include <algorithm>

namespace korvane::url {

namespace {
// '+' is a space, then percent-decode, then UTF-8 decode without BOM.
std::string decode_form_component(std::string_view bytes)
{
    std::string with_spaces(bytes);
    // This has to come before percent-decoding: an escaped plus, "%2B", must come out as '+' and
    // not as a space.
    std::replace(with_spaces.begin(), with_spaces.end(), '+', ' ');
    std::string decoded = percent_decode(with_spaces);
    if (detail::is_valid_utf8(decoded)) return decoded;
    return detail::utf8_decode_without_bom(decoded);
}
}  // namespace

// §5.1 "application/x-www-form-urlencoded parser".
NameValueList parse_urlencoded(std::string_view input)
{
    NameValueList output;
    std::size_t start = 0;
    // With <=, input ending in '&' gets one last, empty pass, which is skipped below. Empty input
    // takes the same path and gives an empty list.
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view bytes = input.substr(start, end - start);
        start = end + 1;
        if (bytes.empty()) continue;
        const auto equals = bytes.find('=');
        // Without '=', equals is npos and substr takes the whole piece as the name, with an empty
        // value. Only the first '=' splits: "a=b=c" gives "a" and "b=c".
        const std::string_view name = bytes.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : bytes.substr(equals + 1);
        output.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    return output;
}

// §5.2 "application/x-www-form-urlencoded serializer" (UTF-8).
std::string serialize_urlencoded(const NameValueList& pairs)
{
    std::string output;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        // The separator goes before each pair but the first, so the output has no trailing '&'.
        if (!first) output += '&';
        first = false;
        output += utf8_percent_encode(name, EncodeSet::urlencoded, true);
        output += '=';
        output += utf8_percent_encode(value, EncodeSet::urlencoded, true);
    }
    return output;
}

}  // namespace korvane::url
