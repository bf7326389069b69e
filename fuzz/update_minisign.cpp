// The minisign key and signature parsers, and the whole verification, on
// arbitrary text: never crash, never accept a signature the fixed key did not
// make.
#include "update/minisign.hpp"
#include "update/verify.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvane::update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_public_key(text);
    (void)parse_signature(text);
    (void)decode_public_key(text);
    (void)decode_signature(text);

    // As a Base64 signature against the test key, over a fixed message.
    static constexpr std::string_view test_pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkRGQjg5NENCM0YyODhCRgpSV1MvaVBLelRJbjcvVmEvV3ZKbnpEMU1t"
        "RGE1QjN6WTVkVUEvRk54YVFDcHZXaU13ak96RlFNNQo=";
    static constexpr std::uint8_t message[] = {'k', 'o', 'r', 'v', 'a', 'n', 'e'};
    const auto verdict = verify(message, VerifyRequest{text, test_pubkey, "0.1.4", RequireSignedVersion::no});
    if (verdict) std::abort();  // no fuzzer finds an Ed25519 forgery
    return 0;
}
