/*
 * Takes minisign public keys and signatures apart into fixed-size fields. The decode functions
 * undo an outer Base64 layer, require UTF-8 and hand the text to the matching parse function,
 * which splits it into lines and decodes the inner Base64 lines. Only the form is checked here: a
 * parsed Signature has not yet been compared with a key or a file. Line lengths are checked before
 * bytes are cut out, and the slicing helpers rely on that order.
 */
#include "update/minisign.hpp"

#include "text/utf8.hpp"

#include "update/base64.hpp"
#include "update/messages.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace korvane::update {
namespace {

// The trailing space belongs to the prefix; a line that ends at the colon is refused.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// The key line and the signature line: the algorithm tag, the key id, then
// the public key or the signature.
constexpr std::size_t algorithm_bytes = 2;
// The sizes come from the arrays in the structs, so the offsets below follow a change there.
constexpr std::size_t key_id_bytes = std::tuple_size_v<KeyId>;
constexpr std::size_t public_key_bytes = std::tuple_size_v<decltype(PublicKey::key)>;
constexpr std::size_t signature_bytes = std::tuple_size_v<decltype(Signature::signature)>;
constexpr std::size_t global_signature_bytes = std::tuple_size_v<decltype(Signature::global_signature)>;
constexpr std::size_t key_id_offset = algorithm_bytes;
// 2 tag bytes and 8 key id bytes put the key or signature at offset 10.
constexpr std::size_t key_or_signature_offset = key_id_offset + key_id_bytes;
constexpr std::size_t key_line_bytes = key_or_signature_offset + public_key_bytes;
constexpr std::size_t signature_line_bytes = key_or_signature_offset + signature_bytes;
// The two tags differ only in the case of the second letter, so they must be compared byte for
// byte.
constexpr std::array<std::uint8_t, algorithm_bytes> tag_legacy{'E', 'd'};
constexpr std::array<std::uint8_t, algorithm_bytes> tag_prehashed{'E', 'D'};
// 2 + 8 + 32 = 42 and 2 + 8 + 64 = 74; resizing one of the arrays by mistake stops the build.
static_assert(key_line_bytes == 42 && signature_line_bytes == 74 && global_signature_bytes == 64);

std::unexpected<Error> invalid_encoding()
{
    return fail(std::string(messages::invalid_encoding));
}

// The first `count` lines, each without its line feed and a carriage return
// before it; anything after them is not part of the file's format.
std::optional<std::vector<std::string_view>> first_lines(std::string_view text, std::size_t count)
{
    // Views into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    while (lines.size() < count) {
        // With count 2, "a\n" fails here because nothing follows the first line, whereas "a\nb"
        // passes: the last line needs no line feed.
        if (text.empty()) return std::nullopt;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// A Base64 line of the file that must decode to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size)
{
    // The exact size is what keeps the callers' subspan calls within bounds. The Base64 reason is
    // dropped, and callers report invalid_encoding.
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

// N comes from the destination; `from` must hold at least that many bytes, as copy_n does not
// check.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::span<const std::uint8_t> from)
{
    std::copy_n(from.begin(), N, to.begin());
}

bool has_tag(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, algorithm_bytes>& tag)
{
    return std::ranges::equal(bytes.first(algorithm_bytes), tag);
}

Result<std::string> decode_text(std::string_view base64)
{
    KORVANE_TRY_ASSIGN(bytes, decode_base64(base64));
    std::string text(bytes->begin(), bytes->end());
    if (!korvane::text::is_valid_utf8(text)) return fail(std::string(messages::not_utf8));
    return text;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text)
{
    const auto lines = first_lines(text, 2);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix)) return invalid_encoding();
    const auto bytes = decode_line((*lines)[1], key_line_bytes);
    if (!bytes) return invalid_encoding();
    const std::span<const std::uint8_t> view(*bytes);
    // A key is always plain Ed25519; the prehashed tag only marks signatures.
    if (has_tag(view, tag_prehashed)) return fail(std::string(messages::unexpected_algorithm));
    // Tested after the prehashed tag, so a known but misplaced tag and an unknown one get
    // different errors.
    if (!has_tag(view, tag_legacy)) return fail(std::string(messages::unsupported_algorithm));
    PublicKey key;
    copy_into(key.key_id, view.subspan(key_id_offset, key_id_bytes));
    copy_into(key.key, view.subspan(key_or_signature_offset, public_key_bytes));
    return key;
}

Result<Signature> parse_signature(std::string_view text)
{
    // In order: untrusted comment, signature line, trusted comment, global signature.
    const auto lines = first_lines(text, 4);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix) || !(*lines)[2].starts_with(trusted_prefix))
        return invalid_encoding();
    const auto bytes = decode_line((*lines)[1], signature_line_bytes);
    if (!bytes) return invalid_encoding();
    const std::span<const std::uint8_t> view(*bytes);
    Signature signature;
    if (has_tag(view, tag_prehashed))
        signature.algorithm = SignatureAlgorithm::prehashed;
    else if (has_tag(view, tag_legacy))
        signature.algorithm = SignatureAlgorithm::legacy;
    else
        return fail(std::string(messages::unsupported_algorithm));
    copy_into(signature.key_id, view.subspan(key_id_offset, key_id_bytes));
    copy_into(signature.signature, view.subspan(key_or_signature_offset, signature_bytes));
    // Copied, because the line is a view into text that decode_signature drops on return. In
    // minisign the global signature also covers this comment, so its bytes must stay unchanged.
    signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    // This line has neither tag nor key id: all 64 bytes are signature.
    const auto global = decode_line((*lines)[3], global_signature_bytes);
    if (!global) return invalid_encoding();
    copy_into(signature.global_signature, *global);
    return signature;
}

Result<PublicKey> decode_public_key(std::string_view base64)
{
    // Undoes the Base64 around the whole file; the key line inside is Base64 again and is decoded
    // by parse_public_key.
    KORVANE_TRY_ASSIGN(text, decode_text(base64));
    return parse_public_key(*text);
}

Result<Signature> decode_signature(std::string_view base64)
{
    KORVANE_TRY_ASSIGN(text, decode_text(base64));
    return parse_signature(*text);
}

}  // namespace korvane::update
