#pragma once

// Whether an announced version is an update for the running one.

#include "config/semver.hpp"

#include <string_view>

namespace korvane::update {

enum class AllowDowngrades { no, yes };

// By default: strictly newer by SemVer precedence with the build parts as the
// final tie-break. With downgrades allowed: any difference in any part.
bool is_update(const config::SemVer& current, const config::SemVer& announced, AllowDowngrades allow);

// Feeds and signing tools may write "v1.2.3" (even "vv1.2.3"): every leading
// "v" removed, the rest left for the SemVer parser to judge.
std::string_view without_leading_v(std::string_view text);

}  // namespace korvane::update
