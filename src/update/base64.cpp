#include "update/base64.hpp"

#include "update/messages.hpp"

#include <array>
#include <fmt/format.h>

namespace korvane::update {
namespace {

constexpr std::uint8_t invalid = 0xFF;
constexpr char pad = '=';

constexpr std::array<std::uint8_t, 256> make_table()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto table = make_table();

std::unexpected<Error> invalid_symbol(std::size_t offset, unsigned char byte)
{
    return fail(fmt::format(messages::base64_invalid_symbol, byte, offset));
}

// The last quad (complete or not) may hold padding; every quad before it may
// not, so a '=' there is an invalid symbol like any other.
Result<void> decode_suffix(std::string_view input, std::size_t start, std::vector<std::uint8_t>& out)
{
    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = start; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        const std::size_t index = i - start;
        if (byte == pad) {
            // Padding may only follow two or three symbols of the quad.
            if (index < 2) return invalid_symbol(i, byte);
            if (padding == 0) first_padding = i;
            ++padding;
            continue;
        }
        // A symbol after padding: the padding is what is out of place.
        if (padding > 0) return invalid_symbol(first_padding, pad);
        last_symbol = byte;
        if (table[byte] == invalid) return invalid_symbol(i, byte);
        morsels[count++] = table[byte];
    }
    if (!input.empty() && count < 2) return fail(fmt::format(messages::base64_invalid_length, start + count));
    if ((padding + count) % 4 != 0) return fail(std::string(messages::base64_invalid_padding));

    const std::size_t bytes = count * 6 / 8;
    const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                               (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // Bits of the last symbol beyond the encoded bytes must be zero: only one
    // text encodes a given byte string.
    const std::uint32_t unused = bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (bytes * 8);
    if ((bits & unused) != 0)
        return fail(fmt::format(messages::base64_invalid_last_symbol, last_symbol, start + count - 1));
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view input)
{
    const std::size_t remainder = input.size() % 4;
    // A lone trailing byte that is no symbol (a stray newline, say) is named
    // before anything else.
    if (remainder == 1) {
        const auto last = static_cast<unsigned char>(input.back());
        if (last != pad && table[last] == invalid) return invalid_symbol(input.size() - 1, last);
    }
    // Every complete quad except the last one, which may carry padding.
    std::size_t body = input.size() - remainder;
    if (remainder == 0) body = body >= 4 ? body - 4 : 0;

    std::vector<std::uint8_t> out;
    out.reserve(input.size() / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t quad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(input[i + k]);
            const std::uint8_t value = table[byte];
            if (value == invalid) return invalid_symbol(i + k, byte);
            quad = (quad << 6) | value;
        }
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        out.push_back(static_cast<std::uint8_t>(quad >> 8));
        out.push_back(static_cast<std::uint8_t>(quad));
    }
    KORVANE_TRY(decode_suffix(input, body, out));
    return out;
}

}  // namespace korvane::update
