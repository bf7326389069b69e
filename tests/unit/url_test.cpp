// What the web-platform-tests data does not cover: origins compared as
// values, application/x-www-form-urlencoded, the percent-encoding data, the
// query and fragment setters, failure texts, and the host record.

#include "parsed_url.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::url {
namespace {

using test_support::parsed;

// ---- origins -----------------------------------------------------------------

struct OriginPair {
    std::string a;
    std::string b;
    // The expected result of comparing the two origins, whichever side comes first.
    bool same;
};

TEST(UrlOrigin, TupleOriginsCompareSchemeHostAndPortByValue)
{
    // The IPv4 rows all reach the same 32-bit number: 2130706433 is 0x7F000001, and in "0177.1"
    // the octal 0177 is 127 while the last part fills the remaining three bytes. The literal with
    // the umlaut is split because a hex escape would otherwise take the following "c" as one more
    // digit.
    const std::vector<OriginPair> cases = {
        {"https://studio.example/app/?x=1#f", "https://studio.example/v1/auth/callback", true},
        {"https://studio.example/", "https://studio.example:443/", true},  // default port
        {"https://studio.example:8443/", "https://studio.example:8443/x", true},
        {"https://STUDIO.example/", "https://studio.example/", true},          // host lower-cased
        {"https://user:pw@studio.example/", "https://studio.example/", true},  // credentials are no part
        {"http://127.0.0.1/", "http://0x7f.0.0.1/", true},                     // IPv4 by value
        {"http://127.0.0.1/", "http://2130706433/", true},
        {"http://127.0.0.1/", "http://0177.1/", true},
        {"http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", true},  // IPv6 by value
        {"https://xn--bcher-kva.example/",
         "https://b\xC3\xBC"
         "cher.example/",
         true},
        {"https://studio.example/", "http://studio.example/", false},        // scheme
        {"https://studio.example/", "https://studio.example:8443/", false},  // port
        {"http://studio.example:443/", "https://studio.example/", false},
        {"https://studio.example/", "https://evil.example/", false},  // host
        {"https://studio.example/", "https://studio.example.evil.example/", false},
        {"https://studio.example/", "https://studio.example./", false},  // a trailing dot is another host
        {"http://127.0.0.1/", "http://127.0.0.2/", false},
        {"http://1.0.0.127/", "http://127.0.0.1/", false},
        {"ws://studio.example/", "http://studio.example/", false},
        {"https://studio.example/", "file:///studio.example/", false},
    };
    for (const auto& c : cases) {
        const Url a = parsed(c.a);
        const Url b = parsed(c.b);
        // Both directions are compared so that equality is shown to be symmetric.
        EXPECT_EQ(a.origin() == b.origin(), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(b.origin() == a.origin(), c.same) << c.b << " vs " << c.a;
    }
}

// An opaque origin has no scheme, host or port to compare, so its equality rests on an identity
// that copying preserves. Code that needs to recognise such an origin later must keep the object
// and not ask the URL again.
TEST(UrlOrigin, OpaqueOriginEqualsItselfAndItsCopiesButNoRecomputation)
{
    // A custom scheme with a host is opaque too, and so is a blob whose inner address is ftp.
    for (const char* text : {"data:text/plain,hi", "file:///etc/hosts", "korvane://auth/callback?token=x",
                             "blob:ftp://host/path", "about:blank"}) {
        const Url url = parsed(text);
        const Origin origin = url.origin();
        EXPECT_TRUE(origin.is_opaque()) << text;
        EXPECT_EQ(origin.serialize(), "null") << text;
        const Origin copy = origin;
        EXPECT_TRUE(origin == origin) << text;
        EXPECT_TRUE(copy == origin) << text;
        EXPECT_FALSE(url.origin() == origin) << text;  // every computation is a new origin
        // An opaque origin never equals a tuple origin.
        EXPECT_FALSE(origin == parsed("https://host/").origin()) << text;
    }
    EXPECT_FALSE(Origin::opaque() == Origin::opaque());
    // A default-constructed origin is a fresh opaque one, so two of them differ.
    EXPECT_FALSE(Origin() == Origin());
}

TEST(UrlOrigin, TupleAccessorsAndSerialization)
{
    const Origin plain = parsed("https://Studio.Example/app").origin();
    ASSERT_FALSE(plain.is_opaque());
    EXPECT_EQ(plain.scheme(), "https");
    EXPECT_EQ(plain.host(), Host{Domain{"studio.example"}});
    EXPECT_EQ(plain.port(), 443);  // the default port, filled in
    // The port is stored as 443 but left out of the text because it is the default for https.
    EXPECT_EQ(plain.serialize(), "https://studio.example");

    // Here 8080 is not the default for http, so it stays in the text, and the IPv6 host keeps its
    // brackets.
    const Origin explicit_port = parsed("http://[::1]:8080/").origin();
    EXPECT_EQ(explicit_port.port(), 8080);
    EXPECT_EQ(explicit_port.serialize(), "http://[::1]:8080");

    // A tuple built with the default port written out is the same origin.
    EXPECT_TRUE(Origin::tuple("https", Domain{"studio.example"}, 443) == plain);
    EXPECT_EQ(Origin::tuple("https", Domain{"studio.example"}, 443).serialize(), "https://studio.example");
    // One port off is enough to make the origins differ.
    EXPECT_FALSE(Origin::tuple("https", Domain{"studio.example"}, 444) == plain);
}

// The text after "blob:" is parsed as a URL of its own, and its origin is taken over if the scheme
// is http or https.
TEST(UrlOrigin, BlobUsesTheOriginOfAnHttpUrlInItsPath)
{
    EXPECT_TRUE(parsed("blob:https://studio.example:443/uuid").origin() == parsed("https://studio.example/").origin());
    EXPECT_EQ(parsed("blob:http://studio.example:88/uuid").origin().serialize(), "http://studio.example:88");
    // The ws address would have a tuple origin by itself but does not lend it to a blob. A blob
    // inside a blob is not followed, and text that does not parse gives an opaque origin and not a
    // failure.
    for (const char* opaque : {"blob:file:///x", "blob:ws://studio.example/", "blob:blob:https://studio.example/",
                               "blob:not a url", "blob:"})
        EXPECT_TRUE(parsed(opaque).origin().is_opaque()) << opaque;
}

TEST(UrlRecord, PortOrDefault)
{
    EXPECT_EQ(parsed("https://a/").port_or_default(), 443);
    // A written default port gives the same answer as a missing one.
    EXPECT_EQ(parsed("https://a:443/").port_or_default(), 443);
    EXPECT_EQ(parsed("http://a:8080/").port_or_default(), 8080);
    EXPECT_EQ(parsed("ftp://a/").port_or_default(), 21);
    // A scheme without a known default yields nothing when no port is written, so callers must
    // handle the empty case.
    EXPECT_EQ(parsed("korvane://auth/callback").port_or_default(), std::nullopt);
    // A written port is returned even for a scheme without a default.
    EXPECT_EQ(parsed("korvane://auth:8080/callback").port_or_default(), 8080);
    EXPECT_EQ(default_port("wss"), 443);
    // file has no default port, although it is one of the special schemes.
    EXPECT_EQ(default_port("file"), std::nullopt);
}

// ---- application/x-www-form-urlencoded ---------------------------------------

struct FormCase {
    std::string input;
    // The pairs in input order. Repeated names stay separate entries and are not merged.
    NameValueList expected;
};

TEST(UrlFormUrlencoded, ParsesAsTheStandardSays)
{
    // The order of steps matters: split at "&", then at the first "=", then turn "+" into a space,
    // and decode escapes last. Decoding earlier would turn "%2B" into a space or let an escaped
    // "&" split a value. In "%E2%82%41" the first two bytes begin a three-byte character that
    // never ends, so they become one U+FFFD and "A" survives. In "%ED%A0%80" the byte A0 may not
    // follow ED, so each byte is replaced separately.
    const std::vector<FormCase> cases = {
        {"", {}},
        {"&&&", {}},  // empty pieces are skipped
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"token", {{"token", ""}}},  // no '=': empty value
        {"token=", {{"token", ""}}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},                               // split at the first '='
        {"a+b=c+d", {{"a b", "c d"}}},                           // '+' is a space
        {"a%2Bb=%2B", {{"a+b", "+"}}},                           // an escaped '+' is a plus
        {"tok%65n=AbC%2D_9", {{"token", "AbC-_9"}}},             // names and values decoded
        {"x=%zz%4", {{"x", "%zz%4"}}},                           // bad escapes stay
        {"x=%C3%A9%e2%82%AC", {{"x", "\xC3\xA9\xE2\x82\xAC"}}},  // UTF-8, any hex case
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},                      // invalid UTF-8: U+FFFD
        {"x=%C3", {{"x", "\xEF\xBF\xBD"}}},                      // truncated sequence
        {"x=%E2%82%41",
         {{"x", "\xEF\xBF\xBD"
                "A"}}},                                                    // one U+FFFD for the maximal subpart
        {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // a surrogate: three
        {"%FF=1", {{"\xEF\xBF\xBD", "1"}}},
        {"state=x&token=T&token=U", {{"state", "x"}, {"token", "T"}, {"token", "U"}}},  // order kept
        {"a=%00", {{"a", std::string(1, '\0')}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_urlencoded(c.input), c.expected) << c.input;
}

TEST(UrlFormUrlencoded, SerializesWithTheUrlencodedSetAndPlusForSpace)
{
    EXPECT_EQ(serialize_urlencoded({}), "");
    // Of the punctuation here just "~" is escaped; "*", "-", "." and "_" stay.
    EXPECT_EQ(serialize_urlencoded({{"token", "AbC-_9.x~y*z"}}), "token=AbC-_9.x%7Ey*z");
    // An empty pair still writes its "=", since a bare empty piece would be skipped when parsed
    // again.
    EXPECT_EQ(serialize_urlencoded({{"a b", "c+d"}, {"", ""}, {"e&f", "g=h"}}), "a+b=c%2Bd&=&e%26f=g%3Dh");
    EXPECT_EQ(serialize_urlencoded({{"x", "\xC3\xA9 !'()~%"}}), "x=%C3%A9+%21%27%28%29%7E%25");
    // Parsing undoes serializing.
    const NameValueList pairs = {{"name with space", "va&lue=+%"}, {"\xE2\x82\xAC", "#?/"}};
    // This holds for valid UTF-8. Invalid bytes would come back as U+FFFD.
    EXPECT_EQ(parse_urlencoded(serialize_urlencoded(pairs)), pairs);
}

// ---- percent-encoding.json ------------------------------------------------------

TEST(UrlPercentEncoding, WptDataInUtf8)
{
    std::ifstream file(KORVANE_WPT_URL_DIR "/percent-encoding.json");
    // A missing data file fails the test instead of leaving it with nothing to check.
    ASSERT_TRUE(file) << "missing " KORVANE_WPT_URL_DIR "/percent-encoding.json";
    std::stringstream text;
    text << file.rdbuf();
    const auto data = nlohmann::json::parse(text.str());
    int checked = 0;
    for (const auto& c : data) {
        // Entries that are not objects carry no test case, so they are passed over.
        if (!c.is_object()) continue;
        const std::string input = c.at("input").get<std::string>();
        // The data lists outputs for several encodings, and just the UTF-8 one applies here.
        const std::string expected = c.at("output").at("utf-8").get<std::string>();
        // As the data is used: the input as a special URL's query and fragment.
        const Url url = parsed("https://doesnotmatter.invalid/?" + input + "#" + input);
        EXPECT_EQ(url.search(), "?" + expected) << input;
        // The data describes the query. The fragment escapes fewer characters, so its expected
        // text comes from the encoder with the fragment set.
        EXPECT_EQ(url.hash(), "#" + utf8_percent_encode(input, EncodeSet::fragment)) << input;
        EXPECT_EQ(utf8_percent_encode(input, EncodeSet::special_query), expected) << input;
        ++checked;
    }
    // Guards against a pass in which every entry was skipped.
    EXPECT_GT(checked, 0);
}

TEST(UrlPercentEncoding, SetsAndDecoding)
{
    const std::string all = " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~";
    // This set covers control characters and everything above "~", so the printable text comes
    // back unchanged. "%" is untouched as well, so existing escapes are not escaped twice.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::c0_control), all);
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::fragment), "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~");
    // Compared with the fragment set, "#" is now escaped because it would end the query, while the
    // backtick is not.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::query), "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~");
    // The one difference from the plain query set is the apostrophe.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::special_query), "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~");
    // "?" is escaped because it would end the path, but "/" is not, so a separator inside a single
    // segment would survive.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::path), "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~");
    // Adds the characters that separate the parts of an address, among them "/", ":" and "@".
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::userinfo),
              "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~");
    // This set also escapes "%", so text that is already encoded gets encoded a second time.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::component),
              "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~");
    // The last argument writes a space as "+". A real plus becomes "%2B", which keeps the two
    // apart.
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::urlencoded, true),
              "+%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E");
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    EXPECT_EQ(utf8_percent_encode(std::string("\x00\x1F\x7F\xC3\xA9", 5), EncodeSet::c0_control), "%00%1F%7F%C3%A9");
    // "%41" and "%4a" decode to "A" and "J". "%zz", "%4" and the final "%" lack two hex digits and
    // are copied as they are.
    EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
    EXPECT_EQ(percent_decode("%FF%00"), std::string("\xFF\x00", 2));  // bytes, no UTF-8 check
}

// ---- setters -------------------------------------------------------------------

TEST(UrlRecord, SetQueryKeepsASerializedQueryAndEscapesWhatWouldEndIt)
{
    Url url = parsed("https://studio.example/v1/auth/callback?old=1#frag");
    // The setter takes the query without its "?", and the serialized text passes through without
    // being escaped again.
    url.set_query(serialize_urlencoded({{"token", "Abc-_123456789012"}}));
    // Passing no value removes the fragment together with its "#".
    url.set_fragment(std::nullopt);
    EXPECT_EQ(url.href(), "https://studio.example/v1/auth/callback?token=Abc-_123456789012");
    EXPECT_EQ(url.search(), "?token=Abc-_123456789012");

    // An unescaped "#" would start a fragment and cut the query off after "a b".
    url.set_query("a b#c'd\"<>");
    EXPECT_EQ(url.query_component(), "a%20b%23c%27d%22%3C%3E");  // special: ' escaped too
    // An empty query is not the same as none: the address keeps its "?", though search() returns
    // nothing in both cases. Use href() or query_component() to tell them apart.
    url.set_query("");
    EXPECT_EQ(url.href(), "https://studio.example/v1/auth/callback?");
    EXPECT_EQ(url.search(), "");
    url.set_query(std::nullopt);
    EXPECT_EQ(url.href(), "https://studio.example/v1/auth/callback");

    Url other = parsed("korvane://auth/callback");
    other.set_query("it's");
    EXPECT_EQ(other.href(), "korvane://auth/callback?it's");  // not special: ' stays
}

TEST(UrlRecord, SetFragmentEscapesTheFragmentSet)
{
    Url url = parsed("https://studio.example/");
    // "#" stays as it is, because nothing after the first one can end a fragment.
    url.set_fragment("a b`#<>");
    EXPECT_EQ(url.href(), "https://studio.example/#a%20b%60#%3C%3E");
    EXPECT_EQ(url.hash(), "#a%20b%60#%3C%3E");
    // As with the query, an empty value keeps the delimiter and no value drops it.
    url.set_fragment("");
    EXPECT_EQ(url.href(), "https://studio.example/#");
    url.set_fragment(std::nullopt);
    EXPECT_EQ(url.href(), "https://studio.example/");
}

TEST(UrlRecord, SettersKeepTheSerializationAFixedPoint)
{
    // Each text could change on a second pass: "#" and "?" are delimiters, "%zz" is a broken
    // escape, and tabs and line feeds are dropped by the parser if left raw.
    const std::vector<std::string> texts = {"a#b?c d", "%zz", "\xC3\xA9", "x=1&y=2", std::string("\0\t\n", 3)};
    // The bases differ in how they are parsed: a special scheme, an opaque path, a custom scheme
    // with a host, and file.
    for (const auto* base : {"https://h/p", "sc:opaque", "sc://h/p", "file:///p"}) {
        for (const auto& t : texts) {
            Url url = parsed(base);
            url.set_query(t);
            url.set_fragment(t);
            const auto again = parse(url.href());
            ASSERT_TRUE(again.has_value()) << url.href();
            EXPECT_EQ(again->href(), url.href());
            // Comparing the addresses alone is not enough. If "a#b" went into the query unescaped,
            // the text could read back identically while the query had shrunk to "a" and the rest
            // had moved into the fragment.
            EXPECT_EQ(again->query_component(), url.query_component());
            EXPECT_EQ(again->fragment_component(), url.fragment_component());
        }
    }
}

// ---- failures and records --------------------------------------------------------

struct FailureCase {
    std::string input;
    // A view of one of the parser's reason constants, so the table holds no copy of the text.
    std::string_view reason;
};

TEST(UrlParse, FailuresCarryTheirOneLineReason)
{
    const std::vector<FailureCase> cases = {
        {"", errors::missing_scheme},
        {"studio.example", errors::missing_scheme},
        {"https://", errors::missing_host},
        {"https://user@/x", errors::missing_host},
        {"https://a:99999/", errors::port_out_of_range},
        {"https://a:8o/", errors::invalid_port},
        {"http://[::1/", errors::unclosed_ipv6},
        {"http://[1::2::3]/", errors::invalid_ipv6},
        {"http://1.2.3.256/", errors::invalid_ipv4},
        {"http://a<b/", errors::forbidden_host_code_point},
        {"http://a%25b/", errors::forbidden_host_code_point},
        {"http://\xE2\x80\x8D.example/", errors::idna_failure},
        {"http://%C2%AD/", errors::empty_host},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        // The check must stop the test here, since reading the error of a successful result is not
        // allowed.
        ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error().description, c.reason) << c.input;
        EXPECT_EQ(url.error().description.find('\n'), std::string::npos);
    }
    // A base without a slash after its scheme has no path segments, so a relative path has nothing
    // to be resolved against.
    const Url opaque_base = parsed("korvane:auth");
    const auto relative = parse("/v1/auth/callback", opaque_base);
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().description, errors::opaque_base);
}

TEST(UrlParse, HostRecordsAndComponents)
{
    EXPECT_EQ(parsed("https://Studio.Example/").host_component(), Host{Domain{"studio.example"}});
    // The first part is the top byte 0x7F and the last part fills the lower three, which gives
    // 0x7F000001.
    EXPECT_EQ(parsed("http://0x7f.1/").host_component(), Host{IPv4{0x7F000001}});
    // The "::" stands for the six pieces after "1:0".
    EXPECT_EQ(parsed("http://[1:0::]/").host_component(), (Host{IPv6{{1, 0, 0, 0, 0, 0, 0, 0}}}));
    // The host of a custom scheme is kept as written, capital included, whereas web hosts are
    // lower-cased.
    EXPECT_EQ(parsed("korvane://Auth/callback").host_component(), Host{OpaqueHost{"Auth"}});
    EXPECT_EQ(parsed("file:///x").host_component(), Host{EmptyHost{}});
    // For file addresses "localhost" is reduced to the empty host, so both spellings compare
    // equal.
    EXPECT_EQ(parsed("file://localhost/x").host_component(), Host{EmptyHost{}});
    // No host at all differs from an empty one: this address has no "//" part.
    EXPECT_EQ(parsed("korvane:auth/callback").host_component(), std::nullopt);

    const Url link = parsed("KORVANE://user:pw@auth:8080/callback?token=x#f");
    EXPECT_EQ(link.scheme(), "korvane");
    EXPECT_FALSE(link.is_special());
    EXPECT_EQ(link.username_component(), "user");
    EXPECT_EQ(link.password_component(), "pw");
    EXPECT_EQ(link.port_component(), 8080);
    EXPECT_EQ(link.pathname(), "/callback");
    EXPECT_EQ(link.query_component(), "token=x");
    EXPECT_EQ(link.fragment_component(), "f");
    EXPECT_EQ(link.serialize(Url::ExcludeFragment::yes), "korvane://user:pw@auth:8080/callback?token=x");

    // The trailing run of five zeros is shortened, not the leading run of two.
    EXPECT_EQ(serialize_host(IPv6{{0, 0, 1, 0, 0, 0, 0, 0}}), "[0:0:1::]");
    // Pieces 1-2 and 4-5 are both runs of two zeros. Just one may be shortened, or the address
    // could not be read back.
    EXPECT_EQ(serialize_host(IPv6{{1, 0, 0, 1, 0, 0, 1, 1}}), "[1::1:0:0:1:1]");  // first of equal runs
    // The run of three at pieces 4-6 beats the earlier run of two.
    EXPECT_EQ(serialize_host(IPv6{{1, 0, 0, 1, 0, 0, 0, 1}}), "[1:0:0:1::1]");    // the longest run
    EXPECT_EQ(serialize_host(IPv4{0x01020304}), "1.2.3.4");
    EXPECT_EQ(parse_host("B\xC3\xBC"
                         "cher.de"),
              Host{Domain{"xn--bcher-kva.de"}});
    // The second argument selects the rules for custom schemes: an existing escape stays undecoded
    // and non-ASCII bytes are escaped.
    EXPECT_EQ(parse_host("a%20b\xC3\xA9", true), Host{OpaqueHost{"a%20b%C3%A9"}});
    // A raw space is refused even under these looser rules.
    EXPECT_FALSE(parse_host("a b", true).has_value());
}

TEST(UrlParse, RelativeReferencesAgainstTheStudioAddress)
{
    // The path ends in a slash, so relative paths resolve inside "app" and do not replace it.
    const Url studio = parsed("https://studio.example:8443/app/?x=1#f");
    EXPECT_EQ(parse("/v1/auth/callback", studio)->href(), "https://studio.example:8443/v1/auth/callback");
    EXPECT_EQ(parse("sub/page?q", studio)->href(), "https://studio.example:8443/app/sub/page?q");
    // The first ".." removes "app" and the second has nothing left to remove, so the path stops at
    // the root.
    EXPECT_EQ(parse("../../x", studio)->href(), "https://studio.example:8443/x");
    EXPECT_EQ(parse("#g", studio)->href(), "https://studio.example:8443/app/?x=1#g");
    // A reference with its own host takes over just the scheme, so port 8443 is not carried along.
    EXPECT_EQ(parse("//other.example", studio)->href(), "https://other.example/");
    // An empty reference keeps the path and query but drops the fragment.
    EXPECT_EQ(parse("", studio)->href(), "https://studio.example:8443/app/?x=1");
}

TEST(UrlParse, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // Each broken sequence becomes one U+FFFD, written as "%EF%BF%BD". The "#" after the
    // unfinished \xC3 is not consumed with it and still starts the fragment.
    EXPECT_EQ(parsed("https://h/\xFF?\xC3#\xE2\x82").href(), "https://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
    EXPECT_FALSE(parse("https://\xFF/").has_value());  // U+FFFD is no valid host code point
}

}  // namespace
}  // namespace korvane::url
