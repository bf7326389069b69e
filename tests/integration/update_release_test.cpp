// tools/korvane-release: the archive it makes unpacks with our unpacker,
// its signature passes our verifier and `minisign -V`, and its latest.json
// reads with our manifest reader, in both forms; an older or equal version
// is refused.

#include "update/client.hpp"
#include "update/manifest.hpp"
#include "update/unpack.hpp"
#include "update/verify.hpp"
#include "update_install_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace korvane::update {
namespace {

using namespace testing;

const fs::path tool = fs::path(KORVANE_SOURCE_DIR) / "tools" / "korvane-release";

// Exit status and standard error of the tool.
std::pair<int, std::string> release(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), tool.string());
    const fs::path err = dir / "stderr";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

std::vector<std::uint8_t> bytes_of(const fs::path& path)
{
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

class ReleaseTool : public ::testing::Test {
protected:
    TempDir dir;
    fs::path bundle = dir / "korvane-desktop";
    fs::path out = dir / "out";

    void SetUp() override
    {
        make_tree(bundle, {{"korvane-desktop", "launcher"},
                           {"korvane-desktop-app", "app"},
                           {"korvane-bundle.json", "{}"},
                           {"share/frontend/index.html", "<p>hi</p>"}});
        fs::permissions(bundle / "korvane-desktop", fs::perms(0755));
        fs::create_symlink("frontend/index.html", bundle / "share" / "index.html");
    }

    std::vector<std::string> args(std::string version, std::vector<std::string> extra = {})
    {
        std::vector<std::string> a{"--bundle",     bundle.string(),
                                   "--version",    std::move(version),
                                   "--secret-key", test_key().secret_key.string(),
                                   "--url",        "https://packages.example/desktop/",
                                   "--out",        out.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(ReleaseTool, MakesAnArchiveOurInstallerAcceptsWithAFlatManifest)
{
    const auto [status, err] = release(dir, args("0.1.4", {"--notes", "Faster", "--pub-date", "2026-01-31T12:00:00Z"}));
    ASSERT_EQ(status, 0) << err;
    const fs::path archive_path = out / "korvane-desktop-0.1.4.tar.gz";
    const auto archive = bytes_of(archive_path);

    const auto manifest = read_manifest(read_file(out / "latest.json"));
    ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
    EXPECT_EQ(manifest->version.text(), "0.1.4");
    EXPECT_EQ(manifest->notes, "Faster");
    EXPECT_EQ(manifest->pub_date->text(), "2026-01-31T12:00:00Z");
    const auto& entry = std::get<ArchiveEntry>(manifest->archives);
    EXPECT_EQ(entry.url.serialize(), "https://packages.example/desktop/korvane-desktop-0.1.4.tar.gz");
    EXPECT_TRUE(
        verify(archive, VerifyRequest{entry.signature, test_key().pubkey_setting(), "0.1.4", RequireSignedVersion::yes})
            .has_value());
    // The signature names its version: announced as another, it fails.
    EXPECT_FALSE(verify(archive, VerifyRequest{entry.signature, test_key().pubkey_setting(), "0.1.5"}).has_value());
    EXPECT_EQ(run({"minisign", "-V", "-q", "-p", test_key().public_key.string(), "-m", archive_path.string()}), 0);

    // One top-level directory; the layout, modes and links survive.
    TempDir into;
    ASSERT_TRUE(unpack_bundle_archive(archive, into.path()).has_value());
    EXPECT_EQ(snapshot(into.path()), (std::map<std::string, std::string>{
                                         {"korvane-bundle.json", "f 644 {}"},
                                         {"korvane-desktop", "f 755 launcher"},
                                         {"korvane-desktop-app", "f 644 app"},
                                         {"share", "d 755"},
                                         {"share/frontend", "d 755"},
                                         {"share/frontend/index.html", "f 644 <p>hi</p>"},
                                         {"share/index.html", "l frontend/index.html"},
                                     }));
}

TEST_F(ReleaseTool, WritesThePerPlatformFormAndRefusesVersionsNotAbove)
{
    auto [status, err] =
        release(dir, args("v0.2.0-beta.2", {"--platform", "linux-x86_64-app", "--platform", "linux-x86_64"}));
    ASSERT_EQ(status, 0) << err;
    const std::string first = read_file(out / "latest.json");
    const auto manifest = read_manifest(first);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
    EXPECT_EQ(manifest->version.text(), "0.2.0-beta.2");
    const auto& entries = std::get<PlatformEntries>(manifest->archives);
    ASSERT_EQ(entries.size(), 2u);
    const auto selected = select_archive(*manifest, linux_x86_64);
    ASSERT_TRUE(selected.has_value());
    EXPECT_TRUE(verify(bytes_of(out / "korvane-desktop-0.2.0-beta.2.tar.gz"),
                       VerifyRequest{selected->signature, test_key().pubkey_setting(), "0.2.0-beta.2"})
                    .has_value());

    for (const std::string older : {"0.2.0-beta.2", "0.2.0-beta.1", "0.1.9", "0.2.0-alpha", "0.2.0-beta.2+9"}) {
        std::tie(status, err) = release(dir, args(older));
        EXPECT_EQ(status, 1) << older;
        EXPECT_NE(err.find("is not above 0.2.0-beta.2"), std::string::npos) << older << ": " << err;
        EXPECT_EQ(read_file(out / "latest.json"), first) << older;
    }
    std::tie(status, err) = release(dir, args("0.2.0-beta.10"));
    EXPECT_EQ(status, 0) << err;
    std::tie(status, err) = release(dir, args("0.2.0"));
    EXPECT_EQ(status, 0) << err;
}

TEST_F(ReleaseTool, RefusesALinkTheInstallerWouldRefuse)
{
    const struct {
        std::string target;  // of share/escape
        std::string name;
    } cases[] = {
        // Each link alone stays inside; through the first, the second climbs out.
        {"up/../outside", "climbing through another link"},
        {(bundle / "korvane-desktop").string(), "absolute, even into the bundle"},
    };
    fs::create_symlink("..", bundle / "share" / "up");
    for (const auto& c : cases) {
        fs::remove(bundle / "share" / "escape");
        fs::create_symlink(c.target, bundle / "share" / "escape");
        const auto [status, err] = release(dir, args("0.2.0"));
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(err.find("share/escape points outside the bundle"), std::string::npos) << c.name << ": " << err;
        EXPECT_FALSE(fs::exists(out / "latest.json")) << c.name;
        EXPECT_TRUE(fs::is_empty(out)) << c.name << ": a partial archive was left";
    }
}

TEST_F(ReleaseTool, HelpSaysWhereTheArchiveGoes)
{
    const fs::path help = dir / "help";
    ASSERT_EQ(run({"/bin/sh", "-c", "'" + tool.string() + "' --help > '" + help.string() + "'"}), 0);
    EXPECT_NE(read_file(help).find("<out>/<name>-<version>.tar.gz"), std::string::npos);
    const auto [status, err] = release(dir, args("1.2"));
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("not a semantic version"), std::string::npos) << err;
}

}  // namespace
}  // namespace korvane::update
