#pragma once

// RFC 3339 date-times (section 5.6, "date-time"): full-date "T" full-time,
// with fractional seconds and an offset of "Z" or +hh:mm / -hh:mm.

#include "error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::update {

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 only for a leap second
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC

    // RFC 3339 text: fraction without trailing zeros, "Z" for a zero offset.
    std::string text() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The failure is the parser's reason, without the input.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace korvane::update
