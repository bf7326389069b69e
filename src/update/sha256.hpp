#pragma once

// SHA-256 over bytes given piece by piece (OpenSSL), in lower-case hex.

#include "error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvane::update {

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest in hex; the object is spent afterwards. Fails when the
    // digest could not be had (no memory for OpenSSL's context).
    Result<std::string> hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// SHA-256 of `bytes` in hex.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace korvane::update
