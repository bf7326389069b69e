#include "config/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace korvane::config {

namespace {

// The input as it appears in an error: printable ASCII kept, everything else
// escaped, so the description stays one line whatever the input holds.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    out += '"';
    return out;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// <numeric identifier> of the core: "0" or a digit sequence without a leading
// zero, and it has to fit the field.
Result<std::uint64_t> parse_core_number(std::string_view part, std::string_view name)
{
    if (part.empty()) {
        return fail(fmt::format("{} is empty", name));
    }
    if (!all_digits(part)) {
        return fail(fmt::format("{} is not a number", name));
    }
    if (part.size() > 1 && part.front() == '0') {
        return fail(fmt::format("{} has a leading zero", name));
    }
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return fail(fmt::format("{} is too large", name));
        }
        value = value * 10 + digit;
    }
    return value;
}

enum class IdentifierKind { pre_release, build };

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release
// part a purely numeric identifier may not have a leading zero.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, IdentifierKind kind)
{
    const std::string_view name = kind == IdentifierKind::pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id =
            part.substr(start, dot == std::string_view::npos ? part.size() - start : dot - start);
        if (id.empty()) {
            return fail(fmt::format("{} has an empty identifier", name));
        }
        if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return fail(fmt::format("{} identifier {} has a character outside [0-9A-Za-z-]", name, quoted(id)));
        }
        if (kind == IdentifierKind::pre_release && all_digits(id) && id.size() > 1 && id.front() == '0') {
            return fail(fmt::format("pre-release identifier {} has a leading zero", quoted(id)));
        }
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) {
            return identifiers;
        }
        start = dot + 1;
    }
}

// Two all-digit strings by numeric value, at any length. Leading zeros (only
// possible in build metadata) are skipped first.
std::strong_ordering compare_digit_strings(std::string_view a, std::string_view b)
{
    const auto strip = [](std::string_view s) {
        const std::size_t first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view x = strip(a);
    const std::string_view y = strip(b);
    if (x.size() != y.size()) {
        return x.size() <=> y.size();
    }
    return x.compare(y) <=> 0;
}

std::strong_ordering compare_ascii(std::string_view a, std::string_view b)
{
    return a.compare(b) <=> 0;
}

// One pre-release identifier against another (SemVer 2.0.0 §11.4.1-3).
std::strong_ordering compare_pre_release_identifier(std::string_view a, std::string_view b)
{
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        return compare_digit_strings(a, b);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_ascii(a, b);
}

// One build identifier against another: the rule for pre-release
// identifiers, where all-digit ones compare by numeric value. Build
// identifiers may carry leading zeros, and "1" and "01" name the same number,
// so they compare equal.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b)
{
    return compare_pre_release_identifier(a, b);
}

// Identifier by identifier; when one list is a prefix of the other, the
// shorter one ranks lower.
template <typename CompareOne>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   CompareOne compare_one)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_one(a[i], b[i]); order != 0) {
            return order;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const
{
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    const auto append = [&out](char separator, const std::vector<std::string>& identifiers) {
        if (identifiers.empty()) {
            return;
        }
        out += separator;
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            if (i > 0) {
                out += '.';
            }
            out += identifiers[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text)
{
    const auto failure = [text](const Error& error) {
        return fail(fmt::format("invalid version {}: {}", quoted(text), error.description));
    };

    if (text.empty()) {
        return failure(Error{"empty"});
    }

    // The build part starts at the first "+"; the pre-release part at the first
    // "-" before it ("-" is an identifier character after that).
    std::string_view rest = text;
    std::optional<std::string_view> build_part;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    std::optional<std::string_view> pre_part;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }

    SemVer version;
    constexpr std::string_view field_names[] = {"major version", "minor version", "patch version"};
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.', start);
        const bool last = i == 2;
        if (!last && dot == std::string_view::npos) {
            return failure(Error{"expected MAJOR.MINOR.PATCH"});
        }
        if (last && dot != std::string_view::npos) {
            return failure(Error{"more than three numbers in MAJOR.MINOR.PATCH"});
        }
        const std::string_view part = rest.substr(start, last ? std::string_view::npos : dot - start);
        const auto number = parse_core_number(part, field_names[i]);
        if (!number) {
            return failure(number.error());
        }
        *fields[i] = *number;
        start = dot + 1;
    }

    if (pre_part) {
        auto identifiers = parse_identifiers(*pre_part, IdentifierKind::pre_release);
        if (!identifiers) {
            return failure(identifiers.error());
        }
        version.pre_release = std::move(*identifiers);
    }
    if (build_part) {
        auto identifiers = parse_identifiers(*build_part, IdentifierKind::build);
        if (!identifiers) {
            return failure(identifiers.error());
        }
        version.build = std::move(*identifiers);
    }
    return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b)
{
    if (const auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (const auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (const auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    // §11.3: a pre-release version has lower precedence than the normal one.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b)
{
    if (const auto order = compare_precedence(a, b); order != 0) {
        return order;
    }
    // An empty build list is a prefix of every other, so a version without
    // build metadata ranks below the same version with it.
    return compare_lists(a.build, b.build, compare_build_identifier);
}

}  // namespace korvane::config
