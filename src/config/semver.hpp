#pragma once

// Semantic Versioning 2.0.0 (https://semver.org): parse, canonical text and
// precedence.

#include "error.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // dot-separated identifiers

    // MAJOR.MINOR.PATCH[-PRE][+BUILD], never a leading "v".
    std::string text() const;

    // All five parts equal.
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict SemVer 2.0.0 grammar (no leading "v", no leading zeros in numeric
// parts, non-empty identifiers). The error names the input.
Result<SemVer> parse_semver(std::string_view text);

// SemVer 2.0.0 precedence: build metadata ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then the build parts as a final tie-break: identifier by
// identifier, two all-digit identifiers by numeric value (so "+1" and "+01"
// are equal), an all-digit identifier below an alphanumeric one, two
// alphanumeric ones in ASCII order; when one list is a prefix of the other the shorter
// ranks lower, so a version without build metadata ranks below the same
// version with it.
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace korvane::config
