// The update client against a real HTTPS server on 127.0.0.1 (a certificate
// made at start by its own test CA) with archives signed by the real
// minisign tool.

#include "build_settings.hpp"
#include "config/shell_config.hpp"
#include "update/client.hpp"
#include "update/messages.hpp"
#include "update/target.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

namespace korvane::update {
namespace {

using nlohmann::json;
using namespace testing;

// Checks the update client end to end: it fetches manifests and archives over HTTPS from a local
// server and compares results, error texts and the server's request log. The suite setup starts
// the server and makes the archive and its signatures once; each test then gets its own bundle
// directory and an emptied log. A test installs its routes as one JSON object, builds a client
// through the helpers, and calls check or download. Routes must be set before the first request,
// and the server must exist before a manifest is composed, because the URLs come from it.
class FeedClient : public ::testing::Test {
protected:
    // Created in SetUpTestSuite and deleted in TearDownTestSuite. The helpers dereference it
    // without a check, so they may run only between those two calls.
    static inline FeedServer* server = nullptr;
    // The bytes that /archive.bin serves. Tests compare downloads with this copy and derive
    // lengths and caps from its size.
    static inline std::vector<std::uint8_t> archive;
    static inline std::string signature_v014;   // prehashed, trusted comment names 0.1.4
    static inline std::string signature_plain;  // legacy, no version field
    static inline std::string signature_other;  // by another key

    // GoogleTest runs this once per test suite. EndpointLoop inherits it, so that suite starts a
    // server and signs an archive of its own, after the previous suite has deleted its server.
    static void SetUpTestSuite()
    {
        server = new FeedServer();
        // The fixed seed gives the same archive bytes in every run, so a failure can be repeated.
        std::mt19937 random(1);
        // 3 MiB plus 123 bytes is 3145851 bytes: large enough to arrive in many pieces, and not a
        // round size, so the last piece is unlikely to fill a buffer exactly.
        archive.resize(3 * 1024 * 1024 + 123);
        for (auto& b : archive) b = static_cast<std::uint8_t>(random());
        const fs::path path = server->dir() / "archive.bin";
        write_file(path, archive);
        auto flipped = archive;
        // One changed bit close to the end, with the length unchanged. Only a check that covers
        // the whole content can notice it; comparing sizes would not.
        flipped[flipped.size() - 10] ^= 0x20;
        write_file(server->dir() / "flipped.bin", flipped);
        // Signed first: the manifest at the size limit carries a real signature.
        signature_v014 = sign(path, test_key(), SignMode::prehashed, "timestamp:1\tversion:0.1.4");
        // Minisign's prehashed mode signs a digest of the file, the legacy mode signs the file's
        // bytes themselves. Both kinds are kept so that tests can send each through the download.
        signature_plain = sign(path, test_key(), SignMode::legacy);
        signature_other = sign(path, other_key(), SignMode::prehashed, "version:0.1.4");
        std::string big = R"({"version": "0.1.4", "pad": ")";
        // The text so far is 29 bytes long, so 4194304 - 29 - 1 = 4194274 letters are added, and
        // the closing quote and brace bring the total to 4194305: one byte over 4 MiB, and still
        // valid JSON.
        big += std::string(4 * 1024 * 1024 - big.size() - 1, 'x') + "\"}";
        write_file(server->dir() / "big.json", big);
        json at_limit = json::parse(flat_manifest("0.1.4", signature_v014));
        // The empty field has to be there before the size is taken, so that its name and quotes
        // are already counted. The filler then brings the dumped text to exactly 4194304 bytes, as
        // the letter x needs no escaping.
        at_limit["pad"] = "";
        at_limit["pad"] = std::string(4 * 1024 * 1024 - at_limit.dump().size(), 'x');
        write_file(server->dir() / "at-limit.json", at_limit.dump());
    }

    static void TearDownTestSuite()
    {
        delete server;
        // Cleared so that no pointer to the deleted server remains between two suites that share
        // this static field.
        server = nullptr;
    }

    TempDir bundle;
    // Must be declared after the bundle directory: members are initialised in declaration order,
    // and this path is built from that directory.
    fs::path executable = bundle / "korvane-desktop";

    void SetUp() override
    {
        write_file(executable, "binary");
        // The marker that makes the directory count as a bundle. Its identifier must stay equal to
        // config::app_identifier, or the clients that tests build here fail to find their bundle.
        write_file(bundle / "korvane-bundle.json",
                   R"({"identifier": "com.brellic.korvane", "executable": "korvane-desktop"})");
        // The server outlives the single test, so without this the request counts would include
        // what earlier tests asked for.
        server->clear_log();
    }

    // Static because SetUpTestSuite needs it before any fixture object exists. The result has the
    // URL and signature at the top level, with no platforms object.
    static std::string flat_manifest(std::string_view version, std::string_view signature,
                                     std::string_view archive_path = "/archive.bin")
    {
        return json{{"version", version}, {"url", server->url(archive_path)}, {"signature", signature}}.dump();
    }

    // The body travels as a string inside the routes JSON, so it must be valid UTF-8: the JSON
    // library throws when it dumps anything else. Other bytes have to be served from a file.
    static json body_route(std::string body, int status = 200)
    {
        return json{{"status", status}, {"body", std::move(body)}};
    }

    // Goes through the real settings parser, so a test passes extra settings by their
    // configuration names. An empty endpoint list parses too; it is refused only when the client
    // is built.
    UpdateSettings settings(std::vector<std::string> endpoints, json extra = json::object()) const
    {
        json value = {{"endpoints", endpoints}, {"pubkey", test_key().pubkey_setting()}};
        // Merged last, so a key in the extra object replaces the default of the same name.
        value.update(extra);
        auto parsed = parse_update_settings(value);
        // GoogleTest evaluates the streamed text only when the expectation fails, so the error is
        // not read from a result that holds a value. The same pattern is used throughout the
        // tests.
        EXPECT_TRUE(parsed.has_value()) << parsed.error().description;
        return *parsed;
    }

    // Uses the test's own bundle as the location of the running program. The current version must
    // be valid semver text, as the parse result is dereferenced directly.
    Result<UpdateClient> build(std::vector<std::string> endpoints, json extra = json::object(),
                               std::string_view current = "0.1.3", bool trust_test_ca = true) const
    {
        ClientOptions options;
        options.executable_path = executable;
        // Without this option the server's certificate has no known issuer for the client, and the
        // request fails before any HTTP is exchanged.
        if (trust_test_ca) options.ca_file = server->ca_file();
        return UpdateClient::build(settings(std::move(endpoints), std::move(extra)), *config::parse_semver(current),
                                   config::app_identifier, options);
    }

    // Parses the log afresh on each call, one JSON object per line, in the order the log holds
    // them. Tests index into it, so an additional request anywhere would shift the entries.
    static std::vector<json> requests()
    {
        std::vector<json> out;
        for (const auto& line : server->request_log()) out.push_back(json::parse(line));
        return out;
    }
};

// The full successful path: expand the endpoint, read the manifest, compare versions, download,
// verify. Later tests vary one part of it at a time.
TEST_F(FeedClient, ChecksDownloadsAndVerifies)
{
    // The build's own processor: the feed is asked for this copy's platform.
    const std::string feed_path = "/update/linux/" + std::string(processor_word(this_processor)) + "/0.1.3";
    json routes;
    // The manifest's version has a leading v, while the update is expected to report 0.1.4, so the
    // prefix must be dropped during the check.
    routes[feed_path] = body_route(json{
        {"version", "v0.1.4"},
        {"notes", "Faster start"},
        {"pub_date", "2026-01-31T12:00:00Z"},
        {"url", server->url("/archive.bin")},
        {"signature", signature_v014}}.dump());
    routes["/archive.bin"] = {{"file", "archive.bin"}};
    server->set_routes(routes.dump());

    // With the placeholders filled in, the path must equal the one route set above, for instance
    // /update/linux/, then the processor word, then /0.1.3. A wrong expansion would find no route.
    const auto client = build({server->url("/update/{{target}}/{{arch}}/{{current_version}}")});
    ASSERT_TRUE(client.has_value()) << client.error().description;
    // The location is derived from the executable's path: it is the directory that holds both the
    // executable and the marker.
    EXPECT_EQ(client->bundle_location(), bundle.path());
    const auto checked = client->check();
    ASSERT_TRUE(checked.has_value()) << checked.error().description;
    ASSERT_TRUE(checked->has_value());
    // Two layers are removed here: the outer one tells success from error, the inner one tells an
    // update from none. Both were asserted just before.
    const AvailableUpdate& update = **checked;
    EXPECT_EQ(update.current_version, "0.1.3");
    EXPECT_EQ(update.version, "0.1.4");
    EXPECT_EQ(update.notes, "Faster start");
    ASSERT_TRUE(update.date.has_value());
    EXPECT_EQ(update.date->text(), "2026-01-31T12:00:00Z");
    EXPECT_EQ(update.download_url.href(), server->url("/archive.bin"));
    // The check hands the signature on as text; it is verified during the download.
    EXPECT_EQ(update.signature, signature_v014);
    EXPECT_EQ(update.raw_json["notes"], "Faster start");
    EXPECT_EQ(update.settings.pubkey, test_key().pubkey_setting());
    EXPECT_EQ(update.bundle_location, bundle.path());

    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> lengths;
    int finished = 0;
    // Takes a callback for each chunk and one for the end of the body. The first must not run
    // again after the second, which is why it expects the counter to be still zero.
    const auto bytes = client->download(
        update,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            EXPECT_EQ(finished, 0);
            received += chunk;
            lengths.push_back(total);
        },
        [&] { ++finished; });
    ASSERT_TRUE(bytes.has_value()) << bytes.error().description;
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), archive.begin(), archive.end()));
    EXPECT_EQ(received, archive.size());
    EXPECT_EQ(finished, 1);
    ASSERT_FALSE(lengths.empty());
    // Each chunk reports the announced length of the whole body, not what remains, so a caller can
    // compute progress from any single call.
    for (const auto& l : lengths) EXPECT_EQ(l, archive.size());
    // The install verifies again with the same record.
    EXPECT_TRUE(verify(update, *bytes).has_value());

    const auto log = requests();
    // One manifest request and one archive request, with nothing repeated. Their Accept headers
    // differ while the User-Agent is the same.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], feed_path);
    EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["User-Agent"], std::string("korvane-desktop-updater/") + build::version);
    EXPECT_EQ(log[1]["path"], "/archive.bin");
    EXPECT_EQ(log[1]["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(log[1]["headers"]["User-Agent"], std::string("korvane-desktop-updater/") + build::version);
}

TEST_F(FeedClient, SendsTheEncodedVersionAndLeavesPlainEndpointsAlone)
{
    json routes;
    // The route key includes the query string. The plus of 1.0.0+7 must arrive as %2B, because
    // servers commonly read a bare plus in a query as a space and would see another version.
    routes["/feed?v=1.0.0%2B7&t=linux"] = {{"status", 204}};
    routes["/desktop/latest.json"] = {{"status", 204}};
    server->set_routes(routes.dump());
    const auto client = build({server->url("/feed?v={{current_version}}&t={{target}}")}, json::object(), "1.0.0+7");
    ASSERT_TRUE(client.has_value());
    const auto checked = client->check();
    ASSERT_TRUE(checked.has_value()) << checked.error().description;
    // A 204 answer is a successful check without an update: the result has a value, and the
    // optional inside it is empty.
    EXPECT_FALSE(checked->has_value());
    // An endpoint without placeholders must be requested exactly as it was configured, with no
    // version or platform appended.
    const auto plain = build({server->url("/desktop/latest.json")});
    EXPECT_TRUE(plain->check().has_value());
    const auto log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/feed?v=1.0.0%2B7&t=linux");
    EXPECT_EQ(log[1]["path"], "/desktop/latest.json");
}

// Two endpoints, each answering one way; the outcome and how many were asked.
struct LoopCase {
    // Also becomes the test's name through the generator at the table, so it may contain only
    // letters, digits and underscores, and must be unique.
    std::string name;
    // Either a route name without its slash or one of the special words that the test's endpoint
    // lambda translates.
    std::string first;
    std::string second;   // empty: one endpoint only
    std::string outcome;  // "update", "none", "no-valid", "transport", "json", "url", "too-large"
    // Counts requests the server logged, not attempts made. A refused connection or a failed TLS
    // handshake adds nothing.
    std::size_t requests;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failure would print the raw bytes of the struct.
void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndpointLoop : public FeedClient, public ::testing::WithParamInterface<LoopCase> {};

// Endpoints are tried in order until one gives an update or a 204. A transport, parsing or size
// error is remembered, and a later one replaces it. A 404 or 500 leaves the remembered error
// alone, so malformed followed by 404 still reports the JSON error. With nothing remembered, the
// general message about no valid release JSON is returned.
TEST_P(EndpointLoop, KeepsTheLastError)
{
    const auto& c = GetParam();
    // Supplies a port for the refused endpoint. It is a local of the test, so it lives until the
    // check is over.
    RefusingPort refusing;
    json routes;
    routes["/204"] = {{"status", 204}};
    // Cut off after a comma: the start looks like a manifest, but the document is incomplete.
    routes["/malformed"] = body_route("{\"version\": \"0.1.4\",");
    routes["/no-url"] = body_route(R"({"version": "0.1.4", "signature": "x"})");
    routes["/valid"] = body_route(flat_manifest("0.1.4", signature_v014));
    // One byte over the limit, announced and not.
    routes["/big"] = {{"file", "big.json"}};
    routes["/big-chunked"] = {{"file", "big.json"}, {"chunked", true}};
    // Exactly 4194304 bytes, sent without an announced length, so the client has to count them
    // itself. It must be accepted, which fixes the limit as inclusive.
    routes["/at-limit"] = {{"file", "at-limit.json"}, {"chunked", true}};
    routes["/500"] = body_route("oops", 500);
    server->set_routes(routes.dump());

    const auto endpoint = [&](const std::string& kind) {
        // Nothing reaches the feed server here, so this attempt is absent from the request count.
        if (kind == "refused") return "https://127.0.0.1:" + std::to_string(refusing.port()) + "/latest.json";
        // The path would give a valid update, so the host name in the certificate is the only
        // thing that can make this attempt fail.
        if (kind == "wrong-host")  // the certificate names 127.0.0.1 only
            return "https://localhost:" + std::to_string(server->port()) + "/valid";
        // No route has this path, so the server answers it as not found.
        if (kind == "404") return server->url("/missing");
        return server->url("/" + kind);
    };
    std::vector<std::string> endpoints{endpoint(c.first)};
    // An empty second entry must not be turned into an endpoint, or the single-endpoint cases
    // would ask twice.
    if (!c.second.empty()) endpoints.push_back(endpoint(c.second));

    const auto client = build(endpoints);
    ASSERT_TRUE(client.has_value());
    const auto checked = client->check();
    if (c.outcome == "update") {
        ASSERT_TRUE(checked.has_value()) << checked.error().description;
        ASSERT_TRUE(checked->has_value());
        EXPECT_EQ((*checked)->version, "0.1.4");
    } else if (c.outcome == "none") {
        ASSERT_TRUE(checked.has_value()) << checked.error().description;
        EXPECT_FALSE(checked->has_value());
    } else {
        ASSERT_FALSE(checked.has_value());
        const std::string& d = checked.error().description;
        // The remaining outcomes are told apart by text alone. Where the message contains a port
        // or a library's wording, only its fixed parts are compared.
        if (c.outcome == "no-valid")
            EXPECT_EQ(d, "Could not fetch a valid release JSON from the remote");
        else if (c.outcome == "transport")
            EXPECT_TRUE(d.starts_with("request to https://") && d.find(" failed: ") != std::string::npos) << d;
        else if (c.outcome == "json")
            EXPECT_TRUE(d.starts_with("the update manifest is not valid JSON: ")) << d;
        else if (c.outcome == "url")
            EXPECT_EQ(d, "the `url` field was not set on the updater response");
        else if (c.outcome == "too-large")
            EXPECT_TRUE(d.starts_with("the update manifest from https://127.0.0.1:") &&
                        d.ends_with(" is larger than 4 MiB"))
                << d;
        else
            FAIL() << "unknown outcome " << c.outcome;
    }
    std::size_t asked = 0;
    // Each comparison adds 0 or 1. Archive requests are left out, so the number compares with the
    // endpoints asked.
    for (const auto& r : requests()) asked += r["path"] != "/archive.bin";
    EXPECT_EQ(asked, c.requests);
}

// The count shows where the loop stopped. In valid_first_stops the second endpoint is never asked,
// so it is 1; in malformed_then_valid both are, so it is 2. In refused_then_valid only the second
// attempt reaches the server, so it is 1, and wrong_host_name ends in the handshake with 0.
INSTANTIATE_TEST_SUITE_P(Table, EndpointLoop,
                         ::testing::Values(LoopCase{"valid", "valid", "", "update", 1},
                                           LoopCase{"valid_first_stops", "valid", "malformed", "update", 1},
                                           LoopCase{"no_content_stops", "204", "valid", "none", 1},
                                           LoopCase{"not_found", "404", "", "no-valid", 1},
                                           LoopCase{"two_not_found", "404", "500", "no-valid", 2},
                                           LoopCase{"refused_then_404", "refused", "404", "transport", 1},
                                           LoopCase{"malformed_then_404", "malformed", "404", "json", 2},
                                           LoopCase{"404_then_malformed", "404", "malformed", "json", 2},
                                           LoopCase{"refused_then_malformed", "refused", "malformed", "json", 1},
                                           LoopCase{"malformed_then_refused", "malformed", "refused", "transport", 1},
                                           LoopCase{"malformed_then_valid", "malformed", "valid", "update", 2},
                                           LoopCase{"refused_then_valid", "refused", "valid", "update", 1},
                                           LoopCase{"no_url_then_404", "no-url", "404", "url", 2},
                                           LoopCase{"wrong_host_name", "wrong-host", "", "transport", 0},
                                           LoopCase{"too_large", "big", "", "too-large", 1},
                                           LoopCase{"too_large_chunked", "big-chunked", "", "too-large", 1},
                                           LoopCase{"too_large_then_valid", "big", "valid", "update", 2},
                                           LoopCase{"at_the_limit", "at-limit", "", "update", 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FeedClient, TrustsOnlyTheSystemRootsInProduction)
{
    // The manifest itself is valid and newer, so a client that accepted the certificate would
    // report an update and fail this test.
    server->set_routes(json{{"/valid", body_route(flat_manifest("0.1.4", signature_v014))}}.dump());
    const auto client = build({server->url("/valid")}, json::object(), "0.1.3", /*trust_test_ca=*/false);
    ASSERT_TRUE(client.has_value());
    const auto checked = client->check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().description.starts_with("request to " + server->url("/valid") + " failed: "))
        << checked.error().description;
}

TEST_F(FeedClient, AppliesTheVersionRuleAndPlatformKeys)
{
    // The running version is 0.1.3 throughout. Each version gets a route of its own name, so one
    // lambda can ask for any of them.
    json routes;
    for (const char* v : {"0.1.2", "0.1.3", "0.1.3-beta.1", "0.1.3+1", "0.1.4-beta.1"})
        routes[std::string("/") + v] = body_route(flat_manifest(v, signature_plain));
    // The top-level URL and signature are usable for any platform, yet they must be ignored once a
    // platforms object is present. Otherwise this machine would be offered the top-level entry
    // instead of an error.
    routes["/darwin-only"] = body_route(json{{"version", "0.1.4"},
                                             {"url", server->url("/top")},
                                             {"signature", "top"},
                                             {"platforms",
                                              {{"darwin-x86_64-app", {{"url", server->url("/d")}, {"signature", "d"}}},
                                               {"darwin-x86_64", {{"url", server->url("/d")}, {"signature", "d"}}}}}}
                                            .dump());
    // This build's keys, most specific first, beside another processor's.
    const std::string app_key(this_target.keys[0]), plain_key(this_target.keys[1]);
    // Picks the processor this build is not for, so the entry never coincides with one of its own
    // keys. On aarch64 it is linux-x86_64-app, otherwise linux-aarch64-app.
    const std::string other_key(this_processor == Processor::aarch64 ? "linux-x86_64-app" : "linux-aarch64-app");
    // The JSON library writes object keys sorted, so the order used here does not reach the
    // client. It has to follow the order of its own key list to prefer the more specific entry.
    routes["/both"] = body_route(json{{"version", "0.1.4"},
                                      {"platforms",
                                       {{plain_key, {{"url", server->url("/plain")}, {"signature", "p"}}},
                                        {app_key, {{"url", server->url("/app")}, {"signature", "a"}}},
                                        {other_key, {{"url", server->url("/other")}, {"signature", "o"}}}}}}
                                     .dump());
    server->set_routes(routes.dump());

    // Gives the offered version, or nothing when there is no update. A failed check also returns
    // nothing, but is reported by the expectation first, so the two cannot be confused.
    const auto offered = [&](std::string_view path, json extra = json::object()) -> std::optional<std::string> {
        const auto client = build({server->url(path)}, std::move(extra));
        const auto checked = client->check();
        EXPECT_TRUE(checked.has_value()) << path << ": " << checked.error().description;
        if (!checked || !checked->has_value()) return std::nullopt;
        return (*checked)->version;
    };
    EXPECT_EQ(offered("/0.1.2"), std::nullopt);
    EXPECT_EQ(offered("/0.1.3"), std::nullopt);
    // A prerelease sorts before its release, so 0.1.3-beta.1 is older than the running 0.1.3.
    EXPECT_EQ(offered("/0.1.3-beta.1"), std::nullopt);
    // Build metadata counts in this comparison: 0.1.3+1 is offered over 0.1.3, although semver
    // precedence alone treats them as equal.
    EXPECT_EQ(offered("/0.1.3+1"), "0.1.3+1");
    EXPECT_EQ(offered("/0.1.4-beta.1"), "0.1.4-beta.1");
    // The same manifest gave no update a few lines above; only the setting makes the older version
    // acceptable.
    EXPECT_EQ(offered("/0.1.2", json{{"allowDowngrades", true}}), "0.1.2");
    // The version already running is still not offered with the setting given in its hyphenated
    // spelling.
    EXPECT_EQ(offered("/0.1.3", json{{"allow-downgrades", true}}), std::nullopt);

    const auto darwin = build({server->url("/darwin-only")})->check();
    ASSERT_FALSE(darwin.has_value());
    // The message lists the keys in the order they are tried, so this also fixes that order.
    EXPECT_EQ(darwin.error().description, "None of the fallback platforms `[\"" + app_key + "\", \"" + plain_key +
                                              "\"]` were found in the response `platforms` object");
    const auto both = build({server->url("/both")})->check();
    ASSERT_TRUE(both.has_value() && both->has_value());
    EXPECT_EQ((*both)->download_url.href(), server->url("/app"));
    EXPECT_EQ((*both)->signature, "a");
}

TEST_F(FeedClient, DownloadFailuresAndTheAnnouncedLength)
{
    json routes;
    routes["/archive.bin"] = {{"file", "archive.bin"}};
    // A length written with a leading plus sign, here +3145851. The client must still read it as
    // the number, which the progress total shows further down.
    routes["/plus"] = {{"file", "archive.bin"}, {"content_length", "+" + std::to_string(archive.size())}};
    routes["/chunked"] = {{"file", "archive.bin"}, {"chunked", true}};
    // The connection ends after 100000 of 3145851 bytes, which has to surface as a failed request
    // and not as a short but complete archive.
    routes["/cut"] = {{"file", "archive.bin"}, {"cut_after", 100000}};
    routes["/gone"] = body_route("gone", 404);
    routes["/odd"] = body_route("odd", 599);
    routes["/teapot"] = body_route("tea", 418);
    routes["/moved"] = {{"status", 302}, {"headers", {{"Location", server->url("/archive.bin")}}}};
    // The same host and port with the scheme changed to http. The client must refuse the redirect
    // itself, and the error names the address first asked for, not the redirect's target.
    routes["/to-plain-http"] = {
        {"status", 302},
        {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(server->port()) + "/archive.bin"}}}};
    routes["/flipped"] = {{"file", "flipped.bin"}};
    routes["/flipped-chunked"] = {{"file", "flipped.bin"}, {"chunked", true}};
    // Announces fewer bytes than the file has: the client stops there.
    routes["/short"] = {{"file", "archive.bin"}, {"content_length", std::to_string(archive.size() - 1000)}};
    server->set_routes(routes.dump());

    // The endpoint is never contacted: these downloads take their address from the update record.
    // It is there because building a client needs at least one.
    const auto client = build({server->url("/unused")});
    ASSERT_TRUE(client.has_value());
    // Composes the record that a check would return, so a download can be tried with any path and
    // signature without a manifest. The path must form a valid URL, as the parse result is
    // dereferenced.
    const auto update_for = [&](std::string_view path, std::string signature) {
        return AvailableUpdate{.current_version = "0.1.3",
                               .version = "0.1.4",
                               .date = std::nullopt,
                               .notes = std::nullopt,
                               .download_url = *url::parse(server->url(path)),
                               .signature = std::move(signature),
                               .raw_json = json::object(),
                               .settings = settings({server->url("/unused")}),
                               .bundle_location = bundle.path()};
    };
    const auto status_of = [&](std::string_view path) {
        const auto result = client->download(update_for(path, signature_v014));
        return result ? std::string("ok") : result.error().description;
    };
    EXPECT_EQ(status_of("/gone"), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(status_of("/teapot"), "`Download request failed with status: 418 I'm a teapot`");
    // The status 599 has no registered reason phrase, so a fixed placeholder takes its place in
    // the message.
    EXPECT_EQ(status_of("/odd"), "`Download request failed with status: 599 <unknown status code>`");
    // Redirects are followed, but never away from https.
    EXPECT_EQ(status_of("/moved"), "ok");
    const std::string plain = status_of("/to-plain-http");
    EXPECT_TRUE(plain.starts_with("request to " + server->url("/to-plain-http") + " failed: ")) << plain;

    // Damaged or shortened content must give the same error for prehashed and legacy signatures,
    // whether or not a length was announced.
    for (const char* path : {"/flipped", "/flipped-chunked", "/short"}) {
        EXPECT_EQ(status_of(path), "The signature verification failed") << path;
        const auto legacy = client->download(update_for(path, signature_plain));
        ASSERT_FALSE(legacy.has_value()) << path;
        EXPECT_EQ(legacy.error().description, "The signature verification failed") << path;
    }
    EXPECT_TRUE(client->download(update_for("/chunked", signature_plain)).has_value());
    const std::string cut = status_of("/cut");
    EXPECT_TRUE(cut.starts_with("request to " + server->url("/cut") + " failed: ")) << cut;

    // Returns the total from the last progress call. Nothing means the server gave no length; the
    // archive is not empty, so a successful download has called back at least once.
    const auto announced = [&](std::string_view path) {
        std::optional<std::uint64_t> seen;
        const auto result = client->download(update_for(path, signature_v014),
                                             [&](std::size_t, std::optional<std::uint64_t> total) { seen = total; });
        EXPECT_TRUE(result.has_value()) << path << ": " << result.error().description;
        return seen;
    };
    EXPECT_EQ(announced("/plus"), archive.size());
    EXPECT_EQ(announced("/chunked"), std::nullopt);

    // A failed verification still ends the body (finished) and yields no bytes.
    int finished = 0;
    // The empty braces leave out the progress callback. The end callback marks the end of the
    // transfer and comes even when verification then fails, so a caller must not take it as
    // success.
    const auto other = client->download(update_for("/archive.bin", signature_other), {}, [&] { ++finished; });
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().description, "The signature was created with a different key than the one provided");
    EXPECT_EQ(finished, 1);
}

// The archive's address comes from the unsigned manifest: a response that
// never ends, or one that announces more than the cap, fails at the cap
// with one line instead of growing the buffer until the memory is gone.
TEST_F(FeedClient, AnEndlessOrOversizedArchiveFailsAtTheCap)
{
    json routes;
    routes["/archive.bin"] = {{"file", "archive.bin"}};
    routes["/endless"] = {{"endless", 64 * 1024 * 1024}};
    // Announces 600 MiB, above the build's default cap of 512 MiB.
    routes["/huge"] = {
        {"file", "archive.bin"}, {"content_length", std::to_string(600ULL << 20)}, {"cut_after", 100000}};
    server->set_routes(routes.dump());
    // Builds the options by hand because the fixture's helper has no parameter for the cap.
    // Without a value the field keeps its default, which the last case relies on.
    const auto client_with_cap = [&](std::optional<std::uint64_t> cap) {
        ClientOptions options;
        options.executable_path = executable;
        options.ca_file = server->ca_file();
        if (cap) options.max_archive_bytes = *cap;
        return UpdateClient::build(settings({server->url("/unused")}), *config::parse_semver("0.1.3"),
                                   config::app_identifier, options);
    };
    // Returns the outcome text together with the sum of all chunks passed to the progress
    // callback, so that a test can see how much was accepted before the failure.
    const auto download = [&](const UpdateClient& client, std::string_view path) {
        std::uint64_t received = 0;
        const auto result =
            client.download(AvailableUpdate{.current_version = "0.1.3",
                                            .version = "0.1.4",
                                            .date = std::nullopt,
                                            .notes = std::nullopt,
                                            .download_url = *url::parse(server->url(path)),
                                            .signature = signature_v014,
                                            .raw_json = json::object(),
                                            .settings = settings({server->url("/unused")}),
                                            .bundle_location = bundle.path()},
                            [&](std::size_t chunk, std::optional<std::uint64_t>) { received += chunk; });
        return std::pair(result ? std::string("ok") : result.error().description, received);
    };
    const auto too_large = [&](std::string_view path, std::uint64_t cap) {
        return "the update archive from " + server->url(path) + " is larger than " + std::to_string(cap) +
               " bytes, or than its announced length";
    };

    // 8 << 20 is 8388608 bytes, more than twice the real archive, so only the endless response
    // runs into it.
    const auto capped = client_with_cap(8 << 20);
    ASSERT_TRUE(capped.has_value());
    const auto [endless, endless_bytes] = download(*capped, "/endless");
    EXPECT_EQ(endless, too_large("/endless", 8 << 20));
    // The chunk that would cross the cap must not be reported: the total passed to the callback
    // stays at or below 8388608.
    EXPECT_LE(endless_bytes, 8u << 20);

    // The cap is inclusive: 3145851 bytes pass with a cap of 3145851 and fail with 3145850.
    const auto exact = client_with_cap(archive.size());
    EXPECT_EQ(download(*exact, "/archive.bin").first, "ok");
    const auto one_less = client_with_cap(archive.size() - 1);
    EXPECT_EQ(download(*one_less, "/archive.bin").first, too_large("/archive.bin", archive.size() - 1));

    // The build's own cap.
    const auto by_default = client_with_cap(std::nullopt);
    // 600 MiB is 629145600 bytes and the default cap is 536870912, which is also the number the
    // message must contain.
    EXPECT_EQ(download(*by_default, "/huge").first, too_large("/huge", 512ULL << 20));
}

// A server that stops sending mid-answer fails the attempt after the stall
// timeout, with one line, and the next attempt goes out as usual.
TEST_F(FeedClient, AStalledTransferFailsTheAttemptAfterTheStallTimeout)
{
    const std::string manifest = flat_manifest("0.1.4", signature_v014);
    json routes;
    // Sends ten bytes of the manifest and then goes quiet with the connection open, so only the
    // client's own timeout can end the attempt early.
    routes["/stalled.json"] = {{"body", manifest}, {"cut_after", 10}, {"stall", 30}};
    routes["/latest.json"] = body_route(manifest);
    routes["/stalled.bin"] = {{"file", "archive.bin"}, {"cut_after", 100000}, {"stall", 30}};
    server->set_routes(routes.dump());

    ClientOptions options;
    options.executable_path = executable;
    options.ca_file = server->ca_file();
    // Far shorter than the server's 30 seconds of silence, so it is the client that gives up
    // first.
    options.stall_timeout = std::chrono::seconds(2);
    const auto stalled = UpdateClient::build(settings({server->url("/stalled.json")}), *config::parse_semver("0.1.3"),
                                             config::app_identifier, options);
    ASSERT_TRUE(stalled.has_value());
    const auto started = std::chrono::steady_clock::now();
    const auto check = stalled->check();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(check.has_value());
    const std::string& reason = check.error().description;
    EXPECT_TRUE(reason.starts_with("request to " + server->url("/stalled.json") + " failed: Operation too slow"))
        << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // The bound lies well above the 2 second timeout to allow for a slow machine, but below the 30
    // second stall. A client that merely waited for the server would exceed it.
    EXPECT_LT(took, std::chrono::seconds(20));

    // The stall timeout must cover archive downloads as well as manifests. This one goes quiet
    // after 100000 bytes.
    const auto download = stalled->download(AvailableUpdate{.current_version = "0.1.3",
                                                            .version = "0.1.4",
                                                            .date = std::nullopt,
                                                            .notes = std::nullopt,
                                                            .download_url = *url::parse(server->url("/stalled.bin")),
                                                            .signature = signature_v014,
                                                            .raw_json = json::object(),
                                                            .settings = settings({server->url("/unused")}),
                                                            .bundle_location = bundle.path()});
    ASSERT_FALSE(download.has_value());
    EXPECT_TRUE(download.error().description.find("Operation too slow") != std::string::npos)
        << download.error().description;

    // Built with the same short timeout, so this also shows that an ordinary answer is not cut off
    // by it.
    const auto healthy = UpdateClient::build(settings({server->url("/latest.json")}), *config::parse_semver("0.1.3"),
                                             config::app_identifier, options);
    ASSERT_TRUE(healthy.has_value());
    const auto next = healthy->check();
    ASSERT_TRUE(next.has_value()) << next.error().description;
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*next)->version, "0.1.4");
}

TEST_F(FeedClient, BuildingNeedsEndpointsAndABundle)
{
    // The default options point to no bundle either, yet the error is about endpoints, so that
    // condition is examined first.
    const auto none = UpdateClient::build(settings({}), *config::parse_semver("0.1.3"), config::app_identifier, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().description, "Updater does not have any endpoints set.");

    // This test program's own directory (found through /proc/self/exe) is no bundle.
    const auto self = UpdateClient::build(settings({"https://e.example/"}), *config::parse_semver("0.1.3"),
                                          config::app_identifier, {});
    ASSERT_FALSE(self.has_value());
    EXPECT_EQ(self.error().description, "Failed to determine updater package extract path.");

    // The marker must name the identifier the client is given.
    ASSERT_TRUE(build({"https://e.example/"}).has_value());
    ClientOptions in_bundle;
    in_bundle.executable_path = executable;
    const auto other = UpdateClient::build(settings({"https://e.example/"}), *config::parse_semver("0.1.3"),
                                           "com.example.other", in_bundle);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().description, "Failed to determine updater package extract path.");

    // The executable stays in place, so the missing marker alone makes the directory stop being a
    // bundle.
    fs::remove(bundle / "korvane-bundle.json");
    const auto unmarked = build({"https://e.example/"});
    ASSERT_FALSE(unmarked.has_value());
    EXPECT_EQ(unmarked.error().description, "Failed to determine updater package extract path.");
}

// A hostile feed, run in a child process that may not write a single byte to
// any file (RLIMIT_FSIZE 0: a write would kill it with SIGXFSZ).
TEST_F(FeedClient, HostileFeedNeverCrashesOrWritesToDisk)
{
    std::mt19937 random(3);
    std::string binary(64 * 1024, '\0');
    for (auto& c : binary) c = static_cast<char>(random());
    std::string deep;
    // Six bytes per round give 1200000 bytes, below the 4 MiB limit, so depth and not size is what
    // gets refused. Each round opens an object and an array, so 64 levels are reached after 32
    // rounds, while a parser that recursed without a limit could exhaust the stack.
    for (int i = 0; i < 200000; ++i) deep += "{\"a\":[";

    json routes;
    routes["/archive.bin"] = {{"file", "archive.bin"}};
    routes["/deep"] = body_route(deep);
    write_file(server->dir() / "binary.bin", binary);
    // Served from a file because random bytes are not valid UTF-8 and could not be dumped as part
    // of the routes JSON.
    routes["/binary"] = {{"file", "binary.bin"}};
    // All three fields have the wrong type; the expected error names the version, so that one is
    // examined first.
    routes["/mistyped"] = body_route(R"({"version": ["0.1.4"], "url": 7, "signature": {}})");
    routes["/platform-mistyped"] = body_route(R"({"version": "0.1.4", "platforms": {"linux-x86_64": "x"}})");
    routes["/bad-base64"] = body_route(flat_manifest("0.1.4", "not*base64"));
    routes["/other-key"] = body_route(flat_manifest("0.1.4", signature_other));
    // The signature is genuine, but its trusted comment says 0.1.4 while the manifest announces
    // 0.1.5. The archive verifies, and only the comparison of the two versions stops it.
    routes["/other-version"] = body_route(flat_manifest("0.1.5", signature_v014));
    // Announces 512 MiB (the build's cap: more is refused at once), sends
    // 2 MiB, stalls and hangs up.
    routes["/liar.bin"] = {
        {"file", "archive.bin"}, {"content_length", "536870912"}, {"cut_after", 2 * 1024 * 1024}, {"stall", 1.5}};
    routes["/liar"] = body_route(flat_manifest("0.1.4", signature_v014, "/liar.bin"));
    // 3 MiB of notes stays within the manifest limit, so the text is parsed in full and then
    // refused for its missing URL.
    routes["/huge-string"] =
        body_route(R"({"version": "0.1.4", "notes": ")" + std::string(3 * 1024 * 1024, 'n') + "\"}");
    server->set_routes(routes.dump());

    struct Case {
        std::string path;
        std::string error;  // exact, or a prefix ending in ": "
    };
    // These must fail in the check itself, before any archive is requested.
    const std::vector<Case> checks{
        {"/deep", "the update manifest is not valid JSON: nesting deeper than 64 levels"},
        {"/binary", "the update manifest is not valid JSON: "},
        {"/mistyped", "invalid type for `version`: expected a string"},
        {"/platform-mistyped",
         "invalid type for `platforms`: expected an object of objects with `url` and `signature`"},
        {"/huge-string", "the `url` field was not set on the updater response"},
    };
    // Here the check must succeed and the download must fail. In the first one, the asterisk has
    // character code 42 and stands at offset 3, counted from zero.
    const std::vector<Case> downloads{
        {"/bad-base64", "Invalid symbol 42, offset 3."},
        {"/other-key", "The signature was created with a different key than the one provided"},
        {"/liar", "request to " + server->url("/liar.bin") + " failed: "},
        {"/other-version",
         "The update was signed for version 0.1.4 but the update endpoint announced version 0.1.5. The endpoint "
         "response may have been tampered with to force installing a different release."},
    };

    // The child inherits a copy of unwritten stdio buffers. Emptying them first keeps it from
    // printing the parent's output again, or from writing it to a redirected file under the zero
    // limit.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit concerns regular files only, so sockets and pipes keep working in the child.
        // It is set after the fork, so the parent can still write files.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        // The child starts with the parent's pages: measure growth from here.
        rusage at_start{};
        getrusage(RUSAGE_SELF, &at_start);
        // Counted by hand because GoogleTest results recorded in the child stay in the child's
        // memory. Only the exit status reaches the parent.
        int failures = 0;
        // An expected text that ends in a colon and a space is treated as a prefix. An exact
        // message with that ending would therefore be compared too loosely.
        const auto matches = [](const std::string& got, const std::string& want) {
            return want.ends_with(": ") ? got.starts_with(want) : got == want;
        };
        for (const auto& c : checks) {
            const auto result = build({server->url(c.path)})->check();
            // A result with a value is a failure too: none of these manifests may be accepted.
            if (result || !matches(result.error().description, c.error)) {
                std::fprintf(stderr, "%s: %s\n", c.path.c_str(),
                             result ? "accepted" : result.error().description.c_str());
                ++failures;
            }
        }
        for (const auto& c : downloads) {
            const auto client = build({server->url(c.path)});
            const auto checked = client->check();
            if (!checked || !checked->has_value()) {
                std::fprintf(stderr, "%s: check failed\n", c.path.c_str());
                ++failures;
                // Without a checked update there is nothing to dereference for the download, so
                // the case ends here and counts once.
                continue;
            }
            const auto bytes = client->download(**checked);
            if (bytes || !matches(bytes.error().description, c.error)) {
                std::fprintf(stderr, "%s: %s\n", c.path.c_str(),
                             bytes ? "accepted" : bytes.error().description.c_str());
                ++failures;
            }
        }
        // An announced length costs address space, not memory.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in KiB, so the limit is 192 MiB of growth over all cases together.
        // Filling a buffer of the announced 512 MiB would exceed it, while merely reserving the
        // addresses does not. The value is a peak, so memory already released still counts.
        if (usage.ru_maxrss - at_start.ru_maxrss > 192 * 1024) {
            std::fprintf(stderr, "peak RSS grew from %ld to %ld KiB\n", at_start.ru_maxrss, usage.ru_maxrss);
            ++failures;
        }
        std::fflush(stderr);
        // Leaves without running exit handlers or static destructors and without returning into
        // GoogleTest, so the child neither runs the remaining tests nor tears down what the parent
        // still uses.
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal and a normal exit with failures are reported apart: a crash or a forbidden
    // file write shows up here with its signal number, a wrong result in the exit status below.
    ASSERT_TRUE(WIFEXITED(status)) << "the client died with signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace korvane::update
