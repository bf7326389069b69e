/*
 * Checks what the built application context holds and how a failed start is reported. Most tests
 * build a fresh context and compare its identity, package data, plugin settings and window icon
 * with fixed values or with the build settings. The update key gets a deeper check: it is decoded
 * twice, once as a file and once as the key line inside it, and its parts are compared with each
 * other. The failure tests write the report to a temporary file and read it back, so the exact
 * output can be compared.
 */
#include "config/app_context.hpp"
#include "config/messages.hpp"

#include <build_settings.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvane::config {
namespace {

// Builds a context for tests that need a working one. The check is an EXPECT because fatal
// assertions work only in functions returning void. The value is then moved out, so each caller
// owns its own context.
AppContext built_context()
{
    auto context = build_app_context();
    EXPECT_TRUE(context.has_value()) << context.error().description;
    return std::move(context).value();
}

// Decodes padded standard Base64 strictly and returns nothing if any character is left over or
// invalid. The output buffer is as long as the text, which is always enough since four characters
// give at most three bytes.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium may report success after stopping early, so the end must
    // also be compared with the end of the text. No characters are set to be ignored, which means
    // that even a trailing line feed is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Returns the whole content of the file from its start, wherever the position was.
std::string read_all(std::FILE* file)
{
    // Besides moving to the start, this is the positioning call that C requires between writing to
    // a stream and reading from it.
    std::rewind(file);
    std::string out;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        out.append(buffer, n);
    }
    return out;
}

TEST(ShellConfig, HoldsTheCompiledInValues)
{
    const ShellConfig config = built_context().config;

    EXPECT_EQ(config.identity.product_name, "Korvane");
    EXPECT_EQ(config.identity.version, "0.1.3");
    EXPECT_EQ(config.identity.identifier, "com.brellic.korvane");

    EXPECT_EQ(config.local_content.frontend_directory, "frontend");
    // With no development server set, the frontend directory is the only content source configured
    // here.
    EXPECT_FALSE(config.local_content.development_server_url.has_value());
}

TEST(PackageIdentity, HoldsTheParsedVersionZeroOneThree)
{
    const PackageIdentity package = built_context().package;

    // Pins the build setting as well as the parsed result, so a version bump has to be made in
    // this test too.
    EXPECT_STREQ(build::version, "0.1.3");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 1u);
    EXPECT_EQ(package.version.patch, 3u);
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(package.version.text(), "0.1.3") << "no leading v, nothing appended";

    EXPECT_EQ(package.name, "Korvane");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Korvane desktop app: the studio in its own window");
    EXPECT_EQ(package.package_name, "korvane-desktop");
}

TEST(PluginSettings, OnlyTheLinkReceiverAndTheUpdaterHaveEntries)
{
    const AppContext context = built_context();
    // The first two are known facility names that have no settings. The others are near misses
    // that show the lookup compares names exactly, without folding case or trimming spaces.
    for (const std::string_view name :
         {facility_names::single_instance, facility_names::dialog, std::string_view("Updater"),
          std::string_view("deep-link "), std::string_view("")}) {
        EXPECT_FALSE(context.plugin_settings(name).has_value()) << "\"" << name << "\"";
    }
    EXPECT_EQ(context.plugins.entries().size(), 2u);
    EXPECT_TRUE(context.plugin_settings("deep-link").has_value());
    EXPECT_TRUE(context.plugin_settings("updater").has_value());
}

TEST(PluginSettings, DeepLinkDeclaresExactlyTheKorvaneScheme)
{
    const auto deep_link = built_context().plugin_settings("deep-link");
    ASSERT_TRUE(deep_link.has_value());
    // Compares the whole object, so an extra scheme or an extra key fails as well.
    EXPECT_EQ(*deep_link, nlohmann::json::parse(R"({"desktop": {"schemes": ["korvane"]}})")) << deep_link->dump();
}

TEST(PluginSettings, UpdaterHasOneHttpsEndpointTheKeyAndPassiveInstallOnly)
{
    const auto updater = built_context().plugin_settings("updater");
    ASSERT_TRUE(updater.has_value());
    ASSERT_TRUE(updater->is_object());

    std::vector<std::string> keys;
    for (const auto& [key, value] : updater->items()) {
        keys.push_back(key);
    }
    // The JSON library keeps object keys sorted, so this order is alphabetical and does not depend
    // on how the object was built.
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"})) << updater->dump();
    EXPECT_EQ(updater->at("windows"), nlohmann::json::parse(R"({"installMode": "passive"})"));
    EXPECT_EQ(updater->at("pubkey"), build::update_public_key);

    const auto& endpoints = updater->at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u) << endpoints.dump();
    ASSERT_TRUE(endpoints[0].is_string());
    const std::string endpoint = endpoints[0].get<std::string>();
    EXPECT_EQ(endpoint, build::update_endpoint);

    // https://<host>/desktop/latest.json: nothing in between, nothing after,
    // and no templating such as {{current_version}} or {{target}}.
    const std::string scheme = "https://";
    const std::string path = "/desktop/latest.json";
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // It is fatal because the cuts below count from the end of the scheme.
    ASSERT_EQ(endpoint.rfind(scheme, 0), 0u) << endpoint;
    const std::string host = endpoint.substr(scheme.size(), endpoint.find('/', scheme.size()) - scheme.size());
    EXPECT_FALSE(host.empty()) << endpoint;
    EXPECT_EQ(host.find_first_of("@?#{}%"), std::string::npos) << endpoint;
    EXPECT_EQ(endpoint.substr(scheme.size() + host.size()), path) << endpoint;
    EXPECT_EQ(endpoint.find_first_of("{}"), std::string::npos) << endpoint;
}

// The standard Base64 of a minisign public-key file: two lines, each ended
// by a line feed, the untrusted comment naming the key id and the key line
// (56 Base64 characters: "Ed", 8-byte key id, 32-byte Ed25519 key).
// Returns the decoded file's size.
std::size_t expect_minisign_public_key(std::string_view pubkey)
{
    // libsodium returns 1 when it is already initialised, so a repeated call from another test is
    // fine and only a negative value is a failure.
    EXPECT_GE(sodium_init(), 0);
    // 152 characters hold 112 to 114 bytes, depending on padding. That leaves room for a key id
    // printed without its leading zeros.
    EXPECT_EQ(pubkey.size(), 152u);

    const auto file = base64_decode(pubkey);
    if (!file) {
        ADD_FAILURE() << "not standard Base64";
        return 0;
    }
    // If the first line feed is also the last byte there is only one line. Returning here keeps
    // the length calculated for the key line below from wrapping around.
    if (file->empty() || file->back() != '\n' || file->find('\n') == file->size() - 1) {
        ADD_FAILURE() << "not two lines ended by line feeds";
        return file->size();
    }
    const std::size_t first_end = file->find('\n');
    const std::string comment = file->substr(0, first_end);
    // Leaves out both line feeds. In a 114-byte file the first is at 56, so the line starts at 57
    // and is 114 - 56 - 2 = 56 characters long.
    const std::string key_line = file->substr(first_end + 1, file->size() - first_end - 2);
    EXPECT_EQ(key_line.find('\n'), std::string::npos) << "more than two lines";
    EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u) << comment;
    EXPECT_EQ(key_line.size(), 56u) << key_line;

    const auto key = base64_decode(key_line);
    // Returns before the fixed offsets below are used, which read up to byte 41.
    if (!key || key->size() != 42) {
        ADD_FAILURE() << "key line is not 42 bytes of Base64: " << key_line;
        return file->size();
    }
    EXPECT_EQ(key->substr(0, 2), "Ed");

    // The comment names the key id, which minisign prints as a little-endian
    // number in upper-case hex (its own tool without leading zeros).
    std::string key_id;
    // Walks the id from its last byte to its first, because the lowest byte is stored first.
    // Stored bytes 01 02 ... 08 give "0807060504030201".
    for (std::size_t i = 9; i >= 2; --i) {
        key_id += fmt::format("{:02X}", static_cast<unsigned char>((*key)[i]));
    }
    // "00000000000000AB" is cut at index 14 and gives "AB". For an id of all zeros the search
    // finds nothing, and the minimum keeps the last digit, so the result is "0" and not an
    // exception.
    const std::string unpadded = key_id.substr(std::min(key_id.find_first_not_of('0'), key_id.size() - 1));
    EXPECT_TRUE(comment.ends_with(" " + key_id) || comment.ends_with(" " + unpadded))
        << comment << " does not name " << key_id;

    // Skips the two letters and the eight id bytes. The 32 bytes after them must be a valid curve
    // point, which a damaged key of the right length often is not.
    const auto* point = reinterpret_cast<const unsigned char*>(key->data() + 10);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(point), 1) << "not an Ed25519 public key";
    return file->size();
}

TEST(PluginSettings, UpdaterPublicKeyIsABase64MinisignPublicKeyFile)
{
    const auto updater = built_context().plugin_settings("updater");
    ASSERT_TRUE(updater.has_value());
    ASSERT_TRUE(updater->at("pubkey").is_string());
    expect_minisign_public_key(updater->at("pubkey").get<std::string>());
}

TEST(PluginSettings, CommittedMakerKeyIsThe114ByteForm)
{
    // The default of UPDATE_PUBLIC_KEY: comment "minisign public key: " and
    // sixteen hex digits, so the file is 114 bytes.
    std::FILE* raw = std::fopen(KORVANE_SOURCE_DIR "/packaging/update-public-key.b64", "rb");
    ASSERT_NE(raw, nullptr);
    // Closes the file on every way out of the test, including a failed assertion.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
    std::string text = read_all(file.get());
    // An editor's final line feed is allowed in the committed file, but the strict decoder would
    // refuse it.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // The first line has 19 characters of "untrusted comment: ", 21 of "minisign public key: " and
    // 16 digits, 57 with its line feed. The key line adds 56 and one more, which makes 114.
    EXPECT_EQ(expect_minisign_public_key(text), 114u);
}

TEST(PluginSettings, ShapeErrorNamesTheKey)
{
    EXPECT_EQ(plugin_settings_error("updater", "missing field `pubkey`").description,
              "plugins.updater: missing field `pubkey`");
}

TEST(WindowIcon, IsTheIconDrawingRenderedAt32By32)
{
    // icons/korvane.svg rendered at build time: a tile with rounded corners
    // inside a transparent margin, shaded from indigo to violet, a white stem
    // and upper arm and a cyan lower leg. (That the bytes are exactly the
    // rendered PNG's is checked by the packaging test on the built binary.)
    const WindowIcon icon = built_context().config.default_window_icon;
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Returns red, green, blue and alpha of one pixel, with rows stored from the top. For 31,31
    // the offset is (31 * 32 + 31) * 4 = 4092, the last four of the 4096 bytes.
    const auto pixel = [&icon](std::size_t x, std::size_t y) {
        const std::size_t at = (y * 32 + x) * 4;
        return std::array<std::uint8_t, 4>{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
    };
    // The four corners and two edge points must be fully transparent. Only alpha is checked, as
    // the colour of an invisible pixel does not matter.
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 0}, {0, 16}}) {
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    }
    // Points on the tile away from the letter. The shading makes exact colours brittle, so only
    // full opacity and the order blue over red over green are required.
    for (const auto& [x, y] : {std::pair{4, 16}, {26, 4}, {26, 26}, {16, 28}, {22, 14}}) {
        const auto p = pixel(x, y);
        EXPECT_EQ(p[3], 0xff) << x << "," << y;
        EXPECT_TRUE(p[2] > p[0] && p[0] > p[1] && p[2] > 0xc0) << x << "," << y;  // indigo to violet
    }
    // Exact colours are possible here because these points lie inside flat shapes. A point on an
    // edge would be blended with its background.
    for (const auto& [x, y] : {std::pair{10, 8}, {10, 16}, {10, 22}, {20, 8}}) {
        EXPECT_EQ(pixel(x, y), (std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff})) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{18, 20}, {20, 22}}) {
        EXPECT_EQ(pixel(x, y), (std::array<std::uint8_t, 4>{0x67, 0xe8, 0xf9, 0xff})) << x << "," << y;
    }
}

struct BadVersion {
    std::string text;
    std::string reason;
};

TEST(AppContext, BadVersionFailsTheBuildAndStartUpReports101)
{
    // Each reason is the text after the quoted input, so the table fixes the parser's wording as
    // it reaches the user at start-up.
    const std::vector<BadVersion> cases = {
        {"0.1", "expected MAJOR.MINOR.PATCH"},
        {"v0.1.3", "major version is not a number"},
        {"0.01.3", "minor version has a leading zero"},
        {"", "empty"},
        {"0.1.3-", "pre-release has an empty identifier"},
    };
    for (const auto& c : cases) {
        const auto context = build_app_context(c.text);
        ASSERT_FALSE(context.has_value()) << c.text;
        const std::string description = "invalid version \"" + c.text + "\": " + c.reason;
        EXPECT_EQ(context.error().description, description);

        // Each case gets a new file, since read_all returns everything from the start and would
        // otherwise include the earlier reports.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
        ASSERT_NE(err, nullptr);
        // The number is written out here, which pins the exit status itself. The next test uses
        // the named constant.
        EXPECT_EQ(report_start_failure(context.error(), err.get()), 101);
        EXPECT_EQ(read_all(err.get()), "Korvane failed to start: " + description + "\n");
    }
}

TEST(AppContext, ReportIsOneLineWhateverTheDescription)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(report_start_failure(Error{"first\nsecond\r"}, err.get()), start_failure_exit_status);
    // The line feed and the carriage return each become one space, so a space remains before the
    // single line feed that ends the report.
    EXPECT_EQ(read_all(err.get()), "Korvane failed to start: first second \n");
}

TEST(AppContext, BuildsWithTheCompiledInVersionAndAnyValidOne)
{
    const auto built = build_app_context();
    ASSERT_TRUE(built.has_value()) << built.error().description;
    EXPECT_EQ(built->config.identity.version, built->package.version.text());

    const auto other = build_app_context("2.0.0-rc.1+7");
    ASSERT_TRUE(other.has_value());
    // The version passed in must reach both the identity and the package, with its pre-release and
    // build parts kept.
    EXPECT_EQ(other->config.identity.version, "2.0.0-rc.1+7");
    EXPECT_EQ(other->package.version.text(), "2.0.0-rc.1+7");
}

}  // namespace
}  // namespace korvane::config
