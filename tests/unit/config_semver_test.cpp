/*
 * Checks the version parser and the two orderings built on its result. Parsing is tested from both
 * sides: accepted texts must split into the right parts and print back unchanged, and rejected
 * texts must give an error whose wording is fixed for some cases. The orderings are tested with
 * lists sorted by hand, where the position in the list gives the expected answer for every pair.
 * One ordering ignores build metadata and the other uses it to break ties, so several tests feed
 * both kinds of input through the same parsing helper.
 */
#include "config/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::config {
namespace {

// Parses a text the test expects to be valid. On failure it records the error and returns a
// default SemVer, so the caller's comparison still runs and may report a second failure that
// follows from the first.
SemVer parsed(std::string_view text)
{
    auto version = parse_semver(text);
    EXPECT_TRUE(version.has_value()) << text << ": " << (version ? "" : version.error().description);
    return version.value_or(SemVer{});
}

// One accepted text with the parts it must split into. The identifiers are strings because leading
// zeros in build metadata and numbers beyond 64 bits have to survive.
struct ParseCase {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

TEST(SemVerParse, AcceptsTheGrammarAndKeepsEveryPart)
{
    // In "1.2.3----RC-SNAPSHOT" the first hyphen is the separator and the other three belong to
    // the identifier. A hyphen after the plus sign belongs to the build part. 18446744073709551615
    // is the largest 64-bit value and still fits, while a numeric pre-release identifier may be
    // longer than that.
    const std::vector<ParseCase> cases = {
        {"0.1.3", 0, 1, 3, {}, {}},
        {"0.0.0", 0, 0, 0, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", 1, 2, 3, {"---RC-SNAPSHOT", "12", "9", "1--", "12"}, {"788"}},
        {"1.0.0-rc.1+build-1.2", 1, 0, 0, {"rc", "1"}, {"build-1", "2"}},
        {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
        {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
    };
    for (const auto& c : cases) {
        const auto version = parse_semver(c.text);
        ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error().description;
        EXPECT_EQ(version->major, c.major) << c.text;
        EXPECT_EQ(version->minor, c.minor) << c.text;
        EXPECT_EQ(version->patch, c.patch) << c.text;
        EXPECT_EQ(version->pre_release, c.pre_release) << c.text;
        EXPECT_EQ(version->build, c.build) << c.text;
        EXPECT_EQ(version->text(), c.text) << "the canonical text of a valid version is its input";
    }
}

TEST(SemVerParse, RejectsWhatTheGrammarDoesNotAllow)
{
    // Leading zeros are refused in core numbers and in all-digit pre-release identifiers, though
    // build identifiers may have them. 18446744073709551616 is one more than 64 bits can hold. The
    // last entry gives its length explicitly, as otherwise the string would stop at the zero byte
    // and become the valid "1.2.3".
    const std::vector<std::string> cases = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.3",
        "V1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3\n",
        "01.1.1",
        "1.01.1",
        "1.1.01",
        "1..3",
        ".1.2",
        "1.2.",
        "-1.2.3",
        "+1.2.3",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-+",
        "1.2.3-+123",
        "1.2.3-alpha..1",
        "1.2.3-alpha.",
        "1.2.3-.alpha",
        "1.2.3-01",
        "1.2.3-alpha.01",
        "1.2.3-alpha_beta",
        "1.2.3+build..1",
        "1.2.3+build.",
        "1.2.3+a+b",
        "1.2.3-ä",
        "1.2-SNAPSHOT",
        "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
        "a.b.c",
        "1.2.x",
        "18446744073709551616.0.0",
        "0.18446744073709551616.0",
        "0.0.99999999999999999999999",
        std::string("1.2.3\0", 6),
    };
    for (const auto& text : cases) {
        const auto version = parse_semver(text);
        // The message reads the parsed value only when the expectation fails, which is just when
        // there is one.
        EXPECT_FALSE(version.has_value()) << "accepted: " << text << " as " << version->text();
    }
}

TEST(SemVerParse, ErrorIsOneLineAndNamesTheInput)
{
    const auto bad_zero = parse_semver("01.2.3");
    ASSERT_FALSE(bad_zero.has_value());
    // The whole text is compared, so the quoting and the name of the offending part are fixed
    // along with the reason.
    EXPECT_EQ(bad_zero.error().description, "invalid version \"01.2.3\": major version has a leading zero");

    const auto overflow = parse_semver("1.18446744073709551616.0");
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().description, "invalid version \"1.18446744073709551616.0\": minor version is too large");

    // The line feed in the input must show up in the message as the characters \x0a, because an
    // error description has to stay on one line.
    const auto control = parse_semver("1.2.3\n-x");
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error().description.find('\n'), std::string::npos);
    EXPECT_NE(control.error().description.find("\\x0a"), std::string::npos) << control.error().description;
}

// Each list is strictly increasing under the comparison named.
void expect_strictly_increasing(const std::vector<std::string>& chain,
                                std::strong_ordering (*compare)(const SemVer&, const SemVer&))
{
    // Runs through all ordered pairs, including each element with itself. With i = 2 and j = 5
    // "less" is expected, with the two swapped "greater", and with i = j "equal". This catches a
    // comparison that is right between neighbours but wrong across a distance or in one direction.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            const auto expected = i <=> j;
            EXPECT_EQ(compare(parsed(chain[i]), parsed(chain[j])), expected) << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(SemVerPrecedence, FollowsTheSemverOrgExampleChain)
{
    // Covers the pre-release rules in turn: a longer list ranks above its own prefix, numbers rank
    // below words, "beta.2" comes before "beta.11" by value, and the plain release ranks above all
    // its pre-releases.
    expect_strictly_increasing({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                                "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
                               compare_precedence);
}

TEST(SemVerPrecedence, ComparesCoreNumbersNumericallyAndPreReleaseByRule)
{
    // The identifiers of 20 and 21 digits both exceed 64 bits and must still compare as numbers,
    // where plain text order would put "1000..." before "9999...". Letters follow ASCII, so "Z"
    // comes before "a".
    expect_strictly_increasing({"0.0.0",
                                "0.0.1",
                                "0.0.9",
                                "0.0.10",
                                "0.1.3-rc.1",
                                "0.1.3",
                                "0.1.4",
                                "0.2.0",
                                "0.10.0",
                                "1.0.0-0",
                                "1.0.0-9",
                                "1.0.0-10",
                                "1.0.0-99999999999999999999",
                                "1.0.0-100000000000000000000",
                                "1.0.0-A",
                                "1.0.0-Z",
                                "1.0.0-a",
                                "1.0.0-a.0",
                                "1.0.0",
                                "2.0.0",
                                "10.0.0",
                                "18446744073709551615.0.0"},
                               compare_precedence);
}

TEST(SemVerPrecedence, IgnoresBuildMetadata)
{
    const std::vector<std::pair<std::string, std::string>> equal_pairs = {
        {"1.0.0", "1.0.0+build"},
        {"1.0.0+a", "1.0.0+b.2"},
        {"1.0.0-rc.1+001", "1.0.0-rc.1+1.x"},
    };
    for (const auto& [a, b] : equal_pairs) {
        EXPECT_EQ(compare_precedence(parsed(a), parsed(b)), std::strong_ordering::equal) << a << " vs " << b;
        // Equal precedence is not equality: == sees the build part, which compare_precedence
        // skips. Code that needs identical versions cannot use precedence for it.
        EXPECT_NE(parsed(a), parsed(b)) << "== compares all five parts";
        EXPECT_NE(compare_with_build(parsed(a), parsed(b)), std::strong_ordering::equal) << a << " vs " << b;
    }
}

TEST(SemVerWithBuild, BreaksTiesOnBuildIdentifiers)
{
    // Precedence first; then no build < build; identifiers one by one with
    // all-digit ones by value, numeric before alphanumeric, alphanumeric in
    // ASCII order; a prefix ranks lower.
    expect_strictly_increasing({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+1.0", "1.0.0+1.a", "1.0.0+01.b",
                                "1.0.0+2", "1.0.0+010", "1.0.0+99999999999999999999", "1.0.0+A", "1.0.0+a", "1.0.0+a.1",
                                "1.0.0+a.b", "1.0.0+b", "1.0.1"},
                               compare_with_build);
}

TEST(SemVerWithBuild, NumericallyEqualBuildIdentifiersAreEqual)
{
    // Leading zeros do not change a number: neither is an update of the other.
    const std::vector<std::pair<std::string, std::string>> equal_pairs = {
        {"1.0.0+1", "1.0.0+01"},
        {"1.0.0+0", "1.0.0+000"},
        {"1.0.0-rc.1+001", "1.0.0-rc.1+1"},
        {"1.0.0+a.010.b", "1.0.0+a.10.b"},
    };
    for (const auto& [a, b] : equal_pairs) {
        EXPECT_EQ(compare_with_build(parsed(a), parsed(b)), std::strong_ordering::equal) << a << " vs " << b;
        // The swapped call makes sure that equality holds in both directions.
        EXPECT_EQ(compare_with_build(parsed(b), parsed(a)), std::strong_ordering::equal) << b << " vs " << a;
    }
    // Ignoring zeros must not lose the value. Judging size by the number of digits without
    // dropping the zero first would put "01" above "2".
    EXPECT_EQ(compare_with_build(parsed("1.0.0+01"), parsed("1.0.0+2")), std::strong_ordering::less);
}

TEST(SemVerWithBuild, EqualWhenIdentical)
{
    for (const std::string text : {"1.0.0", "1.0.0+001", "1.0.0-beta.2+exp.sha.5114f85"}) {
        // Each side is parsed separately, so equality has to come from the contents, not from
        // comparing one object with itself.
        EXPECT_EQ(compare_with_build(parsed(text), parsed(text)), std::strong_ordering::equal) << text;
    }
}

}  // namespace
}  // namespace korvane::config
