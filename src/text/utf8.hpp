#pragma once

// UTF-8 as the Encoding Standard reads it. Outside input (environment
// variables, command lines, handoff messages, signature files, URLs) arrives
// as bytes; these decide whether it is text and make it text.

#include <string>
#include <string_view>

namespace korvane::text {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// "UTF-8 decode without BOM" with error mode replacement, written back as
// UTF-8: well-formed sequences are copied, each maximal ill-formed subpart
// becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace korvane::text
