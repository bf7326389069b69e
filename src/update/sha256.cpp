/*
 * Hashes bytes with OpenSSL and returns the digest as hex. `update` reports nothing itself: a
 * failure at set-up or on the way clears `ok`, and later pieces are skipped. `hex` then returns
 * the failure at the end.
 */
#include "update/sha256.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace korvane::update {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
    // Members are initialised in declaration order, so `ctx` must stay above `ok`, which uses it.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    if (m_state->ok && !bytes.empty())
        m_state->ok = EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), bytes.size()) == 1;
}

void Sha256::update(std::string_view bytes)
{
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> Sha256::hex()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_state->ok || EVP_DigestFinal_ex(m_state->ctx.get(), out, &length) != 1) return fail("SHA-256 failed");
    // Finalising ends the context, so from here `update` does nothing and a second `hex` fails.
    m_state->ok = false;
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
}

Result<std::string> sha256_hex(std::string_view bytes)
{
    Sha256 sha;
    sha.update(bytes);
    return sha.hex();
}

}  // namespace korvane::update
