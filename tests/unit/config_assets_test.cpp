// The local content table and the local-content handler.

#include "config/app_context.hpp"
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace korvane::config {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Has to equal frontend/index.html byte for byte, since the first test compares both the
// compiled-in table and the file on disk with it. A change to the page needs the same change here.
const std::string local_page = "<!doctype html>\n"
                               "<meta charset=\"utf-8\">\n"
                               "<title>Korvane</title>\n"
                               "<p>Korvane opens the studio in this window. If you can read this, it could not be "
                               "reached.</p>\n";

// Packs the bytes into one Brotli stream, so that tests can build tables in the form the real
// table stores. A failed encode is recorded as a test failure and the caller goes on.
std::string compressed(std::string_view bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    // Goes into the encoder as the room available and comes back as the number of bytes written.
    std::size_t size = out.size();
    EXPECT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_TRUE);
    // Cuts off the unused zero bytes. Left in place they would follow the end of the stream, and a
    // stream with bytes after it is answered with 500, as the "/tail.html" case below shows.
    out.resize(size);
    return out;
}

TEST(LocalContent, TheCompiledTableHoldsExactlyTheFrontendPage)
{
    const AssetTable table = make_asset_table();
    ASSERT_TRUE(table.contains("/index.html"));
    EXPECT_EQ(compiled_asset_entries().size(), 1u);
    const auto page = table.read("/index.html");
    ASSERT_TRUE(page.has_value()) << page.error().description;
    EXPECT_EQ(*page, local_page);

    // Opened in binary mode so that no platform translates line endings before the comparison. If
    // the file cannot be opened the string stays empty and the comparison fails.
    std::ifstream source(KORVANE_SOURCE_DIR "/frontend/index.html", std::ios::binary);
    const std::string on_disk{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    EXPECT_EQ(on_disk, local_page);
    // Stored compressed, not as the page itself.
    EXPECT_NE(compiled_asset_entries().front().compressed, local_page);
    // No hashes may come with the page, for the table as a whole or for single pages. The next
    // test checks the matching side, that no policy header is sent.
    EXPECT_TRUE(table.global_policy_hashes().empty());
    EXPECT_TRUE(table.page_policy_hashes().empty());
}

TEST(LocalContent, EveryPathGetsTheLocalPageWithoutAPolicy)
{
    const AssetTable table = make_asset_table();
    const std::string origin = "korvane-app://localhost";
    // Each request ends at the one page with status 200: an unknown file or directory, an escaped
    // name (%69 is "i"), dot segments, an encoded zero byte, a URL of another scheme and host, and
    // the empty string. None of them is turned into a 404.
    for (const char* request : {
             "korvane-app://localhost/",
             "korvane-app://localhost",
             "korvane-app://localhost/index.html",
             "korvane-app://localhost/index.html?x#y",
             "korvane-app://localhost/index.html#y?x",
             "korvane-app://localhost/index",
             "korvane-app://localhost/no/such/file",
             "korvane-app://localhost/no/such/dir/",
             "korvane-app://localhost/%69ndex.html",
             "korvane-app://localhost/../../etc/passwd",
             "korvane-app://localhost/%2e%2e/%00",
             "https://studio.korvane.app/index.html",
             "",
         }) {
        SCOPED_TRACE(request);
        const LocalContentResponse response = serve_local_content(table, request, origin);
        EXPECT_EQ(response.status, 200);
        // Comparing the whole list fixes the order of the headers too, and fails on any additional
        // one, such as a content policy.
        EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/html"}, {"Access-Control-Allow-Origin", origin}}));
        EXPECT_EQ(response.body, local_page);
    }
}

TEST(LocalContent, LookupOrderOfATableWithFilesOfItsOwn)
{
    // "/docs.html" and "/docs/index.html" both exist so that the order between them shows.
    // "/guide" has only the index form, and nothing answers to "/style" itself.
    const AssetTable table({
        {"/index.html", compressed("home")},
        {"/docs.html", compressed("docs page")},
        {"/docs/index.html", compressed("docs index")},
        {"/guide/index.html", compressed("guide index")},
        {"/style/main.css", compressed("body{}")},
        {"/a b.txt", compressed("spaced")},
    });
    // A request for "/guide" finds neither "/guide" nor "/guide.html" and so reaches
    // "/guide/index.html". "/style" misses all three forms and falls back to "/index.html", giving
    // "home". Escapes are decoded before the lookup, so "style%2Fmain.css" finds the entry with a
    // real slash.
    const struct {
        const char* request;
        const char* body;
        const char* type;
    } cases[] = {
        {"korvane-app://localhost/docs", "docs page", "text/html"},  // ".html" before "/index.html"
        {"korvane-app://localhost/docs/", "docs page", "text/html"},
        {"korvane-app://localhost/docs.html", "docs page", "text/html"},
        {"korvane-app://localhost/docs/index.html", "docs index", "text/html"},
        {"korvane-app://localhost/guide", "guide index", "text/html"},
        {"korvane-app://localhost//guide", "guide index", "text/html"},
        {"korvane-app://localhost/style/main.css?v=2", "body{}", "text/css"},
        {"korvane-app://localhost/style%2Fmain.css", "body{}", "text/css"},
        {"korvane-app://localhost/a%20b.txt", "spaced", "text/plain"},
        {"korvane-app://localhost/style", "home", "text/html"},
        {"korvane-app://localhost/", "home", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The text "null" is an ordinary origin value here and must come back unchanged in the
        // header.
        const auto response = serve_local_content(table, c.request, "null");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers, (Headers{{"Content-Type", c.type}, {"Access-Control-Allow-Origin", "null"}}));
    }
}

TEST(LocalContent, ATableWithoutThePageAnswers500NamingThePath)
{
    const AssetTable empty({});
    // The raw line feed at the end of the request must appear in the body as the four characters
    // \x0A, which keeps the message on one line. The origin header is left out of the error
    // answer.
    const auto response = serve_local_content(empty, "korvane-app://localhost/missing\n", "korvane-app://localhost");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(response.body, "no local content for /missing\\x0A");

    // A table that has files but no "/index.html" fails in the same way, because the fallback has
    // nothing to return.
    const AssetTable only_styles({{"/main.css", compressed("x")}});
    EXPECT_EQ(serve_local_content(only_styles, "korvane-app://localhost/", "null").status, 500);
}

TEST(LocalContent, ABrokenStreamIsA500NotACrash)
{
    const std::string good = compressed(local_page);
    // Three kinds of damage: a stream cut in half, bytes that are no stream at all, and a complete
    // stream with extra bytes behind it. Building the table succeeds, and the damage shows only
    // when an entry is served.
    const AssetTable table({
        {"/index.html", good.substr(0, good.size() / 2)},
        {"/junk.html", "\xff\xff\xff\xff not brotli"},
        {"/tail.html", good + "extra"},
    });
    // "/junk" and "/tail" reach their entries through the ".html" step of the lookup.
    for (const char* path : {"/", "/junk", "/tail"}) {
        SCOPED_TRACE(path);
        const auto response = serve_local_content(table, std::string("korvane-app://localhost") + path, "null");
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"}}));
        EXPECT_FALSE(response.body.empty());
    }
}

TEST(LocalContent, PagesAreSentAsTextOtherFilesAsBytes)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. As a page the stray byte
    // becomes U+FFFD, the bytes EF BF BD, and "(" is kept, so four bytes become six. As a PNG the
    // same four bytes must arrive untouched.
    const std::string broken = "a\xC3(b";
    const AssetTable table({{"/index.html", compressed(broken)}, {"/raw.png", compressed(broken)}});
    EXPECT_EQ(serve_local_content(table, "korvane-app://localhost/", "null").body, "a\xEF\xBF\xBD(b");
    EXPECT_EQ(serve_local_content(table, "korvane-app://localhost/raw.png", "null").body, broken);
}

TEST(LocalContent, AnOriginThatCouldSplitHeadersIsNotSent)
{
    const AssetTable table = make_asset_table();
    // The CR LF would end the header and start a second one. The origin header is then dropped
    // whole, not trimmed to "null", while the page itself is still served.
    const auto response = serve_local_content(table, "korvane-app://localhost/", "null\r\nSet-Cookie: a=b");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/html"}}));
}

TEST(LocalContent, TheApplicationContextCarriesTheTable)
{
    auto context = build_app_context();
    ASSERT_TRUE(context.has_value());
    // Goes through the table held by the context, so a context built with an empty or different
    // table fails here.
    EXPECT_EQ(serve_local_content(context->assets, "korvane-app://localhost/", "korvane-app://localhost").body,
              local_page);
}

}  // namespace
}  // namespace korvane::config
