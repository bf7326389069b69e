/*
 * Keeps files as Brotli streams in a map and answers URL requests from it. A request's path is cut
 * out of the URL, percent-decoded and turned into a key; the first of four candidate keys that the
 * table holds is decompressed and sent with a media type taken from its extension. Lookup and
 * decompression failures travel up as error results and end as a plain-text 500 response. The
 * table is filled in its constructor, and serving only reads it.
 */
#include "config/assets.hpp"

#include "text/display_line.hpp"
#include "text/utf8.hpp"
#include "url/url.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace korvane::config {
namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    // The size test must come first: for a text shorter than the suffix the subtraction would wrap
    // and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// No CR or LF may reach a header value, whatever the caller passed.
bool is_header_safe(std::string_view value)
{
    for (const unsigned char c : value) {
        // Rejects every control character below 0x20, tab included, and DEL. The unsigned type
        // matters: as signed chars, bytes from 0x80 up would be negative and be rejected too.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

LocalContentResponse server_error(std::string_view description)
{
    // The description can hold text decoded from the request's path, hence the conversion for
    // display.
    return LocalContentResponse{
        .status = 500,
        .headers = {{"Content-Type", "text/plain"}},
        .body = text::line_for_display(description),
    };
}

}  // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries)
{
    for (auto& entry : entries) {
        // A key that occurs twice keeps the later stream.
        m_files.insert_or_assign(std::move(entry.key), std::move(entry.compressed));
    }
}

bool AssetTable::contains(std::string_view key) const
{
    return m_files.find(key) != m_files.end();
}

Result<std::string> AssetTable::read(std::string_view key) const
{
    const auto found = m_files.find(key);
    if (found == m_files.end()) return fail("no local content " + text::line_for_display(key));
    auto bytes = brotli_decompress(found->second);
    if (!bytes) return fail("local content " + text::line_for_display(key) + ": " + bytes.error().description);
    return bytes;
}

AssetTable make_asset_table()
{
    return AssetTable(compiled_asset_entries());
}

Result<std::string> brotli_decompress(std::string_view stream)
{
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return fail("out of memory for the Brotli decoder");

    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_in = stream.size();
    for (;;) {
        // The output window is reset each round, while next_in and available_in carry on where the
        // decoder stopped. 40,000 bytes of content come out as 16384, 16384 and 7232.
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // An entry is exactly one stream, so leftover input is an error even though decoding
            // finished.
            if (available_in != 0) return fail("trailing bytes after the Brotli stream");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // All input was handed over at once, so a call for more means the stream ends early;
            // an empty stream ends here too.
            return fail("truncated Brotli stream");
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return fail(std::string("corrupt Brotli stream (") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) + ")");
        }
    }
}

std::string_view media_type_for(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
        {".html", "text/html"},     {".htm", "text/html"},       {".css", "text/css"},
        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".json", "application/json"},
        {".svg", "image/svg+xml"},  {".png", "image/png"},       {".ico", "image/vnd.microsoft.icon"},
        {".txt", "text/plain"},     {".woff2", "font/woff2"},    {".wasm", "application/wasm"},
    };
    for (const auto& [extension, type] : by_extension) {
        // The whole suffix is compared, so "/a.json" does not match ".js". Case counts: "/a.PNG"
        // gets the default type.
        if (ends_with(key, extension)) return type;
    }
    return "application/octet-stream";
}

LocalContentResponse serve_local_content(const AssetTable& table, std::string_view request_url,
                                         std::string_view requesting_origin)
{
    // The query and the fragment are not part of the file name.
    std::string_view text = request_url.substr(0, request_url.find_first_of("?#"));

    // Stays empty when the URL does not begin with the scheme, "://" and the host; an empty path
    // leads to the index page.
    std::string_view path;
    if (text.starts_with(local_content_scheme) && text.substr(local_content_scheme.size()).starts_with("://") &&
        text.substr(local_content_scheme.size() + 3).starts_with(local_content_host)) {
        path = text.substr(local_content_scheme.size() + 3 + local_content_host.size());
    }
    if (path.ends_with('/')) path.remove_suffix(1);

    std::string decoded = url::percent_decode(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    const std::string key = decoded.starts_with('/') ? decoded : "/" + decoded;

    // Whatever names no file of its own gets the local page.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    const std::string* found = nullptr;
    for (const auto& candidate : candidates) {
        if (table.contains(candidate)) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) return server_error("no local content for " + key);

    auto body = table.read(*found);
    if (!body) return server_error(body.error().description);
    // Pages are text; no content security policy is configured, so a page is
    // sent as it is (no policy element, hashes or nonces).
    if (ends_with(*found, ".html")) *body = text::decode_utf8_lossy(*body);

    LocalContentResponse response{.status = 200, .headers = {}, .body = std::move(*body)};
    response.headers.emplace_back("Content-Type", media_type_for(*found));
    // An origin with control characters costs only this header; the content is still sent.
    if (is_header_safe(requesting_origin)) {
        response.headers.emplace_back("Access-Control-Allow-Origin", requesting_origin);
    }
    return response;
}

}  // namespace korvane::config
