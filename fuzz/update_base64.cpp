// Base64 on arbitrary text: never crashes, and since only canonical text is
// accepted, encoding what it decodes gives the input back.
#include "update/base64.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// libsodium's encoder, independent of the decoder under test.
std::string encode(const std::vector<std::uint8_t>& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = korvane::update::decode_base64(text);
    if (decoded && encode(*decoded) != text) std::abort();
    if (!decoded && decoded.error().description.empty()) std::abort();
    return 0;
}
