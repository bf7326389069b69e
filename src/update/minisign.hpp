#pragma once

// The minisign file formats (https://jedisct1.github.io/minisign/): a public
// key file of two lines and a signature file of four. Parsing only; the
// cryptographic checks live in verify.hpp.

#include "error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    legacy,     // "Ed": the signature covers the message itself
    prehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the message
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    // Over `signature` followed by `trusted_comment`.
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: "untrusted comment: ..." and the key line.
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature line,
// "trusted comment: ...", global signature line.
Result<Signature> parse_signature(std::string_view text);

// The settings and the manifest carry each file as Base64 of its whole text:
// decode (with the Base64 error texts), require UTF-8, then parse.
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> decode_signature(std::string_view base64);

}  // namespace korvane::update
