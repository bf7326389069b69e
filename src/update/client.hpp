#pragma once

// The update client: asks the feed for a newer version, downloads the
// archive and proves it genuine before handing it over. Built anew for every
// attempt; keeps no state between checks and writes nothing to disk.

#include "config/semver.hpp"
#include "error.hpp"
#include "update/archive_bytes.hpp"
#include "update/limits.hpp"
#include "update/manifest.hpp"
#include "update/target.hpp"
#include "update/rfc3339.hpp"
#include "update/settings.hpp"
#include "update/verify.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::update {

// An offered update: everything the download and the install need.
struct AvailableUpdate {
    std::string current_version;       // canonical text of the running version
    std::string version;               // canonical text of the offered version
    std::optional<DateTime> date;      // "pub_date"
    std::optional<std::string> notes;  // "notes"
    url::Url download_url;
    std::string signature;                  // Base64 of the signature file
    nlohmann::json raw_json;                // the whole manifest as received
    UpdateSettings settings;                // public key and switches, for download and install
    std::filesystem::path bundle_location;  // what the install replaces
};

// Seams for tests; production keeps the defaults.
struct ClientOptions {
    // Trust exactly this CA bundle instead of the system's roots.
    std::optional<std::filesystem::path> ca_file;
    // Take this as the running executable (tests; normally the real one).
    std::optional<std::filesystem::path> executable_path;
    // A transfer with no byte for this long fails the attempt.
    std::chrono::seconds stall_timeout = default_stall_timeout;
    // The largest archive the download accepts, in bytes: the URL comes
    // from an unsigned manifest, so a response that never ends must fail
    // before the signature check could.
    std::uint64_t max_archive_bytes = default_archive_download_limit();
};

// Chunk length and the announced total length, if any.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
using FinishedCallback = std::function<void()>;

// A manifest larger than this disqualifies its endpoint.
inline constexpr std::size_t max_manifest_size = 4 * 1024 * 1024;
// What a Content-Length may make the download buffer reserve up front.
inline constexpr std::uint64_t max_reserved_archive = 1ULL << 30;

class UpdateClient {
public:
    // Fails when there is no endpoint, when the executable's path cannot be
    // read, or when it is not inside a Korvane bundle whose marker names
    // `app_identifier` (the configuration's identifier).
    static Result<UpdateClient> build(UpdateSettings settings, const config::SemVer& current_version,
                                      std::string_view app_identifier, ClientOptions options = {});

    // Nothing to install, an update, or the error of the last endpoint that
    // failed.
    Result<std::optional<AvailableUpdate>> check() const;

    // The archive bytes, verified. Nothing is kept when verification fails.
    Result<ArchiveBytes> download(const AvailableUpdate& update, const ChunkCallback& on_chunk = {},
                                  const FinishedCallback& on_finished = {}) const;

    const std::filesystem::path& bundle_location() const { return m_bundle_location; }

private:
    UpdateClient(UpdateSettings settings, config::SemVer current_version, ClientOptions options,
                 std::filesystem::path bundle_location);

    HttpOptions http_options() const;

    UpdateSettings m_settings;
    config::SemVer m_current_version;
    ClientOptions m_options;
    std::filesystem::path m_bundle_location;
};

// The checks an offered update's archive must pass: its signature, the
// configured key and the announced version. Views into `update`.
VerifyRequest verify_request(const AvailableUpdate& update);

// Verify (again) an archive for an offered update, as the install does before
// it touches the disk.
Result<void> verify(const AvailableUpdate& update, std::span<const std::uint8_t> archive);

// Picks the archive of `platform` from a manifest: the flat entry, or the
// first of the platform's keys present in "platforms".
Result<ArchiveEntry> select_archive(const Manifest& manifest, const Target& platform);

}  // namespace korvane::update
