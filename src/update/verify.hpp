#pragma once

// Proving an update archive genuine: the minisign checks (key id, the
// signature over the archive or its BLAKE2b-512 digest, the global signature
// over the signature and the trusted comment) and the signed-version rule.

#include "error.hpp"
#include "update/minisign.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <memory>

namespace korvane::update {

enum class RequireSignedVersion { no, yes };

struct VerifyRequest {
    std::string_view signature_base64;   // Base64 of the whole signature file
    std::string_view public_key_base64;  // Base64 of the whole public-key file
    std::string_view announced_version;  // canonical text of the offered version
    RequireSignedVersion require_signed_version = RequireSignedVersion::no;
};

// Verifies `archive` as a whole.
Result<void> verify(std::span<const std::uint8_t> archive, const VerifyRequest& request);

// The same check fed while the archive arrives: for a prehashed ("ED")
// signature the digest grows chunk by chunk, so the verdict is ready as soon
// as the last byte is in. A legacy ("Ed") signature covers the bytes
// themselves and is checked over the whole archive at the end.
//
// A key or signature that does not even parse is reported by finish(), after
// the download, so that a failed request is still reported as such. One
// verifier checks one archive: finish() is called once.
class ArchiveVerifier {
public:
    explicit ArchiveVerifier(const VerifyRequest& request);
    ArchiveVerifier(ArchiveVerifier&&) noexcept;
    ArchiveVerifier& operator=(ArchiveVerifier&&) noexcept;
    ~ArchiveVerifier();

    // Whether absorb() does anything: only a prehashed signature digests the
    // stream (and only one that parsed).
    bool digests_stream() const { return m_digest != nullptr; }
    void absorb(std::span<const std::uint8_t> chunk);
    // `archive` is everything absorbed, in order.
    Result<void> finish(std::span<const std::uint8_t> archive);

private:
    std::optional<Error> m_parse_error;
    PublicKey m_key;
    Signature m_signature;
    std::string m_announced_version;
    RequireSignedVersion m_require_signed_version;
    struct Digest;
    std::unique_ptr<Digest> m_digest;  // BLAKE2b-512 state, prehashed signatures only
};

// The signed-version rule alone: the first "version:" field of the trusted
// comment (tab-separated) must name exactly the announced version.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                  RequireSignedVersion require);

}  // namespace korvane::update
