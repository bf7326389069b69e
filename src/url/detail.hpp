#pragma once

// Helpers shared by the parts of the URL library: code point classes of the
// URL Standard over bytes of UTF-8, and the percent-encode sets as a table.
// Every non-ASCII byte belongs to every percent-encode set, so percent-encoding
// the bytes of a UTF-8 string one at a time is "UTF-8 percent-encode" of its
// code points.

#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::url::detail {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
constexpr int hex_value(char c)
{
    return is_ascii_digit(c) ? c - '0' : ((c | 0x20) - 'a' + 10);
}

// One bit per EncodeSet, indexed by byte.
inline constexpr std::array<std::uint8_t, 256> encode_set_table = [] {
    std::array<std::uint8_t, 256> table{};
    auto add = [&](EncodeSet set, unsigned char c) { table[c] |= static_cast<std::uint8_t>(1u << static_cast<int>(set)); };
    auto add_all = [&](EncodeSet set, std::string_view chars) {
        for (char c : chars) add(set, static_cast<unsigned char>(c));
    };
    constexpr EncodeSet all[] = {EncodeSet::c0_control, EncodeSet::fragment, EncodeSet::query, EncodeSet::special_query,
                                 EncodeSet::path, EncodeSet::userinfo, EncodeSet::component, EncodeSet::urlencoded};
    // Fragment and query build on the C0 control set, special-query and path
    // on query, userinfo on path, component on userinfo, urlencoded on component.
    for (EncodeSet set : all) {
        for (int c = 0; c < 0x20; ++c) add(set, static_cast<unsigned char>(c));
        for (int c = 0x7F; c < 0x100; ++c) add(set, static_cast<unsigned char>(c));
    }
    add_all(EncodeSet::fragment, " \"<>`");
    for (EncodeSet set : {EncodeSet::query, EncodeSet::special_query, EncodeSet::path, EncodeSet::userinfo,
                          EncodeSet::component, EncodeSet::urlencoded})
        add_all(set, " \"#<>");
    add_all(EncodeSet::special_query, "'");
    for (EncodeSet set : {EncodeSet::path, EncodeSet::userinfo, EncodeSet::component, EncodeSet::urlencoded})
        add_all(set, "?^`{}");
    for (EncodeSet set : {EncodeSet::userinfo, EncodeSet::component, EncodeSet::urlencoded})
        add_all(set, "/:;=@[\\]|");
    for (EncodeSet set : {EncodeSet::component, EncodeSet::urlencoded})
        add_all(set, "$%&+,");
    add_all(EncodeSet::urlencoded, "!'()~");
    return table;
}();

constexpr bool in_encode_set(char c, EncodeSet set)
{
    return (encode_set_table[static_cast<unsigned char>(c)] >> static_cast<int>(set)) & 1u;
}

// Appends `input` to `out`, percent-encoding the bytes in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// "UTF-8 decode without BOM": invalid sequences become U+FFFD (one per
// maximal subpart, as the Encoding Standard's decoder does).
std::string utf8_decode_without_bom(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Host parsing (host.cpp).
Result<Host> parse_host(std::string_view input, bool is_opaque);
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);
void append_serialized_host(std::string& out, const Host& host);

} // namespace korvane::url::detail
