#pragma once

// The update settings: the "updater" entry of the plugin settings, read once
// at start-up and fixed for the life of the process.

#include "error.hpp"
#include "update/http.hpp"
#include "update/verify.hpp"
#include "update/version_rule.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korvane::update {

struct UpdateSettings {
    std::vector<url::Url> endpoints;  // tried in order; may hold placeholders
    std::string pubkey;               // Base64 of a minisign public-key file
    RequireSignedVersion require_signed_version = RequireSignedVersion::no;
    AllowDowngrades allow_downgrades = AllowDowngrades::no;
    InsecureTransport insecure_transport = InsecureTransport::forbidden;
};

// Reads the "updater" value. Both spellings of each switch are accepted
// ("allowDowngrades" and "allow-downgrades"); "windows" and unknown keys are
// ignored. Any failure, including an endpoint that is not https while
// insecure transport is forbidden, names the key "plugins.updater":
// start-up reports it and ends with status 101.
Result<UpdateSettings> parse_update_settings(const nlohmann::json& updater);

}  // namespace korvane::update
