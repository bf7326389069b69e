#pragma once

// Base64 decoding, standard alphabet with canonical padding (RFC 4648,
// section 4). Failures are described exactly as the update feed's tooling
// reports them: the first offending byte with its offset, a length that
// leaves a lone symbol, non-canonical padding, or a last symbol that carries
// bits beyond the encoded bytes.

#include "error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane::update {

Result<std::vector<std::uint8_t>> decode_base64(std::string_view input);

}  // namespace korvane::update
