#pragma once

// The package identity: name, parsed version and descriptive texts.

#include "config/semver.hpp"
#include "error.hpp"

#include <string>
#include <string_view>

namespace korvane::config {

inline constexpr std::string_view package_description = "Korvane desktop app: the studio in its own window";
inline constexpr std::string_view package_name = "korvane-desktop";

struct PackageIdentity {
    std::string name;
    SemVer version;  // version.text() is what the page and the update feed see
    std::string authors;
    std::string description;
    std::string package_name;
};

// Fails when the version text is not a semantic version.
Result<PackageIdentity> make_package_identity(std::string_view version_text);

}  // namespace korvane::config
