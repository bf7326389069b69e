// Studio address resolution, the start address and the page object script.

#include "shell/page_object.hpp"
#include "shell/studio_address.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane::shell {
namespace {

// Also compared as text with href(), so it must stay in the form the parser serializes, trailing
// slash included.
constexpr const char* production = "https://studio.korvane.app/";

// An unset variable and an empty one are separate inputs here, which is why the value is optional
// and not just a string.
struct ResolutionCase {
    const char* name;
    std::optional<std::string> value;  // nullopt: the variable is unset
    std::string expected_href;
    std::string expected_origin;  // "null" for an opaque origin
};

TEST(StudioAddress, ResolvesTheVariableOrFallsBackSilently)
{
    // The first nine rows expect the fallback: no scheme to parse, port 99999 above 65535, an
    // unclosed IPv6 bracket, or malformed UTF-8. The later rows are accepted and expect the
    // normalized text, so the host is lower-cased and port 443 dropped while the path keeps its
    // case. The international host is split into two literals because a hex escape would otherwise
    // swallow the "d" after \xbc.
    const ResolutionCase cases[] = {
        {"unset", std::nullopt, production, "https://studio.korvane.app"},
        {"empty", "", production, "https://studio.korvane.app"},
        {"bare host", "studio.example", production, "https://studio.korvane.app"},
        {"relative path", "/app/", production, "https://studio.korvane.app"},
        {"invalid port", "http://studio.example:99999/", production, "https://studio.korvane.app"},
        {"invalid host", "http://[::1/", production, "https://studio.korvane.app"},
        {"invalid UTF-8", std::string("https://studio.example/\xff\xfe"), production, "https://studio.korvane.app"},
        {"overlong UTF-8", std::string("https://studio.example/\xc0\xaf"), production, "https://studio.korvane.app"},
        {"UTF-16 surrogate in UTF-8", std::string("https://studio.example/\xed\xa0\x80"), production,
         "https://studio.korvane.app"},
        // name:digits parses as scheme "localhost", path "8080": accepted.
        {"host:port", "localhost:8080", "localhost:8080", "null"},
        {"http with port", "http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"upper case", "HTTPS://Studio.EXAMPLE/App", "https://studio.example/App", "https://studio.example"},
        {"explicit default port", "https://studio.example:443/", "https://studio.example/", "https://studio.example"},
        {"path, query and fragment", "https://studio.example/app/?x=1#frag", "https://studio.example/app/?x=1#frag",
         "https://studio.example"},
        {"no trailing slash added beyond the empty path", "https://studio.example", "https://studio.example/",
         "https://studio.example"},
        {"spaces stripped by the parser", "  https://studio.example/ \t", "https://studio.example/",
         "https://studio.example"},
        {"international host",
         "https://st\xc3\xbc"
         "dio.example/",
         "https://xn--stdio-lva.example/", "https://xn--stdio-lva.example"},
        {"file scheme", "file:///srv/studio/index.html", "file:///srv/studio/index.html", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps unset apart from empty while turning the string into a view. The view borrows from
        // the row, which outlives the call.
        const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        const url::Url studio = resolve_studio_url(value, production);
        EXPECT_EQ(studio.href(), c.expected_href);
        EXPECT_EQ(studio.origin().serialize(), c.expected_origin);
    }
}

TEST(StudioAddress, DefaultPortAndCaseDoNotChangeTheOrigin)
{
    const auto plain = resolve_studio_url("https://studio.example", production);
    // Upper case and the explicit 443 vanish in parsing, and /deep is no part of an origin, so
    // both sides reduce to https and studio.example.
    const auto with_port = resolve_studio_url("HTTPS://STUDIO.example:443/deep", production);
    EXPECT_EQ(plain.origin(), with_port.origin());
}

TEST(StudioAddressDeathTest, ABuildWhoseDefaultDoesNotParseStops)
{
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its standard
    // error, so the message text is part of what is tested.
    EXPECT_DEATH(resolve_studio_url(std::nullopt, "not a url"), "default URL parses");
    // The variable is not consulted as a rescue either.
    EXPECT_DEATH(resolve_studio_url("", "studio.example"), "default URL parses");
}

TEST(StudioAddress, BuiltInDefaultIsTheProductionRoot)
{
    const auto studio = resolve_studio_url(std::nullopt, production);
    EXPECT_EQ(studio.scheme(), "https");
    EXPECT_EQ(studio.pathname(), "/");
    EXPECT_EQ(studio.search(), "");
    EXPECT_EQ(studio.hash(), "");
}

struct StartCase {
    const char* name;
    std::string studio;
    std::optional<std::string> argument;
    std::string expected_href;
};

// An argument is taken only when scheme, host and port all equal the studio's after parsing. Every
// refused row expects the studio address itself, with no error reported.
TEST(StartAddress, OnlyASameOriginArgumentIsTaken)
{
    const StartCase cases[] = {
        {"no argument", "https://studio.example/app/", std::nullopt, "https://studio.example/app/"},
        {"deeper path, query and fragment", "https://studio.example/", "https://studio.example/p/q?x=1&y=2#sec",
         "https://studio.example/p/q?x=1&y=2#sec"},
        {"explicit default port counts as the same origin", "https://studio.example/", "https://studio.example:443/p",
         "https://studio.example/p"},
        {"upper case host", "https://studio.example/", "https://STUDIO.EXAMPLE/p", "https://studio.example/p"},
        {"other scheme", "https://studio.example/", "http://studio.example/p", "https://studio.example/"},
        {"other port", "https://studio.example/", "https://studio.example:8443/p", "https://studio.example/"},
        {"sub-domain", "https://studio.example/", "https://a.studio.example/p", "https://studio.example/"},
        {"foreign host", "https://studio.example/", "https://evil.example/", "https://studio.example/"},
        {"not a URL", "https://studio.example/", "studio.example/p", "https://studio.example/"},
        {"empty", "https://studio.example/", "", "https://studio.example/"},
        {"sign-in link", "https://studio.example/", "korvane://auth/callback?token=abcdefghijklmnop",
         "https://studio.example/"},
        {"http studio with port", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/x?y#z",
         "http://127.0.0.1:8080/x?y#z"},
        {"http studio, port missing", "http://127.0.0.1:8080/", "http://127.0.0.1/x", "http://127.0.0.1:8080/"},
        // An opaque origin equals nothing, not even the same text.
        {"file studio", "file:///srv/studio/", "file:///srv/studio/page.html", "file:///srv/studio/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The studio text takes the same path as the variable would. A row whose studio failed to
        // parse would yield the production address and show up as a wrong href.
        const auto studio = resolve_studio_url(c.studio, production);
        const auto argument = c.argument ? std::optional<std::string_view>(*c.argument) : std::nullopt;
        EXPECT_EQ(choose_start_address(studio, argument).href(), c.expected_href);
    }
}

TEST(StartAddress, OnlyTheFirstUtf8ArgumentCounts)
{
    // A count of 1 covers just the program name, so there is no argument to return.
    const char* none[] = {"korvane-desktop", nullptr};
    EXPECT_EQ(first_argument(1, none), std::nullopt);

    const char* two[] = {"korvane-desktop", "https://studio.example/a", "https://studio.example/b", nullptr};
    EXPECT_EQ(first_argument(3, two), std::optional<std::string_view>("https://studio.example/a"));

    // The malformed first argument is not skipped in favour of the valid second one: the result is
    // nullopt.
    const char* bad[] = {"korvane-desktop", "https://studio.example/\xff", "https://studio.example/b", nullptr};
    EXPECT_EQ(first_argument(3, bad), std::nullopt);
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed)
{
    EXPECT_TRUE(text::is_valid_utf8(""));
    EXPECT_TRUE(text::is_valid_utf8("ascii"));
    // One sequence each of two, three and four bytes.
    EXPECT_TRUE(text::is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));  // é € 😀
    EXPECT_TRUE(text::is_valid_utf8("\xf4\x8f\xbf\xbf"));                      // U+10FFFF
    // A continuation byte with no lead byte before it.
    EXPECT_FALSE(text::is_valid_utf8("\x80"));
    EXPECT_FALSE(text::is_valid_utf8("\xc3"));              // truncated
    EXPECT_FALSE(text::is_valid_utf8("\xe2\x82"));          // truncated
    EXPECT_FALSE(text::is_valid_utf8("\xc1\xbf"));          // overlong
    EXPECT_FALSE(text::is_valid_utf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(text::is_valid_utf8("\xf0\x80\x80\xaf"));  // overlong
    EXPECT_FALSE(text::is_valid_utf8("\xed\xbf\xbf"));      // surrogate
    EXPECT_FALSE(text::is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    // A lead byte of F5 would start at U+140000, already past the last code point.
    EXPECT_FALSE(text::is_valid_utf8("\xf5\x80\x80\x80"));
}

TEST(PageObject, ScriptForTheApplicationVersion)
{
    // The script is compared character by character, so spacing, key order and the quoting of the
    // version are all fixed by this test.
    EXPECT_EQ(page_object_script("0.1.3"),
              R"(window.korvaneDesktop = Object.freeze({ version: "0.1.3", signInLinks: true });)");
    EXPECT_EQ(page_object_script("1.0.0-rc.1+build.5"),
              R"(window.korvaneDesktop = Object.freeze({ version: "1.0.0-rc.1+build.5", signInLinks: true });)");
}

TEST(PageObject, QuotedStringsEscapeWhatWouldEndOrBreakTheLiteral)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", R"("")"},
        {"0.1.3", R"("0.1.3")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001F\u007F")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"</script>", R"("</script>")"},
    };
    // The input is printed on failure because these rows carry no name.
    for (const auto& c : cases) EXPECT_EQ(quote_js_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvane::shell
