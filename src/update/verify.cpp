/*
 * Decides whether an archive carries a valid signature for the given key and, through the signed
 * comment, the announced version. The constructor decodes key and signature and sets up a digest
 * if the signature needs one, absorb() feeds that digest, and finish() gives the verdict. finish()
 * works from cheap to dependent checks: parse errors, key id, archive signature, global signature,
 * then the version rule. That order matters, because the comment may be read for a version only
 * after the global signature has covered it. verify() runs the same path in one call.
 */
#include "update/verify.hpp"

#include "config/semver.hpp"
#include "text/log_line.hpp"
#include "update/messages.hpp"
#include "update/version_rule.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <vector>

namespace korvane::update {
namespace {

constexpr std::string_view version_field = "version:";
constexpr std::size_t digest_size = 64;  // BLAKE2b-512

void ensure_sodium()
{
    // Thread-safe and idempotent; it only fails when no random source exists,
    // which signature checking does not need.
    static const int once = sodium_init();
    (void)once;
}

// The digest, the archive signature and the global signature all fail with this one message.
std::unexpected<Error> verification_failed()
{
    return fail(std::string(messages::verification_failed));
}

}  // namespace

// OpenSSL's BLAKE2b (libcrypto is in the process through libcurl anyway)
// hashes about a third faster than libsodium's on these machines; the
// signatures themselves stay with libsodium.
struct ArchiveVerifier::Digest {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
    // Sticky state: once the context, the init or an update has failed, later updates do nothing
    // and final() returns false, so update() needs no result of its own.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;

    void update(std::span<const std::uint8_t> bytes)
    {
        ok = ok && EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1;
    }

    bool final(std::array<std::uint8_t, digest_size>& out)
    {
        unsigned int length = 0;
        return ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == digest_size;
    }
};

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                  RequireSignedVersion require)
{
    std::optional<std::string_view> named;
    std::string_view rest = trusted_comment;
    // Walks the tab-separated fields from the left. For "timestamp:1<tab>version:v1.2.3" the first
    // pass drops "timestamp:1" and its tab, and the second leaves "v1.2.3" in named.
    while (true) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(version_field)) {
            named = field.substr(version_field.size());
            break;
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!named) {
        if (require == RequireSignedVersion::yes) return fail(std::string(messages::signed_version_missing));
        return {};
    }
    const std::string_view signed_text = without_leading_v(*named);
    const auto announced = config::parse_semver(without_leading_v(announced_version));
    const auto signed_for = config::parse_semver(signed_text);
    // Compares parsed versions, not text, so a signed "v1.2.3" matches an announced "1.2.3". If
    // either side does not parse, the result is a mismatch.
    if (announced && signed_for && *announced == *signed_for) return {};
    return fail(fmt::format(messages::signed_version_mismatch, text::line_for_log(signed_text), announced_version));
}

ArchiveVerifier::ArchiveVerifier(const VerifyRequest& request)
    : m_announced_version(request.announced_version), m_require_signed_version(request.require_signed_version)
{
    ensure_sodium();
    auto key = decode_public_key(request.public_key_base64);
    if (!key) {
        m_parse_error = key.error();
        return;
    }
    auto signature = decode_signature(request.signature_base64);
    if (!signature) {
        m_parse_error = signature.error();
        return;
    }
    m_key = *key;
    m_signature = std::move(*signature);
    // A null m_digest is how absorb() knows to ignore chunks, which is the case for legacy
    // signatures and after a parse error.
    if (m_signature.algorithm == SignatureAlgorithm::prehashed) m_digest = std::make_unique<Digest>();
}

// The move operations and the destructor are defined here because Digest is incomplete in the
// header, and unique_ptr needs the full type to delete it.
ArchiveVerifier::ArchiveVerifier(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier& ArchiveVerifier::operator=(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier::~ArchiveVerifier() = default;

void ArchiveVerifier::absorb(std::span<const std::uint8_t> chunk)
{
    if (m_digest) m_digest->update(chunk);
}

Result<void> ArchiveVerifier::finish(std::span<const std::uint8_t> archive)
{
    if (m_parse_error) return std::unexpected(*m_parse_error);
    if (m_signature.key_id != m_key.key_id) return fail(std::string(messages::unexpected_key_id));

    if (m_signature.algorithm == SignatureAlgorithm::prehashed) {
        std::array<std::uint8_t, digest_size> digest{};
        if (!m_digest || !m_digest->final(digest)) return verification_failed();
        if (crypto_sign_verify_detached(m_signature.signature.data(), digest.data(), digest.size(), m_key.key.data()) !=
            0)
            return verification_failed();
    } else if (crypto_sign_verify_detached(m_signature.signature.data(), archive.data(), archive.size(),
                                           m_key.key.data()) != 0) {
        return verification_failed();
    }

    // The global signature covers the signature bytes followed directly by the trusted comment, so
    // a comment taken from another signature does not pass.
    std::vector<std::uint8_t> global_message(m_signature.signature.begin(), m_signature.signature.end());
    global_message.insert(global_message.end(), m_signature.trusted_comment.begin(), m_signature.trusted_comment.end());
    if (crypto_sign_verify_detached(m_signature.global_signature.data(), global_message.data(), global_message.size(),
                                    m_key.key.data()) != 0)
        return verification_failed();

    // Only now is the trusted comment trusted.
    return check_signed_version(m_signature.trusted_comment, m_announced_version, m_require_signed_version);
}

Result<void> verify(std::span<const std::uint8_t> archive, const VerifyRequest& request)
{
    ArchiveVerifier verifier(request);
    verifier.absorb(archive);
    return verifier.finish(archive);
}

}  // namespace korvane::update
