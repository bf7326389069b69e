#pragma once

// Whether an announced version is an update for the running one.

#include "config/semver.hpp"

namespace korvane::update {

enum class AllowDowngrades { no, yes };

// By default: strictly newer by SemVer precedence with the build parts as the
// final tie-break. With downgrades allowed: any difference in any part.
bool is_update(const config::SemVer& current, const config::SemVer& announced, AllowDowngrades allow);

} // namespace korvane::update
