// Routing any parsed link never crashes, and whatever routes is the studio's
// callback address with exactly one query pair holding a token of the alphabet.

#include "links/sign_in_link.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const url::Url studio = *url::parse("https://user@studio.example:8443/app/?q=1#f");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = url::parse(text);
    if (!link) return 0;
    const auto routed = links::route_sign_in_link(*link, studio);
    if (!routed) return 0;
    const std::string prefix = "https://user@studio.example:8443/v1/auth/callback?token=";
    const std::string href = routed->href();
    if (!href.starts_with(prefix)) std::abort();
    const std::string token = href.substr(prefix.size());
    if (token.size() < 16 || token.size() > 128) std::abort();
    for (char c : token) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) std::abort();
    }
    return 0;
}
