// Base64 on arbitrary text: never crashes, and since only canonical text is
// accepted, encoding what it decodes gives the input back.
#include "update/base64.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2)
            v |= bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = korvane::update::decode_base64(text);
    if (decoded && encode(*decoded) != text)
        std::abort();
    if (!decoded && decoded.error().description.empty())
        std::abort();
    return 0;
}
