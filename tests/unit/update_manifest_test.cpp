// The feed's rules without the network: manifest reading, RFC 3339 dates,
// the version rule, platform values and endpoint placeholders, the update
// settings and the bundle location.

#include "config/plugin_settings.hpp"
#include "build_settings.hpp"
#include "update/bundle_location.hpp"
#include "update/http.hpp"
#include "update/minisign.hpp"
#include "update/client.hpp"
#include "update/manifest.hpp"
#include "update/target.hpp"
#include "update/rfc3339.hpp"
#include "update/settings.hpp"
#include "update/messages.hpp"
#include "update/version_rule.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

namespace korvane::update {
namespace {

using nlohmann::json;
using namespace testing;

// Feeds literal text to the update client's parsers and rules and compares the values or the exact
// error descriptions that come back. Most tests walk a local table of rows; the manifest table is
// a parameterised suite, so each row runs as a test with its own name. Values pass from one step
// to the next as in the client: read_manifest() supplies what select_archive() chooses from, and a
// parsed endpoint is serialised before expand_endpoint() fills it in. Only the Linux bundle test
// writes files, inside temporary directories. version() turns table text into a SemVer for the
// ordering test.
config::SemVer version(std::string_view text)
{
    auto v = config::parse_semver(text);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(v.has_value()) << text;
    // Text that does not parse has already failed the test above; the default value only lets the
    // caller finish its row.
    return v.value_or(config::SemVer{});
}

// ---- manifest ------------------------------------------------------------

struct ManifestCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    std::string name;
    // Held as a std::string so that a body can carry a NUL byte in the middle.
    std::string body;
    std::string expect;  // "ok <version>" or the error text
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the whole structure.
void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state of its own; it only gives the suite its parameter type.
class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

// The prefix of `expect` picks the branch. "ok 0.1.4" demands success, and the text after the
// first three characters must equal the parsed version; anything else must equal the whole error
// description.
TEST_P(ManifestTable, ReadsOrRefuses)
{
    const auto& c = GetParam();
    const auto manifest = read_manifest(c.body);
    if (c.expect.starts_with("ok ")) {
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a successful result.
        ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
        // Compares the version as the parser writes it back, so "vvv1.2.3-rc.1+b.7" must come out
        // as "1.2.3-rc.1+b.7", without the leading letters.
        EXPECT_EQ(manifest->version.text(), c.expect.substr(3));
    } else {
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().description, c.expect);
    }
}

// The url and signature members without braces. A row puts its own members in front and closes the
// object itself, so a row that adds another "url" gets a duplicate.
const std::string flat_tail = R"("url": "https://example.com/k.tar.gz", "signature": "c2ln")";

// `name` is another spelling of `version`, so giving both is a duplicate even when the values
// agree. Duplicates are refused at the top level, among the platforms and inside an entry, but not
// below an ignored key such as "extra". NUL offsets count bytes from zero: in nul_then_garbage the
// version part takes 21 bytes, flat_tail 58 and the closing brace 1, which puts the NUL at 80. The
// lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTable,
    ::testing::Values(
        ManifestCase{"flat", R"({"version": "0.1.4", )" + flat_tail + "}", "ok 0.1.4"},
        ManifestCase{"leading_v", R"({"version": "v0.1.4", )" + flat_tail + "}", "ok 0.1.4"},
        ManifestCase{"many_v", R"({"version": "vvv1.2.3-rc.1+b.7", )" + flat_tail + "}", "ok 1.2.3-rc.1+b.7"},
        ManifestCase{"name_alias", R"({"name": "0.2.0", )" + flat_tail + "}", "ok 0.2.0"},
        ManifestCase{"unknown_keys_ignored", R"({"version": "0.1.4", "extra": {"a": [1, 2]}, )" + flat_tail + "}",
                     "ok 0.1.4"},
        ManifestCase{"nulls_are_absent",
                     R"({"version": "0.1.4", "notes": null, "pub_date": null, "platforms": null, )" + flat_tail + "}",
                     "ok 0.1.4"},
        ManifestCase{
            "platforms_without_top_pair",
            R"({"version": "0.1.4", "platforms": {"linux-x86_64": {"url": "https://e.com/a", "signature": "s"}}})",
            "ok 0.1.4"},
        ManifestCase{"missing_version", "{" + flat_tail + "}", "missing field `version`"},
        ManifestCase{"numeric_version", R"({"version": 1, )" + flat_tail + "}",
                     "invalid type for `version`: expected a string"},
        ManifestCase{"null_version", R"({"version": null, )" + flat_tail + "}",
                     "invalid type for `version`: expected a string"},
        ManifestCase{"duplicate_version", R"({"version": "0.1.4", "version": "0.1.5", )" + flat_tail + "}",
                     "duplicate field `version`"},
        ManifestCase{"version_and_name", R"({"version": "0.1.4", "name": "0.1.4", )" + flat_tail + "}",
                     "duplicate field `version`"},
        ManifestCase{"duplicate_url", R"({"version": "0.1.4", "url": "https://a.com/", )" + flat_tail + "}",
                     "duplicate field `url`"},
        ManifestCase{
            "duplicate_in_entry",
            R"({"version": "0.1.4", "platforms": {"linux-x86_64": {"url": "https://e.com/a", "signature": "s", "signature": "t"}}})",
            "duplicate field `signature`"},
        ManifestCase{
            "duplicate_platform",
            R"({"version": "0.1.4", "platforms": {"linux-x86_64": {"url": "https://e.com/a", "signature": "s"}, "linux-x86_64": {"url": "https://e.com/b", "signature": "s"}}})",
            "duplicate field `linux-x86_64`"},
        // A key given twice is outside text: escaped to one line without
        // control characters.
        ManifestCase{
            "duplicate_platform_with_control_characters",
            R"({"version": "0.1.4", "platforms": {"a\nb\u0007\\": {"url": "https://e.com/a", "signature": "s"}, "a\nb\u0007\\": {"url": "https://e.com/b", "signature": "s"}}})",
            R"(duplicate field `a\x0ab\x07\x5c`)"},
        ManifestCase{"duplicate_key_with_c1_and_del",
                     "{\"version\": \"0.1.4\", \"platforms\": {\"\u0085\u007f\": {}, \"\u0085\u007f\": {}}}",
                     R"(duplicate field `\xc2\x85\x7f`)"},
        ManifestCase{"nul_then_garbage", std::string(R"({"version": "0.1.4", )" + flat_tail + "}") + '\0' + "garbage",
                     "the update manifest is not valid JSON: NUL byte at offset 80"},
        ManifestCase{"nul_inside_string",
                     std::string(R"({"version": "0.1.4", "notes": "a)") + '\0' + R"(b", )" + flat_tail + "}",
                     "the update manifest is not valid JSON: NUL byte at offset 32"},
        ManifestCase{"duplicate_inside_ignored_array",
                     R"({"version": "0.1.4", "extra": [{"a": 1, "a": 2}], )" + flat_tail + "}", "ok 0.1.4"},
        ManifestCase{"missing_url", R"({"version": "0.1.4", "signature": "s"})",
                     "the `url` field was not set on the updater response"},
        ManifestCase{"missing_signature", R"({"version": "0.1.4", "url": "https://e.com/a"})",
                     "the `signature` field was not set on the updater response"},
        ManifestCase{"numeric_signature", R"({"version": "0.1.4", "url": "https://e.com/a", "signature": 5})",
                     "invalid type for `signature`: expected a string"},
        ManifestCase{"entry_without_url", R"({"version": "0.1.4", "platforms": {"linux-x86_64": {"signature": "s"}}})",
                     "missing field `url`"},
        ManifestCase{"entry_without_signature",
                     R"({"version": "0.1.4", "platforms": {"darwin-x86_64": {"url": "https://e.com/a"}}})",
                     "missing field `signature`"},
        ManifestCase{"platforms_array", R"({"version": "0.1.4", "platforms": []})",
                     "invalid type for `platforms`: expected an object"},
        ManifestCase{"notes_number", R"({"version": "0.1.4", "notes": 3, )" + flat_tail + "}",
                     "invalid type for `notes`: expected a string"},
        ManifestCase{"bad_pub_date", R"({"version": "0.1.4", "pub_date": "2026-01-31 12:00:00", )" + flat_tail + "}",
                     "invalid value for `pub_date`: expected `T` between date and time at offset 10"},
        ManifestCase{"pub_date_feb_30",
                     R"({"version": "0.1.4", "pub_date": "2026-02-30T12:00:00Z", )" + flat_tail + "}",
                     "invalid value for `pub_date`: day out of range for the month"},
        ManifestCase{"array_manifest", "[1, 2]", "invalid type: the update manifest must be a JSON object"},
        ManifestCase{"deep_in_ignored_object",
                     R"({"version": "0.1.4", "x": {"y": {"z": {"a": 1, "a": 2}}}, )" + flat_tail + "}", "ok 0.1.4"}),
    [](const auto& info) { return info.param.name; });

// The JSON parser's reason echoes what it read last; outside bytes in it are
// escaped.
TEST(Manifest, JsonReasonStaysOneLineOfPrintableText)
{
    // Each body breaks the JSON at a point where raw bytes could reach the reason: a C1 control, a
    // newline and an escape character, then bytes that are not UTF-8, then a line break inside a
    // literal.
    for (const std::string& body : {std::string("{\"version\": \xc2\x85\n\x1b[31m}"), std::string("\xff\xfe{}"),
                                    std::string("{\"a\": tru\r\ne}")}) {
        const auto m = read_manifest(body);
        ASSERT_FALSE(m.has_value());
        EXPECT_TRUE(m.error().description.starts_with("the update manifest is not valid JSON: "))
            << m.error().description;
        for (const char c : m.error().description) {
            // Plain char may be signed; the cast keeps the value within 0 to 255, so a failure on
            // 0x85 prints 133 and not a negative number.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << int(byte) << " in " << m.error().description;
        }
    }
}

// Cases whose exact text belongs to another component (SemVer, URL, JSON
// parsers): they fail with our prefix.
TEST(Manifest, ForeignReasonsKeepOurPrefix)
{
    // "1.2" has no patch number, so it is not a SemVer. Only the start is compared, as the rest of
    // the text comes from the version parser.
    EXPECT_TRUE(read_manifest(R"({"version": "1.2", "url": "https://e.com/", "signature": "s"})")
                    .error()
                    .description.starts_with("invalid value for `version`: "));
    // "/k" is a relative reference and there is no base URL to resolve it against.
    EXPECT_TRUE(read_manifest(R"({"version": "1.2.3", "url": "/k", "signature": "s"})")
                    .error()
                    .description.starts_with("invalid value for `url`: "));
    // Four ways not to be a JSON document: markup, no input at all, text after a complete value,
    // and a string holding a byte that is not UTF-8.
    for (const std::string body : {"<html>", "", "{} x", "{\"a\": \"\xff\"}"})
        EXPECT_TRUE(read_manifest(body).error().description.starts_with("the update manifest is not valid JSON: "))
            << body;
}

TEST(Manifest, KeepsEveryFieldAndTheRawAnswer)
{
    // Carries the top-level pair and two Linux entries at once, each with a different URL and
    // signature, so the values chosen below show which one was used.
    const std::string body = R"({"version": "v0.1.4", "notes": "Faster", "pub_date": "2026-01-31T12:00:00.5+01:00",
        "url": "https://e.com/top", "signature": "top",
        "platforms": {"linux-x86_64": {"url": "https://e.com/l", "signature": "l"},
                      "linux-x86_64-app": {"url": "https://e.com/la", "signature": "la"}}, "x": 1})";
    const auto m = read_manifest(body);
    ASSERT_TRUE(m.has_value()) << m.error().description;
    EXPECT_EQ(m->notes, "Faster");
    ASSERT_TRUE(m->pub_date.has_value());
    // The date keeps its own offset and its fraction; it is not converted to UTC.
    EXPECT_EQ(m->pub_date->text(), "2026-01-31T12:00:00.5+01:00");
    // `raw` is the answer as it was sent: it still has the "v" in front of the version, and the
    // unknown key "x".
    EXPECT_EQ(m->raw, json::parse(body));
    // Per-platform form: the top-level pair is ignored and the specific key wins.
    const auto chosen = select_archive(*m, linux_x86_64);
    ASSERT_TRUE(chosen.has_value());
    // Both Linux keys are present. "linux-x86_64-app" stands first in the record's keys, so its
    // entry is taken and "linux-x86_64" is not reached.
    EXPECT_EQ(chosen->url.href(), "https://e.com/la");
    EXPECT_EQ(chosen->signature, "la");
}

TEST(Manifest, SelectsPlatformsByTheRecordsKeys)
{
    // No entry here has the "-app" form, so each selection has to fall back to the second key of
    // its record.
    const auto m = read_manifest(R"({"version": "0.1.4", "platforms": {
        "darwin-aarch64": {"url": "https://e.com/arm", "signature": "a"},
        "darwin-x86_64": {"url": "https://e.com/x", "signature": "x"},
        "linux-x86_64": {"url": "https://e.com/l", "signature": "l"}}})");
    ASSERT_TRUE(m.has_value());
    // The entry for the other Darwin processor comes first in the object, yet it must not be
    // picked: keys have to match in full, and the order in the feed does not count.
    EXPECT_EQ(select_archive(*m, macos_x86_64)->url.href(), "https://e.com/x");
    EXPECT_EQ(select_archive(*m, linux_x86_64)->url.href(), "https://e.com/l");

    // Reading succeeds although neither target below is listed. A missing platform is an error of
    // select_archive() alone, and its text lists the keys in the order they are tried.
    const auto other_only = read_manifest(R"({"version": "0.1.4", "platforms": {
        "darwin-aarch64": {"url": "https://e.com/arm", "signature": "a"}}})");
    EXPECT_EQ(select_archive(*other_only, macos_x86_64).error().description,
              "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
              "`platforms` object");
    EXPECT_EQ(select_archive(*other_only, linux_x86_64).error().description,
              "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");

    // With no `platforms` object the top-level pair serves whichever target asks.
    const auto flat = read_manifest(R"({"version": "0.1.4", "url": "https://e.com/f", "signature": "f"})");
    EXPECT_EQ(select_archive(*flat, macos_x86_64)->url.href(), "https://e.com/f");
}

TEST(Manifest, SurvivesHostileShapes)
{
    // The brackets are never closed either, so the expected text also shows that the depth limit
    // is reported ahead of the missing end.
    const std::string deep_array(100000, '[');
    const std::string deep_object = [] {
        std::string s;
        // Gives 50000 nested objects, so the limit is tried on objects as well as on arrays.
        for (int i = 0; i < 50000; ++i) s += "{\"a\":";
        return s;
    }();
    EXPECT_EQ(read_manifest(deep_array).error().description,
              "the update manifest is not valid JSON: nesting deeper than 64 levels");
    EXPECT_EQ(read_manifest(deep_object).error().description,
              "the update manifest is not valid JSON: nesting deeper than 64 levels");
    // Legitimate moderate nesting in an ignored key is fine.
    std::string nested = R"({"version": "0.1.4", "url": "https://e.com/", "signature": "s", "x": )";
    // Sixty arrays inside the manifest object make 61 levels, just under the limit of 64.
    nested += std::string(60, '[') + std::string(60, ']') + "}";
    EXPECT_TRUE(read_manifest(nested).has_value());
    // Big strings and numbers where strings belong.
    EXPECT_FALSE(read_manifest(R"({"version": 1e400, "url": "https://e.com/", "signature": "s"})").has_value());
    // A string of 1048576 nines has the right JSON type but no dots, so it must be refused as a
    // version, whatever its length.
    EXPECT_FALSE(read_manifest(R"({"version": ")" + std::string(1 << 20, '9') +
                               R"(", "url": "https://e.com/", "signature": "s"})")
                     .has_value());
}

// ---- RFC 3339 --------------------------------------------------------------

TEST(Rfc3339, ParsesValidForms)
{
    // Output is normalised: lower-case `t` and `z` become capitals, +00:00 becomes Z, and a
    // fraction is cut, not rounded, after nine digits. Second 60 is accepted when the time is
    // 23:59 UTC on the last day of a month. For example, 2015-07-01T05:29:60+05:30 is
    // 2015-06-30T23:59:60 in UTC, so it passes, and it is still written back with its local date.
    // 2024-02-29 passes as well, so the rule follows the calendar and not a list of actual leap
    // seconds.
    const struct {
        std::string input;
        std::string text;
    } cases[] = {
        {"2026-01-31T12:00:00Z", "2026-01-31T12:00:00Z"},
        {"2026-01-31t12:00:00z", "2026-01-31T12:00:00Z"},
        {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456789-05:30"},
        {"2026-01-31T12:00:00.1234567891+00:00", "2026-01-31T12:00:00.123456789Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00"},
        // Last days of months, leap-year February, and offsets that move
        // the date across a month or year boundary into UTC.
        {"2015-06-30T23:59:60Z", "2015-06-30T23:59:60Z"},
        {"2024-02-29T23:59:60Z", "2024-02-29T23:59:60Z"},
        {"2016-12-31T18:59:60-05:00", "2016-12-31T18:59:60-05:00"},
        {"2015-07-01T05:29:60+05:30", "2015-07-01T05:29:60+05:30"},
        {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.5Z"},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.input);
        // Fatal, because the next line reads the parsed value.
        ASSERT_TRUE(t.has_value()) << c.input << ": " << t.error().description;
        EXPECT_EQ(t->text(), c.text);
    }
}

TEST(Rfc3339, NamesTheFault)
{
    // Faults of form give a zero-based offset, faults of range only name the part. In "2026-1-31"
    // the month's second digit is due at offset 6, where a `-` stands. Leap seconds are judged
    // after conversion to UTC: 2016-12-31T23:59:60+01:00 is 22:59:60 there, and
    // 2016-12-30T18:59:60-05:00 is 23:59:60 but a day too early, so both are refused.
    const struct {
        std::string input;
        std::string reason;
    } cases[] = {
        {"", "empty input"},
        {"2026-1-31T12:00:00Z", "expected a digit at offset 6"},
        {"2026/01/31T12:00:00Z", "expected `-` at offset 4"},
        {"2026-13-01T12:00:00Z", "month out of range"},
        {"2025-02-29T12:00:00Z", "day out of range for the month"},
        {"2026-04-31T12:00:00Z", "day out of range for the month"},
        {"2026-01-31 12:00:00Z", "expected `T` between date and time at offset 10"},
        {"2026-01-31T24:00:00Z", "hour out of range"},
        {"2026-01-31T12:60:00Z", "minute out of range"},
        {"2026-01-31T12:00:61Z", "second out of range"},
        {"2026-01-31T12:00:60Z", "second out of range"},
        // 23:59:60 UTC, but not on the last day of its month.
        {"2026-01-30T23:59:60Z", "second out of range"},
        {"2024-02-28T23:59:60Z", "second out of range"},
        {"2016-12-31T23:59:60+01:00", "second out of range"},
        {"2017-01-01T00:59:60-01:00", "second out of range"},
        {"2016-12-30T18:59:60-05:00", "second out of range"},
        {"2026-01-31T12:00:00", "expected `Z` or a numeric offset at offset 19"},
        {"2026-01-31T12:00:00.Z", "expected a digit at offset 20"},
        {"2026-01-31T12:00:00+0100", "expected `:` at offset 22"},
        {"2026-01-31T12:00:00+24:00", "offset out of range"},
        {"2026-01-31T12:00:00Z ", "unexpected trailing characters at offset 20"},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.input);
        ASSERT_FALSE(t.has_value()) << c.input;
        // The description is the bare reason. The manifest reader puts "invalid value for
        // `pub_date`: " in front of it, as the manifest table shows.
        EXPECT_EQ(t.error().description, c.reason) << c.input;
    }
}

// ---- version rule ------------------------------------------------------------

TEST(VersionRule, OrdersBySemVerWithTheBuildTieBreak)
{
    // SemVer precedence ignores build metadata; this rule uses it to break a tie. No build part
    // sorts below any, and numeric identifiers compare as numbers, so +2 to +10 is an update where
    // a text comparison would say the opposite. A pre-release sorts below its release.
    const struct {
        std::string current;
        std::string announced;
        bool update;
        bool update_with_downgrades;
    } cases[] = {
        {"0.1.3", "0.1.4", true, true},
        {"0.1.3", "0.1.3", false, false},
        {"0.1.3", "0.1.2", false, true},
        {"0.1.3", "0.1.3+1", true, true},
        {"0.1.3+1", "0.1.3", false, true},
        {"0.1.3+2", "0.1.3+10", true, true},  // numeric build identifiers
        {"0.1.3+b", "0.1.3+a", false, true},
        {"0.1.3+1", "0.1.3+1", false, false},
        {"0.1.3", "0.1.4-beta.1", true, true},
        {"0.1.3", "0.1.3-beta.1", false, true},
        {"0.1.3-beta.2", "0.1.3-beta.11", true, true},
        {"0.1.3-beta", "0.1.3", true, true},
        {"0.1.3", "1.0.0", true, true},
        {"0.9.0", "0.10.0", true, true},
    };
    for (const auto& c : cases) {
        // Without downgrades the announced version must be strictly greater, so an equal one is
        // not offered again.
        EXPECT_EQ(is_update(version(c.current), version(c.announced), AllowDowngrades::no), c.update)
            << c.current << " -> " << c.announced;
        // With downgrades any difference counts, the build part included. Only the rows with
        // identical versions stay false.
        EXPECT_EQ(is_update(version(c.current), version(c.announced), AllowDowngrades::yes), c.update_with_downgrades)
            << c.current << " -> " << c.announced << " (downgrades allowed)";
    }
}

// ---- platform values and endpoints ----------------------------------------

TEST(Platform, RecordsForMacOSAndThisLinuxBuild)
{
    // These words do double duty: they replace the endpoint placeholders and they make up the keys
    // looked up in a manifest's `platforms` object.
    EXPECT_EQ(macos_x86_64.target, "darwin");
    EXPECT_EQ(macos_x86_64.arch, "x86_64");
    EXPECT_EQ(macos_x86_64.bundle_type, "app");
    // The key with the bundle type comes first because it is the more specific one, and selection
    // takes the first key that matches.
    EXPECT_EQ(macos_x86_64.keys[0], "darwin-x86_64-app");
    EXPECT_EQ(macos_x86_64.keys[1], "darwin-x86_64");
    EXPECT_EQ(linux_x86_64.target, "linux");
    EXPECT_EQ(linux_x86_64.arch, "x86_64");
    EXPECT_EQ(linux_x86_64.bundle_type, "app");
    EXPECT_EQ(linux_x86_64.keys[0], "linux-x86_64-app");
    EXPECT_EQ(linux_x86_64.keys[1], "linux-x86_64");
    // Compares addresses: this_target must be the very record that linux_target() returns for the
    // build's processor, not an equal copy.
    EXPECT_EQ(&this_target, &linux_target(this_processor));
#if defined(__x86_64__)
    // Ties the build's constant to the compiler's own macro. On a processor with neither macro, no
    // expectation is compiled here.
    EXPECT_EQ(this_processor, Processor::x86_64);
#elif defined(__aarch64__)
    EXPECT_EQ(this_processor, Processor::aarch64);
#endif
}

TEST(Platform, EachProcessorHasItsWordAndLinuxKeys)
{
    // The word appears in the record's `arch`, in both keys and in the expanded URL, so a new
    // processor needs a row in which all of these agree.
    const struct {
        Processor processor;
        std::string_view word;
        std::string_view first_key;
        std::string_view second_key;
    } rows[] = {
        {Processor::x86_64, "x86_64", "linux-x86_64-app", "linux-x86_64"},
        {Processor::aarch64, "aarch64", "linux-aarch64-app", "linux-aarch64"},
        {Processor::i686, "i686", "linux-i686-app", "linux-i686"},
        {Processor::armv7, "armv7", "linux-armv7-app", "linux-armv7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(processor_word(row.processor), row.word);
        // Bound by reference, as linux_target() hands out records whose addresses can be compared.
        const Target& values = linux_target(row.processor);
        EXPECT_EQ(values.target, "linux");
        EXPECT_EQ(values.arch, row.word);
        EXPECT_EQ(values.bundle_type, "app");
        EXPECT_EQ(values.keys[0], row.first_key);
        EXPECT_EQ(values.keys[1], row.second_key);
        // The braces are passed in raw here, whereas the next test passes a serialised URL;
        // expand_endpoint() has to recognise both forms.
        EXPECT_EQ(expand_endpoint("https://u.example/{{target}}/{{arch}}", "1.0.0", values),
                  "https://u.example/linux/" + std::string(row.word));
    }
}

TEST(Platform, ExpandsPlaceholdersInTheNormalisedUrl)
{
    // Placeholders may repeat and may stand in the path or the query. In the fourth row {{target}}
    // occurs twice and gives "darwin-darwin", while version 1.0.0+7 is written as 1.0.0%2B7.
    const struct {
        std::string endpoint;
        std::string version;
        // A pointer, so that a row refers to one of the existing platform records.
        const Target* platform;
        std::string request;
    } cases[] = {
        {"https://packages.korvane.app/desktop/latest.json", "0.1.3", &macos_x86_64,
         "https://packages.korvane.app/desktop/latest.json"},
        {"https://h.example/update/{{target}}/{{arch}}/{{current_version}}", "0.1.3", &macos_x86_64,
         "https://h.example/update/darwin/x86_64/0.1.3"},
        {"https://h.example/update/{{target}}/{{arch}}/{{current_version}}", "0.1.3", &linux_x86_64,
         "https://h.example/update/linux/x86_64/0.1.3"},
        {"https://h.example/{{bundle_type}}/{{target}}-{{target}}?v={{current_version}}&a={{arch}}", "1.0.0+7",
         &macos_x86_64, "https://h.example/app/darwin-darwin?v=1.0.0%2B7&a=x86_64"},
        {"https://h.example/u/{{current_version}}", "1.0.0-rc.1+7", &linux_x86_64,
         "https://h.example/u/1.0.0-rc.1%2B7"},
    };
    for (const auto& c : cases) {
        const auto endpoint = url::parse(c.endpoint);
        ASSERT_TRUE(endpoint.has_value()) << c.endpoint;
        // Serialising turns braces in a path into %7B and %7D but leaves those in a query as they
        // are, so a single endpoint can hold both forms of placeholder.
        EXPECT_EQ(expand_endpoint(endpoint->serialize(), c.version, *c.platform), c.request) << c.endpoint;
    }
}

TEST(Platform, EncodesTheVersionForUrls)
{
    // A bare `+` in a query is commonly read as a space, which would change the version the server
    // sees.
    EXPECT_EQ(encode_version_for_url("1.0.0+7"), "1.0.0%2B7");
    EXPECT_EQ(encode_version_for_url("0.1.3"), "0.1.3");
    // Control bytes, DEL and bytes from 0x80 up are escaped with upper-case digits. The space
    // stays, so this is not a general URL encoder.
    EXPECT_EQ(encode_version_for_url(std::string("a\x01\x7f\x80\xff b", 7)), "a%01%7F%80%FF b");
}

// ---- HTTP details ------------------------------------------------------------

TEST(Http, ContentLengthIsDigitsWithAnOptionalPlus)
{
    // The whole value must be decimal digits after at most one plus, so "12 34" does not yield 12,
    // and leading zeros do not mean octal. The largest 64-bit value is accepted; one more gives no
    // length instead of wrapping round to 0.
    const struct {
        std::string value;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"0", 0},
        {"104857600", 104857600},
        {"+42", 42},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
}

TEST(Http, ReasonPhrasesAndUserAgent)
{
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(304), "Not Modified");
    // An unknown code gives no phrase at all, not an empty or generic one, so a caller has to
    // handle the absence.
    EXPECT_EQ(reason_phrase(599), std::nullopt);
    EXPECT_EQ(reason_phrase(0), std::nullopt);
    EXPECT_EQ(user_agent(), std::string("korvane-desktop-updater/") + build::version);
}

// ---- settings ------------------------------------------------------------

TEST(Settings, ReadsBothSpellingsAndIgnoresTheRest)
{
    // Unknown keys, "windows" among them, are skipped without an error, so an entry may hold
    // settings this client does not use.
    const auto camel = parse_update_settings(json::parse(R"({
        "endpoints": ["https://a.example/latest.json", "https://b.example/{{target}}"], "pubkey": "cHVi",
        "requireSignedVersion": true, "allowDowngrades": true, "dangerousInsecureTransportProtocol": false,
        "windows": {"installMode": "passive"}, "somethingNew": 1})"));
    ASSERT_TRUE(camel.has_value()) << camel.error().description;
    EXPECT_EQ(camel->endpoints.size(), 2u);
    // The stored URL has its path braces percent-encoded already; this is the form in which
    // expand_endpoint() later meets the placeholder.
    EXPECT_EQ(camel->endpoints[1].href(), "https://b.example/%7B%7Btarget%7D%7D");
    EXPECT_EQ(camel->pubkey, "cHVi");
    EXPECT_EQ(camel->require_signed_version, RequireSignedVersion::yes);
    EXPECT_EQ(camel->allow_downgrades, AllowDowngrades::yes);
    EXPECT_EQ(camel->insecure_transport, InsecureTransport::forbidden);

    // The plain http endpoint is accepted only because the last key allows it, so this also shows
    // that the kebab-case switch takes effect before the endpoints are judged.
    const auto kebab = parse_update_settings(json::parse(R"({
        "endpoints": ["http://127.0.0.1:8000/latest.json"], "pubkey": "cHVi",
        "require-signed-version": true, "allow-downgrades": true, "dangerous-insecure-transport-protocol": true})"));
    ASSERT_TRUE(kebab.has_value()) << kebab.error().description;
    EXPECT_EQ(kebab->require_signed_version, RequireSignedVersion::yes);
    EXPECT_EQ(kebab->allow_downgrades, AllowDowngrades::yes);
    EXPECT_EQ(kebab->insecure_transport, InsecureTransport::allowed);

    // Only `pubkey` is required. A missing endpoint list reads as empty, and each switch that is
    // left out stays off.
    const auto defaults = parse_update_settings(json::parse(R"({"pubkey": "cHVi"})"));
    ASSERT_TRUE(defaults.has_value());
    EXPECT_TRUE(defaults->endpoints.empty());
    EXPECT_EQ(defaults->require_signed_version, RequireSignedVersion::no);
    EXPECT_EQ(defaults->allow_downgrades, AllowDowngrades::no);
    EXPECT_EQ(defaults->insecure_transport, InsecureTransport::forbidden);
}

TEST(Settings, TheCompiledInEntryIsValid)
{
    // Runs the entry the program is built with through the same parser, so a bad edit to it fails
    // here and not at start-up.
    const auto entry = config::make_plugin_settings().plugin_settings(config::facility_names::updater);
    ASSERT_TRUE(entry.has_value());
    const auto s = parse_update_settings(*entry);
    ASSERT_TRUE(s.has_value()) << s.error().description;
    ASSERT_EQ(s->endpoints.size(), 1u);
    EXPECT_EQ(s->endpoints[0].scheme(), "https");
    EXPECT_EQ(s->endpoints[0].pathname(), "/desktop/latest.json");
    EXPECT_EQ(s->pubkey.size(), 152u);
    // parse_update_settings() takes `pubkey` as any string, even "k" in the tests below, so the
    // key has to be decoded separately to know that it is well formed.
    const auto key = decode_public_key(s->pubkey);
    EXPECT_TRUE(key.has_value()) << key.error().description;
}

TEST(Settings, RefusesAnInsecureEndpointNamingTheKey)
{
    // The bad endpoint stands second, behind a valid one, so checking only the first would not be
    // enough. ftp is refused like http: the rule demands https and does not just exclude http.
    for (const char* endpoint : {"http://packages.korvane.app/latest.json", "ftp://x.example/", "HTTP://x.example/"}) {
        const auto s =
            parse_update_settings(json{{"endpoints", {"https://ok.example/", endpoint}}, {"pubkey", "cHVi"}});
        ASSERT_FALSE(s.has_value()) << endpoint;
        EXPECT_EQ(s.error().description,
                  "plugins.updater: The configured updater endpoint must use a secure protocol like `https`.");
    }
    // The upper-case scheme is normalised to "https" before the check.
    EXPECT_TRUE(parse_update_settings(json{{"endpoints", {"HTTPS://x.example/"}}, {"pubkey", "k"}}).has_value());
}

TEST(Settings, ShapeErrorsNameTheKey)
{
    // One setting in both spellings is a duplicate, and the error uses the camelCase name. The
    // exact same key given twice cannot be tested this way, because json::parse() keeps only one
    // of them before the settings are read.
    const struct {
        std::string settings;
        std::string error;
    } cases[] = {
        {R"([])", "plugins.updater: expected an object"},
        {R"({})", "plugins.updater: missing field `pubkey`"},
        {R"({"pubkey": 5})", "plugins.updater: invalid type for `pubkey`: expected a string"},
        {R"({"pubkey": "k", "endpoints": "https://a/"})",
         "plugins.updater: invalid type for `endpoints`: expected an array of URL strings"},
        {R"({"pubkey": "k", "endpoints": [3]})",
         "plugins.updater: invalid type for `endpoints`: expected an array of URL strings"},
        {R"({"pubkey": "k", "allowDowngrades": "yes"})",
         "plugins.updater: invalid type for `allowDowngrades`: expected a boolean"},
        {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": false})",
         "plugins.updater: duplicate field `allowDowngrades`"},
    };
    for (const auto& c : cases) {
        const auto s = parse_update_settings(json::parse(c.settings));
        ASSERT_FALSE(s.has_value()) << c.settings;
        EXPECT_EQ(s.error().description, c.error) << c.settings;
    }
    // Checked apart from the table because the end of the message comes from the URL parser; only
    // our part of it is fixed.
    const auto bad_url = parse_update_settings(json::parse(R"({"pubkey": "k", "endpoints": ["not a url"]})"));
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_TRUE(bad_url.error().description.starts_with("plugins.updater: invalid value for `endpoints`: "));
}

// ---- bundle location ---------------------------------------------------------

TEST(BundleLocation, MacOSRule)
{
    // The location is the executable's directory, or two levels higher when that directory ends in
    // Contents/MacOS. So /Applications/Korvane.app/Contents/MacOS gives /Applications/Korvane.app,
    // while /usr/local/bin stays as it is. The bundle's name is not examined, since
    // "/Contents/MacOS" gives "/". A bare file name has no directory, and "/" has no file name, so
    // both fail.
    const struct {
        std::string executable;
        std::string location;  // empty: fails
    } cases[] = {
        {"/Applications/Korvane.app/Contents/MacOS/korvane-desktop", "/Applications/Korvane.app"},
        {"/Users/a/Apps/Korvane.app/Contents/MacOS/korvane-desktop", "/Users/a/Apps/Korvane.app"},
        {"/usr/local/bin/korvane-desktop", "/usr/local/bin"},
        {"/Contents/MacOS/korvane-desktop", "/"},
        {"/korvane-desktop", "/"},
        {"korvane-desktop", ""},
        {"/", ""},
    };
    for (const auto& c : cases) {
        const auto location = macos_bundle_location(c.executable);
        if (c.location.empty()) {
            // Fatal in both branches, because the line after it reads the error or the value.
            ASSERT_FALSE(location.has_value()) << c.executable;
            EXPECT_EQ(location.error().description, "Failed to determine updater package extract path.");
        } else {
            ASSERT_TRUE(location.has_value()) << c.executable;
            EXPECT_EQ(location->string(), c.location) << c.executable;
        }
    }
}

TEST(BundleLocation, LinuxNeedsABundleMarkerNamingUs)
{
    // The directory stands in for an unpacked bundle: the executable and its marker lie side by
    // side in it.
    TempDir dir;
    const fs::path executable = dir / "korvane-desktop";
    write_file(executable, "binary");
    const fs::path marker = dir / "korvane-bundle.json";

    // Has to run before a marker is written: the executable alone does not make its directory a
    // bundle.
    const auto without = linux_bundle_location(executable, "com.brellic.korvane");
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error().description, "Failed to determine updater package extract path.");

    // Both `identifier` and `executable` must be present and match; extra keys such as "format" do
    // no harm. The last row is still valid JSON, since trailing spaces are allowed, so it is the
    // size of more than 70000 bytes that gets it refused.
    const struct {
        std::string content;
        bool ok;
    } markers[] = {
        {R"({"identifier": "com.brellic.korvane", "executable": "korvane-desktop"})", true},
        {R"({"identifier": "com.brellic.korvane", "executable": "korvane-desktop", "format": 1})", true},
        {R"({"identifier": "com.example.other", "executable": "korvane-desktop"})", false},
        {R"({"identifier": "com.brellic.korvane", "executable": "other"})", false},
        {R"({"identifier": "com.brellic.korvane"})", false},
        {R"(["com.brellic.korvane", "korvane-desktop"])", false},
        {"not json", false},
        {R"({"identifier": "com.brellic.korvane", "executable": "korvane-desktop"})" + std::string(70000, ' '), false},
    };
    for (const auto& m : markers) {
        write_file(marker, m.content);
        const auto location = linux_bundle_location(executable, "com.brellic.korvane");
        // Shortened because the last row would otherwise put its 70000 spaces into the failure
        // message.
        EXPECT_EQ(location.has_value(), m.ok) << m.content.substr(0, 100);
        if (location) {
            // The result is the directory holding the executable and the marker, not the path of
            // either file.
            EXPECT_EQ(*location, dir.path());
        }
    }

    // A marker that is a symbolic link (to a valid marker elsewhere) does not count.
    TempDir elsewhere;
    // The same content passes as an ordinary file in the first row above, so only the link can be
    // the cause of the refusal.
    write_file(elsewhere / "m.json", R"({"identifier": "com.brellic.korvane", "executable": "korvane-desktop"})");
    // The last row left a marker behind, and a symbolic link cannot be created at a path that
    // already exists.
    fs::remove(marker);
    fs::create_symlink(elsewhere / "m.json", marker);
    EXPECT_FALSE(linux_bundle_location(executable, "com.brellic.korvane").has_value());
}

}  // namespace
}  // namespace korvane::update
