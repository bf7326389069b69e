#pragma once

// The local content: the files of the frontend directory, compiled in as
// Brotli streams at build time, and how a request under the local-content
// scheme is answered. No content security policy applies to them.

#include "error.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::config {

// The custom scheme under which the window shell serves the local content,
// and its one host; together they make the app origin. Not "korvane", the
// scheme of sign-in links.
inline constexpr std::string_view local_content_scheme = "korvane-app";
inline constexpr std::string_view local_content_host = "localhost";
// "korvane-app://localhost"
inline constexpr std::string_view app_origin = "korvane-app://localhost";

// One compiled-in file: its key (beginning with "/") and its bytes as a
// Brotli stream.
struct AssetEntry {
    std::string key;
    std::string compressed;
};

// Built by the generated source from the frontend directory.
std::vector<AssetEntry> compiled_asset_entries();

// Read-only after start-up. Holds only the compressed bytes: every read
// decompresses again (no cache).
class AssetTable {
public:
    explicit AssetTable(std::vector<AssetEntry> entries);

    bool contains(std::string_view key) const;
    // The decompressed bytes of the file under `key`. Fails when there is no
    // such key, or when its stream does not decompress (a build defect).
    Result<std::string> read(std::string_view key) const;

    // Content-policy hashes, for every page and per page: none are ever
    // configured, so both stay empty.
    const std::vector<std::string>& global_policy_hashes() const { return m_global_policy_hashes; }
    const std::map<std::string, std::vector<std::string>, std::less<>>& page_policy_hashes() const
    {
        return m_page_policy_hashes;
    }

private:
    std::map<std::string, std::string, std::less<>> m_files;
    std::vector<std::string> m_global_policy_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> m_page_policy_hashes;
};

// The application's table: exactly the frontend directory's files.
AssetTable make_asset_table();

// Brotli-decompresses one complete stream (RFC 7932).
Result<std::string> brotli_decompress(std::string_view stream);

// What the local-content handler answers: the window shell turns it into
// its own scheme response.
struct LocalContentResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
};

// Answers one request under the local-content scheme. `request_url` is the
// request's URL as text; `requesting_origin` is the serialized origin of the
// requesting web view, named in Access-Control-Allow-Origin. Every path that
// names no file of its own gets "/index.html"; status 500 only when the table
// holds no page at all (or a stream is broken).
LocalContentResponse serve_local_content(const AssetTable& table, std::string_view request_url,
                                         std::string_view requesting_origin);

// The media type for a file key, by its extension.
std::string_view media_type_for(std::string_view key);

}  // namespace korvane::config
