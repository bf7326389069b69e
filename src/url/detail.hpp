#pragma once

// Helpers shared by the parts of the URL library: code point classes of the
// URL Standard over bytes of UTF-8, and the percent-encode sets as a table.
// Every non-ASCII byte belongs to every percent-encode set, so percent-encoding
// the bytes of a UTF-8 string one at a time is "UTF-8 percent-encode" of its
// code points.

#include "text/utf8.hpp"
#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::url::detail {

constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_alphanumeric(char c)
{
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(char c)
{
    return is_ascii_digit(c) ? c - '0' : ((c | 0x20) - 'a' + 10);
}

// What a state does with a byte of a run of input it copies: keep it,
// percent-encode it, or stop (the byte delimits the run).
enum class ByteClass : std::uint8_t { keep, encode, stop };
using ByteClasses = std::array<ByteClass, 256>;

// §1.3 "percent-encode sets", with `stops` as delimiters. Fragment and query
// build on the C0 control set, special-query and path on query, userinfo on
// path, component on userinfo, application/x-www-form-urlencoded on component.
constexpr ByteClasses make_byte_classes(EncodeSet set, std::string_view stops = {})
{
    ByteClasses classes{};
    auto mark = [&](std::string_view chars) {
        for (char c : chars) classes[static_cast<unsigned char>(c)] = ByteClass::encode;
    };
    for (int c = 0; c < 0x20; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::encode;
    for (int c = 0x7F; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::encode;
    switch (set) {
    case EncodeSet::c0_control:
        break;
    case EncodeSet::fragment:
        mark(" \"<>`");
        break;
    case EncodeSet::urlencoded:
        mark("!'()~");
        [[fallthrough]];
    case EncodeSet::component:
        mark("$%&+,");
        [[fallthrough]];
    case EncodeSet::userinfo:
        mark("/:;=@[\\]|");
        [[fallthrough]];
    case EncodeSet::path:
        mark("?^`{}");
        [[fallthrough]];
    case EncodeSet::query:
        mark(" \"#<>");
        break;
    case EncodeSet::special_query:
        mark(" \"#<>'");
        break;
    }
    for (char c : stops) classes[static_cast<unsigned char>(c)] = ByteClass::stop;
    return classes;
}

inline constexpr std::array<ByteClasses, 8> encode_sets = {
    make_byte_classes(EncodeSet::c0_control), make_byte_classes(EncodeSet::fragment),
    make_byte_classes(EncodeSet::query),      make_byte_classes(EncodeSet::special_query),
    make_byte_classes(EncodeSet::path),       make_byte_classes(EncodeSet::userinfo),
    make_byte_classes(EncodeSet::component),  make_byte_classes(EncodeSet::urlencoded),
};

constexpr bool in_encode_set(char c, EncodeSet set)
{
    return encode_sets[static_cast<std::size_t>(set)][static_cast<unsigned char>(c)] == ByteClass::encode;
}

// Appends input[from, stop) to `out`, percent-encoding the bytes so marked,
// where stop is the first stop byte at or after `from` (or the end). Returns
// stop.
std::size_t append_encoded_run(std::string& out, std::string_view input, std::size_t from, const ByteClasses& classes);

// Appends `input` to `out`, percent-encoding the bytes in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// UTF-8 checks and "UTF-8 decode without BOM" (U+FFFD for invalid bytes).
using text::is_valid_utf8;
inline std::string utf8_decode_without_bom(std::string_view bytes)
{
    return text::decode_utf8_lossy(bytes);
}

// Host parsing (host.cpp).
Result<Host> parse_host(std::string_view input, bool is_opaque);
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);
void append_serialized_host(std::string& out, const Host& host);
// The host, then ':' and the port when there is one.
void append_host_and_port(std::string& out, const Host& host, std::optional<std::uint16_t> port);

}  // namespace korvane::url::detail
