/*
 * Reads a date-time strictly from left to right into a DateTime, and prints one back as text. The
 * parser drives a small cursor that fails with the offset where the text went wrong. Each range is
 * checked once the fields it depends on are known: a day needs its year and month, a leap second
 * needs the offset. The fields stay in local time as written; UTC is worked out only for the
 * leap-second check.
 */
#include "update/rfc3339.hpp"

#include "update/messages.hpp"

#include <fmt/format.h>

namespace korvane::update {
namespace {

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` indexes the table, so it must already be 1 to 12; the parser checks that before it asks.
int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Whether `minutes` past local midnight of year-month-day (minus the offset,
// so possibly negative or beyond one day) is 23:59 UTC on the last day of a
// month.
bool is_leap_second_instant(int year, int month, int day, int minutes)
{
    // One shift of a day is enough: local minutes run from 0 to 1439 and the offset from -1439 to
    // 1439, so the difference lies between -1439 and 2878.
    int day_shift = 0;
    if (minutes < 0) {
        minutes += 1440;
        day_shift = -1;
    } else if (minutes >= 1440) {
        minutes -= 1440;
        day_shift = 1;
    }
    if (minutes != 23 * 60 + 59) return false;
    day += day_shift;
    // 2017-01-01T08:59:60+09:00 arrives as 539 - 540 = -1 minutes, which becomes 1439 on day 0;
    // that steps back to 31 December 2016, so the leap second is accepted.
    if (day < 1) {
        if (--month < 1) {
            month = 12;
            --year;
        }
        day = days_in_month(year, month);
    } else if (day > days_in_month(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return day == days_in_month(year, month);
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::size_t offset() const { return m_offset; }
    bool at_end() const { return m_offset == m_text.size(); }
    // The '\0' at the end matches no digit and no character the parser asks for, so input that is
    // too short fails like a wrong character.
    char peek() const { return at_end() ? '\0' : m_text[m_offset]; }
    void skip() { ++m_offset; }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Takes exactly `count` digits: in "2024-7-01" the month fails at the second "-". On failure
    // the cursor stays on the offending character.
    Result<int> digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!is_digit(peek())) return fail(fmt::format(messages::rfc3339::expected_digit, m_offset));
            value = value * 10 + (peek() - '0');
            skip();
        }
        return value;
    }

    Result<void> expect(char c)
    {
        if (peek() != c) return fail(fmt::format(messages::rfc3339::expected_char, c, m_offset));
        skip();
        return {};
    }

private:
    std::string_view m_text;
    std::size_t m_offset = 0;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view input)
{
    if (input.empty()) return fail(std::string(messages::rfc3339::empty));
    Reader in(input);
    DateTime t;

    // full-date = date-fullyear "-" date-month "-" date-mday
    KORVANE_TRY_ASSIGN(year, in.digits(4));
    KORVANE_TRY(in.expect('-'));
    KORVANE_TRY_ASSIGN(month, in.digits(2));
    KORVANE_TRY(in.expect('-'));
    KORVANE_TRY_ASSIGN(day, in.digits(2));
    if (*month < 1 || *month > 12) return fail(std::string(messages::rfc3339::month_range));
    if (*day < 1 || *day > days_in_month(*year, *month)) return fail(std::string(messages::rfc3339::day_range));

    // "T" (the RFC allows lower case too)
    if (in.peek() != 'T' && in.peek() != 't')
        return fail(fmt::format(messages::rfc3339::expected_separator, in.offset()));
    in.skip();

    // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
    KORVANE_TRY_ASSIGN(hour, in.digits(2));
    KORVANE_TRY(in.expect(':'));
    KORVANE_TRY_ASSIGN(minute, in.digits(2));
    KORVANE_TRY(in.expect(':'));
    KORVANE_TRY_ASSIGN(second, in.digits(2));
    if (*hour > 23) return fail(std::string(messages::rfc3339::hour_range));
    if (*minute > 59) return fail(std::string(messages::rfc3339::minute_range));
    // 60 passes for now at any time of day; whether it is a leap second depends on the offset,
    // which has not been read yet.
    if (*second > 60) return fail(std::string(messages::rfc3339::second_range));

    std::uint32_t nanosecond = 0;
    if (in.peek() == '.') {
        in.skip();
        if (!Reader::is_digit(in.peek())) return fail(fmt::format(messages::rfc3339::expected_digit, in.offset()));
        // Digits beyond nanoseconds are read and dropped.
        int place = 0;
        while (Reader::is_digit(in.peek())) {
            // At most nine digits are kept, so the value stays below 10^9 and fits 32 bits.
            if (place < 9) {
                nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
                ++place;
            }
            in.skip();
        }
        // Scales a short fraction up to nanoseconds: ".25" leaves 25 with `place` at 2, and seven
        // more factors of ten give 250000000.
        for (; place < 9; ++place) nanosecond *= 10;
    }

    // time-offset = "Z" / time-numoffset
    int offset = 0;
    if (in.peek() == 'Z' || in.peek() == 'z') {
        in.skip();
    } else if (in.peek() == '+' || in.peek() == '-') {
        const int sign = in.peek() == '-' ? -1 : 1;
        in.skip();
        KORVANE_TRY_ASSIGN(offset_hours, in.digits(2));
        KORVANE_TRY(in.expect(':'));
        KORVANE_TRY_ASSIGN(offset_minutes, in.digits(2));
        if (*offset_hours > 23 || *offset_minutes > 59) return fail(std::string(messages::rfc3339::offset_range));
        // The sign covers hours and minutes alike: -03:30 gives -(3 * 60 + 30) = -210.
        offset = sign * (*offset_hours * 60 + *offset_minutes);
    } else {
        return fail(fmt::format(messages::rfc3339::expected_offset, in.offset()));
    }
    if (!in.at_end()) return fail(fmt::format(messages::rfc3339::trailing, in.offset()));

    // A leap second is inserted only as 23:59:60 UTC on the last day of a
    // month; the local text shows it at the same instant, so move it to UTC
    // (which may change the date) before checking.
    if (*second == 60 && !is_leap_second_instant(*year, *month, *day, *hour * 60 + *minute - offset))
        return fail(std::string(messages::rfc3339::second_range));

    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    t.nanosecond = nanosecond;
    t.offset_minutes = offset;
    return t;
}

std::string DateTime::text() const
{
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
    // A nonzero value has a nonzero digit, so the trimming loop stops before the string is empty;
    // 5000000 becomes "005".
    if (nanosecond != 0) {
        std::string fraction = fmt::format("{:09}", nanosecond);
        while (fraction.back() == '0') fraction.pop_back();
        out += '.';
        out += fraction;
    }
    if (offset_minutes == 0) {
        out += 'Z';
    } else {
        // Splitting the absolute value keeps the minus sign out of both parts: -210 gives 210,
        // then 03 and 30.
        const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return out;
}

}  // namespace korvane::update
