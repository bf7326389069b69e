/*
 * Fills the placeholders of an endpoint URL with the version and platform words, and lists the
 * platform keys for messages. The version is percent-encoded before it goes in. The platform words
 * are inserted unchanged.
 */
#include "update/target.hpp"

#include <fmt/format.h>

namespace korvane::update {
namespace {

// `from` must not be empty. The search resumes after the inserted text, so a replacement that
// contains `from` is not replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

std::string encode_version_for_url(std::string_view version)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        // Where char is signed, bytes from 0x80 up are negative and would index outside `hex`; as
        // unsigned, 0xC3 gives 'C' and '3'.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string expand_endpoint(std::string_view url_text, std::string_view current_version, const Target& platform)
{
    const std::string version = encode_version_for_url(current_version);
    std::string out(url_text);
    // The match is exact, so only upper-case escapes are found; "%7b" stays as it is.
    replace_all(out, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(out, "%7B%7Btarget%7D%7D", platform.target);
    replace_all(out, "%7B%7Barch%7D%7D", platform.arch);
    replace_all(out, "%7B%7Bbundle_type%7D%7D", platform.bundle_type);
    replace_all(out, "{{current_version}}", version);
    replace_all(out, "{{target}}", platform.target);
    replace_all(out, "{{arch}}", platform.arch);
    replace_all(out, "{{bundle_type}}", platform.bundle_type);
    return out;
}

std::string describe_keys(const Target& platform)
{
    std::string out = "[";
    for (std::size_t i = 0; i < platform.keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("\"{}\"", platform.keys[i]);
    }
    out += ']';
    return out;
}

}  // namespace korvane::update
