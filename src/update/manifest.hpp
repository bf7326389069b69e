#pragma once

// The update feed's answer: a JSON object in flat form ("version", "url",
// "signature") or per-platform form ("version", "platforms").

#include "config/semver.hpp"
#include "error.hpp"
#include "update/rfc3339.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::update {

struct ArchiveEntry {
    url::Url url;
    std::string signature;  // Base64 of the whole signature file
};

using PlatformEntries = std::map<std::string, ArchiveEntry, std::less<>>;

struct Manifest {
    config::SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Flat form: one entry for every platform. Per-platform form: by key.
    std::variant<ArchiveEntry, PlatformEntries> archives;
    nlohmann::json raw;  // the whole answer as received
};

// Reads the body of a feed answer. Errors carry the texts of messages.hpp
// (duplicate field, missing field, the url/signature sentences, ...).
Result<Manifest> read_manifest(std::string_view body);

// The manifest's version text: every leading "v" removed, then SemVer.
Result<config::SemVer> parse_announced_version(std::string_view text);

}  // namespace korvane::update
