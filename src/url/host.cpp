// URL Standard §3 "Hosts": the host parser with its IPv4, IPv6, opaque-host
// and domain branches, domain to ASCII through UTS #46 (ICU), and the host
// serializer.

#include "url/detail.hpp"
#include "url/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace korvane::url {
namespace detail {
namespace {

// §3.1 "forbidden host code point" and "forbidden domain code point".
constexpr std::array<bool, 128> forbidden_host_table = [] {
    std::array<bool, 128> t{};
    // The length is given because the literal starts with a NUL, where a string_view built from
    // the pointer alone would end at once and leave the table empty.
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

constexpr bool is_forbidden_host_code_point(char c)
{
    // char may be signed, so the cast keeps bytes from 0x80 up from becoming negative indexes. The
    // b < 128 test must come first, as the table covers ASCII only.
    const auto b = static_cast<unsigned char>(c);
    return b < 128 && forbidden_host_table[b];
}

constexpr bool is_forbidden_domain_code_point(char c)
{
    const auto b = static_cast<unsigned char>(c);
    // Adds the remaining control characters, DEL and '%' to the host set. An opaque host may hold
    // '%', a domain may not.
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// §3.5 "IPv4 number parser": the value (saturated above 2^32, which is
// enough to tell every failure) and whether a validation error occurred.
std::optional<std::pair<std::uint64_t, bool>> parse_ipv4_number(std::string_view input)
{
    if (input.empty()) return std::nullopt;
    bool validation_error = false;
    int radix = 10;
    // The prefix picks the radix: "0x1F" is read as hex 1F, "017" as octal 17, which is 15. A lone
    // "0" is too short for either branch and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" or "0X" gets here with nothing left, and it counts as zero.
    if (input.empty()) return std::pair<std::uint64_t, bool>{0, true};
    constexpr std::uint64_t saturated = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        // Clamping at every digit keeps the value from overflowing however long the input is: the
        // largest product is (2^32 + 1) * 16 + 15. The loop still runs to the end, so a bad digit
        // after the clamp makes the whole part invalid.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                        saturated);
    }
    return std::pair<std::uint64_t, bool>{value, validation_error};
}

// §3.5 "ends in a number checker".
bool ends_in_a_number(std::string_view input)
{
    if (input.empty()) return false;
    // One trailing dot is ignored, so "1.2.3.4." is still checked by its "4".
    if (input.back() == '.') {
        input.remove_suffix(1);
        // A single empty part ("." alone was one part before removal) is no number.
        if (input.empty()) return false;
    }
    const auto dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // Both ways to be a number start with a digit ("0x" included).
    if (last.empty() || !is_ascii_digit(last.front())) return false;
    if (std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

// §3.5 "IPv4 parser".
Result<Host> parse_ipv4(std::string_view input)
{
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // the empty last part
    std::size_t start = 0;
    while (true) {
        const auto dot = input.find('.', start);
        const auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Checked before the part is stored, so a fifth part fails rather than writing past
        // numbers.
        if (count == 4) return fail(std::string(errors::invalid_ipv4));
        const auto number = parse_ipv4_number(part);
        if (!number) return fail(std::string(errors::invalid_ipv4));
        numbers[count++] = number->first;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Each part except the last stands for one byte.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return fail(std::string(errors::invalid_ipv4));
    const std::uint64_t last = numbers[count - 1];
    // The last part fills all the bytes the others leave. With two parts the limit is 1 << 24, so
    // "127.1" is accepted and becomes (127 << 24) + 1, which is 127.0.0.1. With a single part the
    // limit is 2^32, which the saturated value also exceeds.
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(std::string(errors::invalid_ipv4));
    std::uint64_t ipv4 = last;
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return Result<Host>(std::in_place, std::in_place_type<IPv4>, static_cast<std::uint32_t>(ipv4));
}

// §3.5 "IPv6 parser".
Result<Host> parse_ipv6(std::string_view input)
{
    IPv6 result;
    auto& address = result.pieces;
    int piece_index = 0;
    // Index of the piece that follows the "::", or -1 while none has been seen.
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    // Returns -1 past the end, a value no byte can have, so the lookups below need no bounds
    // checks of their own.
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    auto failure = [] { return fail(std::string(errors::invalid_ipv6)); };

    // A leading colon is valid only as the start of "::". Both colons are consumed here, and one
    // piece is set aside for the gap.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return failure();
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return failure();
        // The colon after the previous piece is already consumed, so another one here completes a
        // "::". A second "::" would make the gap's length ambiguous and fails.
        if (at(pointer) == ':') {
            if (compress != -1) return failure();
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Reads at most four hex digits, so value fits in 16 bits. A fifth digit is left at the
        // pointer and fails below, being neither a colon nor the end.
        while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return failure();
            // The digits just read as hex were really the first decimal number of an embedded IPv4
            // address, so the pointer goes back to read them again.
            pointer -= length;
            // The embedded address fills two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6) return failure();
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return failure();
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) return failure();
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    const int number = at(pointer) - '0';
                    // Here -1 means no digit yet and 0 means a leading zero. "0" is therefore
                    // accepted, while "01" fails on its second digit.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return failure();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return failure();
                    ++pointer;
                }
                // Two decimal numbers share a piece: for "192.168" it is first 192, then 192 *
                // 0x100 + 168, which is 0xC0A8. The index moves on after the second and the fourth
                // number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            // The inner loop ends only at the end of the input, so with four numbers seen the
            // address is complete and the outer loop can stop.
            if (numbers_seen != 4) return failure();
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A single colon must be followed by something, so "1:" fails.
            if (at(pointer) == -1) return failure();
        } else if (at(pointer) != -1) {
            return failure();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after the gap to the end, last one first. For "1::2" the 2 was stored at
    // index 2 with compress 2 and piece_index 3; the one swap puts it at index 7, and the gap's
    // pieces lie between.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failure();
    }
    return Host{result};
}

// §3.5 "opaque-host parser".
Result<Host> parse_opaque_host(std::string_view input)
{
    // This check comes before the encoding, which would otherwise turn a forbidden NUL or tab into
    // an acceptable escape. '%' is neither forbidden nor encoded, so escapes already in the input
    // stay as they are.
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point))
        return fail(std::string(errors::forbidden_host_code_point));
    if (input.empty()) return Result<Host>(std::in_place, std::in_place_type<EmptyHost>);
    std::string text;
    append_percent_encoded(text, input, EncodeSet::c0_control);
    return Host{OpaqueHost{std::move(text)}};
}

struct UidnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46(bool be_strict)
{
    // Transitional_Processing=false, CheckBidi and CheckJoiners always;
    // UseSTD3ASCIIRules only when strict (ICU checks hyphens and DNS lengths
    // always; those errors are masked below when not strict).
    static const auto make = [](std::uint32_t extra) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, UidnaDeleter> idna(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                                      UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                                                                  &status));
        return U_SUCCESS(status) ? std::move(idna) : nullptr;
    };
    // Both instances are opened on the first call, whichever is wanted, and kept for the life of
    // the process. A failed open leaves a null pointer that is not retried, and uts46_to_ascii()
    // then fails on each call that needs it.
    static const std::unique_ptr<UIDNA, UidnaDeleter> lenient = make(0);
    static const std::unique_ptr<UIDNA, UidnaDeleter> strict = make(UIDNA_USE_STD3_RULES);
    return be_strict ? strict.get() : lenient.get();
}

bool is_ascii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTS #46 ToASCII through ICU, with the errors the URL Standard's flags do not
// check masked out. Returns nullopt on failure.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict)
{
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return std::nullopt;
    // Stays zero when strict, so that every error ICU reports counts.
    std::uint32_t ignored = 0;
    if (!be_strict) {
        ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |                                                  // VerifyDnsLength
                  UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;  // CheckHyphens
    }
    std::string out(std::max<std::size_t>(domain.size() * 2, 64), '\0');
    // If the first guess at the size is too small, ICU reports the length it needs and the second
    // attempt uses it. The extra byte leaves room for the terminating NUL.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Info and status start afresh on each attempt, because ICU functions return at once when
        // handed a status that already holds a failure.
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Problems with the domain itself are reported in info.errors while status can still be a
        // success, so both must be tested.
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

}  // namespace

// §3.3 "domain to ASCII".
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict)
{
    std::string result;
    // An ASCII domain is lower-cased whatever UTS #46 would say of it (its
    // "xn--" labels are not checked), for compatibility with the web. Most
    // hosts take this path and never reach ICU.
    if (!be_strict && is_ascii(domain)) {
        result.resize(domain.size());
        std::transform(domain.begin(), domain.end(), result.begin(), ascii_lower);
    } else {
        auto ascii = uts46_to_ascii(domain, be_strict);
        if (!ascii) return fail(std::string(errors::idna_failure));
        result = std::move(*ascii);
    }
    // The result is checked, not the input, because the mapping can create what it must reject: a
    // full-width percent sign becomes '%', and a lone soft hyphen maps to nothing. When strict,
    // ICU's STD3 rules and the unmasked errors cover this.
    if (!be_strict) {
        if (result.empty()) return fail(std::string(errors::empty_host));
        if (std::any_of(result.begin(), result.end(), is_forbidden_domain_code_point))
            return fail(std::string(errors::forbidden_host_code_point));
    }
    return result;
}

namespace {
// What one pass over a host's bytes tells: whether it needs percent-decoding
// or UTF-8 decoding (then UTS #46), holds a forbidden domain code point, or
// holds upper-case ASCII letters.
enum HostByteFlag : std::uint8_t { percent = 1, non_ascii = 2, forbidden_domain = 4, upper = 8 };
constexpr std::array<std::uint8_t, 256> host_byte_flags = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        std::uint8_t f = 0;
        if (c >= 0x80)
            f |= non_ascii;
        else if (is_forbidden_domain_code_point(ch))
            f |= forbidden_domain;
        // '%' carries both percent and forbidden_domain. parse_host() looks at percent first, so
        // an escape is decoded before anything is judged forbidden.
        if (ch == '%') f |= percent;
        if (ch >= 'A' && ch <= 'Z') f |= upper;
        t[static_cast<std::size_t>(c)] = f;
    }
    return t;
}();
}  // namespace

// §3.5 "host parser".
Result<Host> parse_host(std::string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here as well, so the two brackets removed below are really there.
        if (input.back() != ']' || input.size() < 2) return fail(std::string(errors::unclosed_ipv6));
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    std::uint8_t seen = 0;
    // Combines the flags of all bytes, so the branches below know what the host contains without
    // scanning it again.
    for (char c : input) seen |= host_byte_flags[static_cast<unsigned char>(c)];
    std::string ascii_domain;
    if ((seen & (percent | non_ascii)) == 0) {
        // Steps 4-6 for an ASCII host without escapes, the common case: the
        // decodings change nothing and domain to ASCII is lower-casing (with
        // its checks for an empty result and forbidden code points).
        if (input.empty()) return fail(std::string(errors::empty_host));
        if (seen & forbidden_domain) return fail(std::string(errors::forbidden_host_code_point));
        ascii_domain.assign(input);
        if (seen & upper)
            for (char& c : ascii_domain) c = ascii_lower(c);
    } else {
        // Step 4: UTF-8 decode without BOM of the percent-decoding.
        std::string decoded = (seen & percent) ? percent_decode(input) : std::string(input);
        if (!is_valid_utf8(decoded)) decoded = utf8_decode_without_bom(decoded);
        // Steps 5-6.
        KORVANE_TRY_ASSIGN(result, domain_to_ascii(decoded, false));
        ascii_domain = std::move(*result);
    }
    // Step 7.
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    // Step 8.
    return Host{Domain{std::move(ascii_domain)}};
}

// §3.6 "host serializer", appending.
void append_serialized_host(std::string& out, const Host& host)
{
    if (const auto* domain = std::get_if<Domain>(&host)) {
        out += domain->ascii;
    } else if (const auto* ipv4 = std::get_if<IPv4>(&host)) {
        // IPv4 serializer.
        for (int i = 3; i >= 0; --i) {
            out += std::to_string((ipv4->address >> (8 * i)) & 0xFF);
            if (i != 0) out.push_back('.');
        }
    } else if (const auto* ipv6 = std::get_if<IPv6>(&host)) {
        // IPv6 serializer: the first longest run of two or more zero pieces
        // is compressed.
        const auto& pieces = ipv6->pieces;
        // Starting at 1 means a single zero piece is not compressed, and the strict comparison
        // below keeps the earlier of two equally long runs.
        int compress = -1, best_length = 1;
        for (int i = 0; i < 8;) {
            if (pieces[i] != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && pieces[j] == 0) ++j;
            if (j - i > best_length) {
                best_length = j - i;
                compress = i;
            }
            // Continues after the run, so each run is measured once and from its start.
            i = j;
        }
        out.push_back('[');
        bool ignore0 = false;
        for (int i = 0; i < 8; ++i) {
            // Skips the rest of the compressed run; the first non-zero piece ends the skipping, so
            // later zeros are written out. The pieces 1,0,0,2,0,0,0,3 give "1:0:0:2::3".
            if (ignore0 && pieces[i] == 0) continue;
            ignore0 = false;
            if (compress == i) {
                // After an earlier piece its own trailing colon is already written, so one more
                // makes "::". At index 0 both are needed.
                out += i == 0 ? "::" : ":";
                ignore0 = true;
                continue;
            }
            constexpr char hex[] = "0123456789abcdef";
            bool started = false;
            for (int shift = 12; shift >= 0; shift -= 4) {
                const int digit = (pieces[i] >> shift) & 0xF;
                // Drops leading zeros but keeps the last digit, so 0x00A0 is written as "a0" and a
                // zero piece as "0".
                if (digit != 0 || started || shift == 0) {
                    out.push_back(hex[digit]);
                    started = true;
                }
            }
            if (i != 7) out.push_back(':');
        }
        out.push_back(']');
    } else if (const auto* opaque = std::get_if<OpaqueHost>(&host)) {
        out += opaque->text;
    }
    // EmptyHost serializes as nothing.
}

void append_host_and_port(std::string& out, const Host& host, std::optional<std::uint16_t> port)
{
    append_serialized_host(out, host);
    // Tests whether a port is present, not its value, so port 0 is written as ":0".
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
}

}  // namespace detail

Result<Host> parse_host(std::string_view input, bool is_opaque)
{
    return detail::parse_host(input, is_opaque);
}

// An IPv6 host comes out with its brackets, and an EmptyHost gives an empty string.
std::string serialize_host(const Host& host)
{
    std::string out;
    detail::append_serialized_host(out, host);
    return out;
}

}  // namespace korvane::url
