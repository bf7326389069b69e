// Decoding a handoff never crashes; a decoded message with a separator encodes
// back to the very same bytes; the lossy conversion always yields valid UTF-8
// and leaves valid UTF-8 unchanged.

#include "links/handoff.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace korvane::links;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string lossy = korvane::text::decode_utf8_lossy(bytes);
    if (!korvane::text::is_valid_utf8(lossy)) std::abort();
    if (korvane::text::is_valid_utf8(bytes) != (lossy == bytes)) std::abort();

    const auto decoded = decode_handoff(bytes);
    if (decoded.has_value() != korvane::text::is_valid_utf8(bytes)) std::abort();
    if (decoded && bytes.find(std::string_view("\0\0", 2)) != std::string_view::npos) {
        if (encode_handoff(decoded->working_directory, decoded->arguments) != bytes) {
            std::fprintf(stderr, "decode then encode changed the message\n");
            std::abort();
        }
    }
    return 0;
}
