#include "links/sign_in_link.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::links {
namespace {

using test_support::parsed;

// Gives a token of an exact length for the tests of the length limits. The alphabet has 64
// characters and repeats, so a run of 128 is the alphabet twice and a run of 129 ends in another
// 'A'.
std::string alphabet_run(std::size_t length)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[i % alphabet.size()]);
    return out;
}

// One link and the address it must route to; nullopt means that the link is not routed. `studio`
// has a default, so just the rows about the studio address itself name one.
struct RouteCase {
    std::string name;
    std::string link;
    std::optional<std::string> expected;  // the callback address's href
    std::string studio = "https://studio.example/";
};

const std::string T = "Abc-_0123456789xyzT";  // 19 bytes of the alphabet
// The expected address keeps the studio's scheme and host but takes this path and query, whatever
// path the studio address had.
const std::string callback = "https://studio.example/v1/auth/callback?token=";

TEST(RouteSignInLink, FollowsTheRoutingRule)
{
    // A token routes with 16 to 128 characters of the alphabet, counted after percent-decoding:
    // abcdefgh%2Dijklmnop is checked as the 17 characters abcdefgh-ijklmnop and is carried in that
    // form. The first token pair decides, so a short first token is not rescued by a good second
    // one.
    const std::vector<RouteCase> cases = {
        {"16 characters route", "korvane://auth/callback?token=" + alphabet_run(16), callback + alphabet_run(16)},
        {"15 do not", "korvane://auth/callback?token=" + alphabet_run(15), std::nullopt},
        {"128 route", "korvane://auth/callback?token=" + alphabet_run(128), callback + alphabet_run(128)},
        {"129 do not", "korvane://auth/callback?token=" + alphabet_run(129), std::nullopt},
        {"empty token", "korvane://auth/callback?token=", std::nullopt},
        {"no query", "korvane://auth/callback", std::nullopt},
        {"no token pair", "korvane://auth/callback?state=" + T, std::nullopt},
        {"token name without =", "korvane://auth/callback?token", std::nullopt},
        {"upper-case scheme is lowered by the parser", "KORVANE://auth/callback?token=" + T, callback + T},
        {"host is case-sensitive", "korvane://Auth/callback?token=" + T, std::nullopt},
        {"path is case-sensitive", "korvane://auth/Callback?token=" + T, std::nullopt},
        {"trailing slash", "korvane://auth/callback/?token=" + T, std::nullopt},
        {"no host", "korvane:auth/callback?token=" + T, std::nullopt},
        {"empty host", "korvane:///callback?token=" + T, std::nullopt},
        {"other scheme", "https://auth/callback?token=" + T, std::nullopt},
        {"other host", "korvane://evil/callback?token=" + T, std::nullopt},
        {"percent-encoded host is not auth", "korvane://a%75th/callback?token=" + T, std::nullopt},
        {"port dropped", "korvane://auth:8080/callback?token=" + T, callback + T},
        {"user info dropped", "korvane://user:pw@auth/callback?token=" + T, callback + T},
        {"other pairs, second token and fragment dropped",
         "korvane://auth/callback?state=x&token=" + T + "&token=ZZZZZZZZZZZZZZZZZZ#frag", callback + T},
        {"first token invalid, later valid", "korvane://auth/callback?token=short&token=" + T, std::nullopt},
        {"empty pieces skipped", "korvane://auth/callback?&&token=" + T + "&", callback + T},
        {"encoded name counts", "korvane://auth/callback?tok%65n=" + T, callback + T},
        {"%2D checked and carried decoded", "korvane://auth/callback?token=abcdefgh%2Dijklmnop",
         callback + "abcdefgh-ijklmnop"},
        {"plus is a space", "korvane://auth/callback?token=abcdefgh+ijklmnop", std::nullopt},
        {"%20", "korvane://auth/callback?token=abcdefgh%20ijklmnop", std::nullopt},
        {"dot", "korvane://auth/callback?token=abcdefgh.ijklmnop", std::nullopt},
        {"padding", "korvane://auth/callback?token=abcdefghijklmnop==", std::nullopt},
        {"encoded padding", "korvane://auth/callback?token=abcdefghijklmnop%3D", std::nullopt},
        {"non-ASCII", "korvane://auth/callback?token=abcdefgh\xC3\xA9ijklmnop", std::nullopt},
        {"bad escape decodes to itself", "korvane://auth/callback?token=abcdefgh%zzijklmnop", std::nullopt},
        {"percent-encoded NUL", "korvane://auth/callback?token=abcdefgh%00ijklmnop", std::nullopt},
        {"studio path, query and fragment dropped", "korvane://auth/callback?token=" + T,
         "https://studio.example/v1/auth/callback?token=" + T, "https://studio.example/app/?x=1#f"},
        {"non-default port kept", "korvane://auth/callback?token=" + T,
         "http://127.0.0.1:8123/v1/auth/callback?token=" + T, "http://127.0.0.1:8123/deep/page"},
        {"studio user info kept", "korvane://auth/callback?token=" + T,
         "https://me:pw@studio.example/v1/auth/callback?token=" + T, "https://me:pw@studio.example/"},
        {"studio that cannot be a base", "korvane://auth/callback?token=" + T, std::nullopt,
         "mailto:someone@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto routed = route_sign_in_link(parsed(c.link), parsed(c.studio));
        if (c.expected) {
            ASSERT_TRUE(routed);
            EXPECT_EQ(routed->href(), *c.expected);
            // The absence of a fragment is checked apart from the href, on the component itself,
            // because both the link and the studio address may bring one along.
            EXPECT_FALSE(routed->fragment_component());
        } else {
            EXPECT_FALSE(routed) << routed->href();
        }
    }
}

// The outer Result says whether the receiver worked, the optional whether there was a delivery at
// all, and the delivery itself may be empty. A failed receiver counts as no link, so start-up can
// go on with the ordinary first page.
TEST(ChooseFirstPage, FirstRoutingLinkInDeliveryOrderElseNothing)
{
    const url::Url studio = parsed("https://studio.example/");
    const url::Url web = parsed("https://elsewhere.example/");
    const url::Url bad = parsed("korvane://auth/callback?token=short");
    const url::Url first = parsed("korvane://auth/callback?token=" + T);
    const url::Url second = parsed("korvane://auth/callback?token=" + alphabet_run(40));

    using Current = Result<std::optional<platform::LinkDelivery>>;
    // `web` has another scheme and `bad` a token of five characters; both are passed over without
    // ending the search, and `first` wins over `second` by its place.
    EXPECT_EQ(choose_first_page(Current{platform::LinkDelivery{web, bad, first, second}}, studio),
              parsed(callback + T));
    // With the order turned round the 40-character token wins, so the choice goes by position and
    // not by the token.
    EXPECT_EQ(choose_first_page(Current{platform::LinkDelivery{second, first}}, studio),
              parsed(callback + alphabet_run(40)));
    EXPECT_EQ(choose_first_page(Current{platform::LinkDelivery{web, bad}}, studio), std::nullopt);
    EXPECT_EQ(choose_first_page(Current{platform::LinkDelivery{}}, studio), std::nullopt);
    EXPECT_EQ(choose_first_page(Current{std::nullopt}, studio), std::nullopt);
    EXPECT_EQ(choose_first_page(Current{std::unexpected(Error{"receiver failed"})}, studio), std::nullopt);
}

// An argument is kept when it is valid UTF-8, parses as an absolute URL and has exactly a listed
// scheme; korvanex is not matched by its beginning. The host and path are not judged here, so
// korvane:opaque stays and is left for route_sign_in_link to refuse.
TEST(LinksFromArguments, KeepsAbsoluteUrlsOfTheSchemeListInOrder)
{
    const std::vector<std::string> schemes = {"korvane"};
    const std::vector<std::string> arguments = {
        "korvane://auth/callback?token=" + T,
        "https://studio.korvane.app/",  // another scheme
        "auth/callback",                // relative: not a URL
        "",
        "KORVANE://second",  // scheme compared after lower-casing
        "korvane:opaque",
        "korvane://bad\xFFhost",  // not UTF-8
        "korvanex://auth/callback",
    };
    const auto delivery = links_from_arguments(arguments, schemes);
    std::vector<std::string> hrefs;
    for (const auto& link : delivery) hrefs.push_back(link.href());
    EXPECT_EQ(hrefs,
              (std::vector<std::string>{"korvane://auth/callback?token=" + T, "korvane://second", "korvane:opaque"}));
    // An empty scheme list accepts nothing; it does not mean that every scheme is welcome.
    EXPECT_TRUE(links_from_arguments(arguments, std::vector<std::string>{}).empty());
}

}  // namespace
}  // namespace korvane::links
