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

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. release() hands it to posix_spawn, so the tool
// runs with the test's own environment.
extern char** environ;

namespace korvane::update {
namespace {

using namespace testing;

// The path is absolute or relative but contains a slash, which release() needs because posix_spawn
// does not search PATH.
const fs::path tool = fs::path(KORVANE_SOURCE_DIR) / "tools" / "korvane-release";
// This text is both written into the bundle and expected back after unpacking, so the archive has
// to carry the marker byte for byte.
const std::string marker = R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})";

// Exit status and standard error of the tool.
std::pair<int, std::string> release(const TempDir& dir, std::vector<std::string> args)
{
    // The vector was taken by value, so putting the program name in front leaves the caller's list
    // as it was.
    args.insert(args.begin(), tool.string());
    const fs::path err = dir / "stderr";
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so the loop goes by reference and args must not
    // change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a password prompt meets end of file instead of waiting for a
    // person. The locked key case in PublisherFaults relies on this.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // One test may run the tool several times with this same file. Truncating it keeps the tail of
    // a longer earlier message out of the next result.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number directly and does not report through errno, so zero is
    // the one value that means success.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal gives -1, which matches neither the 0 nor the 1 the tests expect.
    // The error file is read after waitpid, when the tool has finished writing.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

// verify and unpack_bundle_archive are given bytes, while read_file yields text. The two iterators
// copy it char by char, so zero bytes inside an archive are kept.
std::vector<std::uint8_t> bytes_of(const fs::path& path)
{
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// The framework builds a new fixture for each test, so no test sees another's output directory.
// The members initialise in order, and dir has to come first because the two paths are made from
// it.
class ReleaseTool : public ::testing::Test {
protected:
    TempDir dir;
    fs::path bundle = dir / "korvane-desktop";
    // SetUp does not create this directory. A first run has to make it, and some refusals may end
    // before it exists.
    fs::path out = dir / "out";

    // Also called by hand in RefusesATreeThatIsNotABundleOfThisApp. The bundle must be absent at
    // that point, because creating the symlink throws if the name is taken.
    void SetUp() override
    {
        make_tree(bundle, {{"korvane-desktop", "launcher"},
                           {"korvane-desktop-app", "app"},
                           {"korvane-bundle.json", marker},
                           {"share/frontend/index.html", "<p>hi</p>"}});
        fs::permissions(bundle / "korvane-desktop", fs::perms(0755));
        fs::permissions(bundle / "korvane-desktop-app", fs::perms(0755));
        // The target is resolved from share, so it means share/frontend/index.html and stays
        // inside the bundle.
        fs::create_symlink("frontend/index.html", bundle / "share" / "index.html");
    }

    // Each option is followed by its value, and PublisherFaults overwrites values by position:
    // index 1 is the bundle and index 5 the secret key. Extra arguments go at the end so that
    // these positions hold.
    std::vector<std::string> args(std::string version, std::vector<std::string> extra = {})
    {
        std::vector<std::string> a{"--bundle",     bundle.string(),
                                   "--version",    std::move(version),
                                   "--secret-key", test_key().secret_key.string(),
                                   "--url",        "https://packages.example/desktop/",
                                   "--out",        out.string(),
                                   "--checker",    KORVANE_CHECK_UPDATE};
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
    // This has to stop the test, since the lines below dereference the manifest.
    ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
    EXPECT_EQ(manifest->version.text(), "0.1.4");
    EXPECT_EQ(manifest->notes, "Faster");
    EXPECT_EQ(manifest->pub_date->text(), "2026-01-31T12:00:00Z");
    // Without --platform the manifest holds a single entry. std::get throws if the reader found
    // the per-platform form, which fails the test.
    const auto& entry = std::get<ArchiveEntry>(manifest->archives);
    // The address is the --url value followed directly by the archive's file name; the value
    // passed here ends in a slash.
    EXPECT_EQ(entry.url.serialize(), "https://packages.example/desktop/korvane-desktop-0.1.4.tar.gz");
    EXPECT_TRUE(
        verify(archive, VerifyRequest{entry.signature, test_key().pubkey_setting(), "0.1.4", RequireSignedVersion::yes})
            .has_value());
    // The signature names its version: announced as another, it fails.
    EXPECT_FALSE(verify(archive, VerifyRequest{entry.signature, test_key().pubkey_setting(), "0.1.5"}).has_value());
    // No signature file is named, so minisign looks for the archive's path with .minisig added.
    // The check therefore also needs the tool to leave that file beside the archive.
    EXPECT_EQ(run({"minisign", "-V", "-q", "-p", test_key().public_key.string(), "-m", archive_path.string()}), 0);

    // One top-level directory; the layout, modes and links survive.
    TempDir into;
    ASSERT_TRUE(unpack_bundle_archive(archive, into.path()).has_value());
    // The keys have no korvane-desktop/ in front because unpacking drops the top-level directory.
    // Each value gives the kind, the octal mode and the content, or the target for a link.
    // Comparing whole maps also catches an entry that should not be there.
    EXPECT_EQ(snapshot(into.path()), (std::map<std::string, std::string>{
                                         {"korvane-bundle.json", "f 644 " + marker},
                                         {"korvane-desktop", "f 755 launcher"},
                                         {"korvane-desktop-app", "f 755 app"},
                                         {"share", "d 755"},
                                         {"share/frontend", "d 755"},
                                         {"share/frontend/index.html", "f 644 <p>hi</p>"},
                                         {"share/index.html", "l frontend/index.html"},
                                     }));
}

TEST_F(ReleaseTool, WritesThePerPlatformFormAndRefusesVersionsNotAbove)
{
    // The leading v is accepted but not kept: v0.2.0-beta.2 becomes 0.2.0-beta.2 in the manifest
    // and in the archive's name. The pair is not const because later runs are assigned into it.
    auto [status, err] =
        release(dir, args("v0.2.0-beta.2", {"--platform", "linux-x86_64-app", "--platform", "linux-x86_64"}));
    ASSERT_EQ(status, 0) << err;
    const std::string first = read_file(out / "latest.json");
    const auto manifest = read_manifest(first);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
    EXPECT_EQ(manifest->version.text(), "0.2.0-beta.2");
    // Each --platform adds one entry, so two options give two entries for the one archive.
    const auto& entries = std::get<PlatformEntries>(manifest->archives);
    ASSERT_EQ(entries.size(), 2u);
    const auto selected = select_archive(*manifest, linux_x86_64);
    ASSERT_TRUE(selected.has_value());
    EXPECT_TRUE(verify(bytes_of(out / "korvane-desktop-0.2.0-beta.2.tar.gz"),
                       VerifyRequest{selected->signature, test_key().pubkey_setting(), "0.2.0-beta.2"})
                    .has_value());

    // Semantic version order puts none of these above 0.2.0-beta.2: the first is equal, beta.1 has
    // the lower number, 0.1.9 the lower minor version, alpha sorts before beta, and +9 is build
    // metadata, which does not count in the order.
    for (const std::string older : {"0.2.0-beta.2", "0.2.0-beta.1", "0.1.9", "0.2.0-alpha", "0.2.0-beta.2+9"}) {
        std::tie(status, err) = release(dir, args(older));
        EXPECT_EQ(status, 1) << older;
        EXPECT_NE(err.find("is not above 0.2.0-beta.2"), std::string::npos) << older << ": " << err;
        // A refusal must leave the feed unchanged to the byte, which also keeps beta.2 as the
        // version the next round is compared with.
        EXPECT_EQ(read_file(out / "latest.json"), first) << older;
    }
    // Numeric parts compare as numbers, so beta.10 is above beta.2 although it would sort below it
    // as text. The feed then stands at beta.10, and the plain 0.2.0 is above that because a
    // release outranks its own pre-releases.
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
    // This link leads from share to the bundle directory. Read as text, up/../outside is
    // share/outside and looks harmless; followed on disk, up is the bundle, .. is its parent, and
    // the target lies beside the bundle.
    fs::create_symlink("..", bundle / "share" / "up");
    for (const auto& c : cases) {
        // Removes the previous round's link, not its target. In the first round there is nothing
        // to remove, which is no error.
        fs::remove(bundle / "share" / "escape");
        fs::create_symlink(c.target, bundle / "share" / "escape");
        const auto [status, err] = release(dir, args("0.2.0"));
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(err.find("share/escape points outside the bundle"), std::string::npos) << c.name << ": " << err;
        EXPECT_FALSE(fs::exists(out / "latest.json")) << c.name;
        // is_empty catches a leftover under any name. It throws on a missing path, so the tool
        // must have created the directory before refusing.
        EXPECT_TRUE(fs::is_empty(out)) << c.name << ": a partial archive was left";
    }
}

// The installer's own check runs on the archive before it is published: a
// link that resolves inside only through the bundle directory's own name
// passes a check on the publisher's disk, but every client refuses it.
TEST_F(ReleaseTool, RunsTheInstallersOwnCheckBeforePublishing)
{
    // On disk, ../.. from share is the bundle's parent, and korvane-desktop leads back in, so the
    // file is found. Unpacking drops that directory name, and the same target then lies outside.
    fs::create_symlink("../../korvane-desktop/share/frontend/index.html", bundle / "share" / "through-own-name");
    const auto [status, err] = release(dir, args("0.2.0"));
    EXPECT_EQ(status, 1) << err;
    // The opening words tell this refusal from the tool's message in the previous test, which
    // names the link without the top-level directory.
    EXPECT_NE(err.find("the installer would refuse this archive: symlink korvane-desktop/share/through-own-name "
                       "points outside the bundle"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_empty(out)) << "something was published";
}

// A tree without the launcher, the app or a marker naming this app is never
// published (an empty directory, a directory without the marker, a marker
// of another app).
TEST_F(ReleaseTool, RefusesATreeThatIsNotABundleOfThisApp)
{
    const struct {
        std::string name;
        // Runs in the loop after SetUp has rebuilt the tree, so each case damages a complete
        // bundle in one way.
        std::function<void()> change;
        std::string error;
    } cases[] = {
        {"empty directory",
         [&] {
             fs::remove_all(bundle);
             // The directory is made again so that the refusal concerns what is missing in it, not
             // a path that does not exist.
             fs::create_directories(bundle);
         },
         "it lacks korvane-desktop"},
        {"no marker", [&] { fs::remove(bundle / "korvane-bundle.json"); }, "it lacks korvane-bundle.json"},
        {"another app's marker",
         [&] { write_file(bundle / "korvane-bundle.json", R"({"identifier":"com.example.other","executable":"x"})"); },
         "its korvane-bundle.json does not name the app com.brellic.korvane"},
        {"no app", [&] { fs::remove(bundle / "korvane-desktop-app"); },
         "it lacks the executable file korvane-desktop-app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so even the first round must clear the tree
        // before building it again.
        fs::remove_all(bundle);
        SetUp();
        c.change();
        const auto [status, err] = release(dir, args("0.2.0"));
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        // Both outcomes are accepted, as the tool may refuse before making the directory.
        // Existence is tested first because is_empty throws on a missing path.
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "something was published";
        fs::remove_all(bundle);
    }
}

// For a publisher: the feed is readable by a web server of another user; a
// bundle given as a link publishes the directory; a key whose password is
// not given leaves nothing in --out; an --out that cannot be written says
// why.
TEST_F(ReleaseTool, PublisherFaults)
{
    auto [status, err] = release(dir, args("0.2.0"));
    ASSERT_EQ(status, 0) << err;
    // The mask can be read only by setting it, so the next call puts it back. The tool inherits
    // the same mask; with 022 the feed must have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(out / "latest.json").permissions()), 0666 & ~mask);
    // Without this, the next run would find 0.2.0 in the feed and refuse to publish 0.2.0 again.
    fs::remove_all(out);

    const fs::path link = dir / "current";
    fs::create_directory_symlink(bundle, link);
    auto link_args = args("0.2.0");
    link_args[1] = link.string();
    std::tie(status, err) = release(dir, link_args);
    ASSERT_EQ(status, 0) << err;
    TempDir into;
    // The archive takes its name from the link, current, while its content comes from the
    // directory behind it. Unpacking drops the top-level name, so the launcher is found directly
    // under into.
    const auto unpacked = unpack_bundle_archive(bytes_of(out / "current-0.2.0.tar.gz"), into.path());
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().description;
    EXPECT_TRUE(check_bundle_contents(*unpacked, "com.brellic.korvane").has_value());
    EXPECT_EQ(read_file(into.path() / "korvane-desktop"), "launcher");
    fs::remove_all(out);

    // A key with a password, and none given (standard input is empty).
    const fs::path locked = dir / "locked.key";
    // minisign asks for a new password twice, so the pipe supplies the same line two times.
    ASSERT_EQ(run({"/bin/sh", "-c",
                   "printf 'secret\nsecret\n' | minisign -G -p '" + (dir / "locked.pub").string() + "' -s '" +
                       locked.string() + "' >/dev/null 2>&1"}),
              0);
    auto locked_args = args("0.2.0");
    locked_args[5] = locked.string();
    std::tie(status, err) = release(dir, locked_args);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("minisign could not sign"), std::string::npos) << err;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "an unsigned archive was left";

    // An --out the tool may not write: as another user (root, whom
    // permissions do not stop, runs it as nobody), the reason is the
    // system's, not the failure of removing what was never made.
    if (::geteuid() == 0) {
        // Others need search permission on the directory to reach the bundle and the key once the
        // tool runs as nobody.
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path key = dir / "readable.key";
        fs::copy_file(test_key().secret_key, key);
        fs::permissions(key, fs::perms(0644));
        // Made by root beforehand, so the tool finds the directory but may not write in it.
        fs::create_directories(out);
        auto nobody_args = args("0.2.0");
        nobody_args[5] = key.string();
        // These six words go in after the key was replaced, because they move it from index 5 to
        // index 11. setpriv gives up root and then starts the tool through the interpreter.
        nobody_args.insert(nobody_args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                 "/usr/bin/python3", tool.string()});
        const fs::path errors = dir / "nobody-stderr";
        std::string command;
        // Single quotes keep each argument one word for the shell, so no argument may itself
        // contain a single quote.
        for (const auto& a : nobody_args) command += "'" + a + "' ";
        // The shell opens the error file while still root, before setpriv changes the user, so
        // nobody needs no right to write in dir.
        EXPECT_EQ(run({"/bin/sh", "-c", command + "2>'" + errors.string() + "'"}), 1);
        const std::string text = read_file(errors);
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
        EXPECT_EQ(text.find("No such file or directory"), std::string::npos) << text;
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(ReleaseTool, HelpSaysWhereTheArchiveGoes)
{
    const fs::path help = dir / "help";
    // A shell is used here because release() discards standard output, where the help text goes.
    ASSERT_EQ(run({"/bin/sh", "-c", "'" + tool.string() + "' --help > '" + help.string() + "'"}), 0);
    EXPECT_NE(read_file(help).find("<out>/<name>-<version>.tar.gz"), std::string::npos);
    // A semantic version needs three numbers, and this one has two.
    const auto [status, err] = release(dir, args("1.2"));
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("not a semantic version"), std::string::npos) << err;
}

}  // namespace
}  // namespace korvane::update
