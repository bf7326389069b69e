// The installer on a real file system: archives made at test time and signed
// by the real minisign, hostile archives, every fallback of the replacement
// driven by injected failures, the administrator prompt's stand-in, the
// rescue, the clean-up of work directories, and the texts of the privileged
// scripts byte for byte.

#include "update/installer.hpp"
#include "update/privileged_script.hpp"
#include "update/messages.hpp"
#include "update/unpack.hpp"
#include "update_install_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

// Runs the installer on directories built for each test and judges it by the error text, the tree
// at the bundle path and the work directories left over. The Installer fixture holds the shared
// state: the paths, an archive with its signature, and a FaultyFileSystem that the options point
// to. A test sets its faults first, replaces the archive through use_archive so that it is signed
// again, then installs and compares snapshots. Other tests call the unpacker, the tree listing and
// the script builders directly. Tests that mount file systems need the mount namespace that a
// global environment sets up before the first test.
extern char** environ;

namespace korvane::update {
namespace {

using namespace testing;

// Marker content for archives that are put together entry by entry. An install is refused when the
// identifier is another one or the executable is not named, so a test that expects success needs
// both keys.
const std::string marker = R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})";
// One file here has no counterpart in new_files. Comparing whole trees after an install therefore
// shows that the directory was replaced and not merged with the old one.
const std::map<std::string, std::string> old_files = {
    {"korvane-desktop", "old launcher"},
    {"korvane-desktop-app", "old app"},
    {"korvane-bundle.json", R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})"},
    {"share/page.html", "old page"},
    {"share/only-old.txt", "gone after the update"},
};
const std::map<std::string, std::string> new_files = {
    {"korvane-desktop", "new launcher"},
    {"korvane-desktop-app", "new app"},
    {"korvane-bundle.json", R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})"},
    {"share/page.html", "new page"},
};

// Wraps the real file system; each operation can be made to fail.
class FaultyFileSystem : public InstallFileSystem {
public:
    // While set, the real exchange is not attempted at all. The value stays until a test changes
    // it, so it also applies to later installs in the same test.
    std::optional<int> exchange_errno;
    // Receives the source and the target. A non-zero errno is returned without moving anything, so
    // the disk stays as it was before the refused rename.
    std::function<int(const fs::path&, const fs::path&)> rename_errno;  // 0: do it
    std::function<int(const fs::path&)> mkdir_errno;
    // Takes effect only when the real unpack succeeded. The unpacked files are then really on
    // disk, and the installer has something to clean up after the reported failure.
    std::optional<int> unpack_errno;  // after unpacking for real
    // Run just before and just after the real unpack, inside the unpack step.
    std::function<void(const fs::path&)> during_unpack;
    // Runs whether the unpack succeeded or failed, so a hook can rely on it to stop something that
    // during_unpack started.
    std::function<void(const fs::path&)> after_unpack;
    // Runs before the privileged command (another process of the user at
    // work on the unpacked tree); the command's argv.
    std::function<void(const std::vector<std::string>&)> before_privileged;
    // Log of the operations in the order they were requested, including those that were made to
    // fail. Creating a directory is not logged. Tests compare the exact texts and also the length,
    // so a new entry here changes their expectations.
    std::vector<std::string> calls;

    // The errno is wrapped in the generic category, whose message is the system's text for it:
    // ENOSPC, for example, becomes "No space left on device", which the tests expect word for
    // word.
    std::error_code create_directory(const fs::path& path) override
    {
        if (mkdir_errno)
            if (const int e = mkdir_errno(path)) return std::error_code(e, std::generic_category());
        return InstallFileSystem::create_directory(path);
    }
    // The hooks enclose the real unpack, and the injected failure comes last. A failure of the
    // real unpack is returned as it is and is not covered by unpack_errno.
    Result<UnpackedBundle> unpack(std::span<const std::uint8_t> archive, const fs::path& into) override
    {
        calls.push_back("unpack");
        if (during_unpack) during_unpack(into);
        auto done = InstallFileSystem::unpack(archive, into);
        if (after_unpack) after_unpack(into);
        if (done && unpack_errno) return fail(std::error_code(*unpack_errno, std::generic_category()).message());
        return done;
    }
    // The injected errno passes through the same classifier that is tested below, so EINVAL and
    // ENOSYS arrive as "not supported" and EACCES or EXDEV as an ordinary failure. A test chooses
    // the installer's next move by choosing the errno.
    std::expected<void, system::ExchangeError> exchange(const fs::path& a, const fs::path& b) override
    {
        calls.push_back("exchange");
        if (exchange_errno) return std::unexpected(system::classify_exchange_error(*exchange_errno));
        return InstallFileSystem::exchange(a, b);
    }
    std::error_code rename(const fs::path& from, const fs::path& to) override
    {
        // Logged before rename_errno is asked, so a fault function that looks at calls.size()
        // counts the current rename too. Just the last path components are kept, because the
        // directories above them differ from run to run.
        calls.push_back("rename " + from.filename().string() + " -> " + to.filename().string());
        if (rename_errno)
            if (const int e = rename_errno(from, to)) return std::error_code(e, std::generic_category());
        return InstallFileSystem::rename(from, to);
    }
    Result<int> run_privileged(const std::vector<std::string>& argv) override
    {
        calls.push_back("privileged");
        if (before_privileged) before_privileged(argv);
        return InstallFileSystem::run_privileged(argv);
    }
};

// The paths are initialised from one another in the order of declaration: root comes first, then
// apps, then bundle. Moving a member above the one it is built from would read an object that does
// not exist yet.
class Installer : public ::testing::Test {
protected:
    TempDir root;
    fs::path apps = root / "apps";
    fs::path bundle = apps / "korvane-desktop";
    fs::path tmp = root / "tmp";
    fs::path home = root / "home";
    std::vector<std::uint8_t> archive;
    std::string signature;
    std::string pubkey = test_key().pubkey_setting();
    std::vector<InstallStep> steps;
    FaultyFileSystem files;

    void SetUp() override
    {
        make_tree(bundle, old_files);
        fs::create_directories(tmp);
        fs::create_directories(home);
        use_archive(bundle_archive("Korvane-0.1.4", new_files));
    }

    // Archive and signature belong together, so both are replaced here. A test that changes the
    // bytes of `archive` afterwards keeps the signature of the earlier bytes, which is how a
    // failed verification is provoked.
    void use_archive(std::vector<std::uint8_t> bytes)
    {
        archive = std::move(bytes);
        signature = sign_archive(root.path(), archive, "0.1.4");
    }

    // `home` points into the test's own root, so that a rescue that falls back to the home
    // directory does not write to the real one. The options hold a pointer to `files` and a
    // callback on this fixture, so they must not outlive it. `tmp` is copied now: a test that
    // moves it has to do so before calling this. The steps of several installs in one test add up
    // in `steps`.
    InstallOptions options()
    {
        InstallOptions o;
        o.temp_directory = tmp;
        o.home = home;
        o.file_system = &files;
        o.on_step = [this](InstallStep s) { steps.push_back(s); };
        return o;
    }

    Result<void> install(const InstallOptions& o)
    {
        return install_bundle(bundle, archive, VerifyRequest{signature, pubkey, "0.1.4"}, o);
    }
    Result<void> install() { return install(options()); }

    // Turns a file list into the form that snapshot gives. For "share/page.html" it yields "share"
    // with "d 755" and the file with "f 644 new page"; the launcher and the app get 755 through
    // their common name prefix, which the marker file does not share. Just the direct parent is
    // added, so a file two levels down would also need an entry for its grandparent.
    std::map<std::string, std::string> expected(const std::map<std::string, std::string>& files_in) const
    {
        std::map<std::string, std::string> out;
        for (const auto& [name, content] : files_in) {
            const auto slash = name.rfind('/');
            if (slash != std::string::npos) out[name.substr(0, slash)] = "d 755";
            out[name] = std::string(name.starts_with("korvane-desktop") ? "f 755 " : "f 644 ") + content;
        }
        return out;
    }

    // The old bundle is written by make_tree and has no executable files, so the modes that
    // expected() gives are set back. The first six characters, "f 755 ", are cut off and "f 644 "
    // is put in front: "f 755 old app" becomes "f 644 old app". Directory entries begin with "d"
    // and stay as they are.
    std::map<std::string, std::string> old_snapshot() const
    {
        auto out = expected(old_files);
        for (auto& [name, value] : out)
            if (value.starts_with("f ")) value = "f 644 " + value.substr(6);
        return out;
    }

    // Nothing of ours is left in the temporary directory or beside the bundle.
    void expect_no_work_directories() const
    {
        // Both places are searched because the work directories may go beside the bundle, and the
        // privileged script's staging directory lies there as well. The common name prefix covers
        // the backup, extraction and staging directories. The search does not descend into
        // subdirectories.
        for (const fs::path& dir : {tmp, apps})
            for (const auto& entry : fs::directory_iterator(dir))
                EXPECT_FALSE(entry.path().filename().string().starts_with("korvane-update-")) << entry.path();
    }

    // A stand-in for pkexec that records its arguments and runs them, or
    // exits with `status` without running them (a cancelled prompt).
    fs::path pkexec_stand_in(std::optional<int> status = std::nullopt)
    {
        // The arguments are written with a NUL after each one, since the privileged script may
        // contain newlines when a path does. The file is truncated on every run and so holds the
        // last call. With exec the real command takes the shell's place, and its exit status
        // reaches the installer unchanged. With a status given, the command is recorded but not
        // run.
        const fs::path path = root / "pkexec";
        std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (root / "pkexec.args").string() + "'\n";
        script += status ? "exit " + std::to_string(*status) + "\n" : "exec \"$@\"\n";
        write_file(path, script);
        fs::permissions(path, fs::perms(0755));
        return path;
    }

    // Cuts the recorded text at its NULs: "a\0b\0" gives "a" and "b". Text after the last NUL
    // would be dropped, but the recording script ends each argument with one.
    std::vector<std::string> pkexec_arguments() const
    {
        const std::string text = read_file(root / "pkexec.args");
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
            out.push_back(text.substr(start, nul - start));
        return out;
    }
};

TEST_F(Installer, ReplacesTheBundleByExchangeUnderItsInstalledName)
{
    ASSERT_TRUE(install().has_value());
    // The archive's top directory is named differently: the contents land
    // at the installed path.
    EXPECT_EQ(snapshot(bundle), expected(new_files));
    EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
    // The complete list is compared, so a step that is added, left out or moved fails here. The
    // order also carries meaning: the crash test takes `replaced` as the border between the old
    // tree and the new one.
    EXPECT_EQ(steps, (std::vector<InstallStep>{InstallStep::verified, InstallStep::work_directories_created,
                                               InstallStep::unpacked, InstallStep::permissions_set, InstallStep::synced,
                                               InstallStep::replaced, InstallStep::cleaned_up}));
    // On the ordinary path there is neither a rename nor a prompt. An entry more would mean that a
    // fallback ran although the exchange worked.
    EXPECT_EQ(files.calls, (std::vector<std::string>{"unpack", "exchange"}));
    expect_no_work_directories();
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Installer, VerifiesAgainBeforeTouchingTheDisk)
{
    // One bit in the middle is flipped after signing, so the signature still belongs to the
    // earlier bytes. The empty step list below shows that not even `verified` was reported.
    archive[archive.size() / 2] ^= 1;
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "The signature verification failed");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(steps.empty());
}

TEST_F(Installer, FailsWithTheSystemsDescriptionWhenTheBundleIsGone)
{
    fs::remove_all(bundle);
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "No such file or directory");
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Installer, WorksBesideTheBundleWhenTheTemporaryDirectoryIsOnAnotherFileSystem)
{
    // The test has a meaning only when /dev/shm has another device number than the bundle's
    // parent. With equal numbers, or where one of them cannot be read, it is skipped, since the
    // work directories would rightly go to the temporary directory.
    struct stat shm {
    }, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(apps.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    InstallOptions o = options();
    o.temp_directory = "/dev/shm";
    std::vector<std::string> beside;
    // Replaces the callback that fills `steps`. The directory beside the bundle has to be looked
    // at during the install, because the work directories are gone again once it returns.
    o.on_step = [&](InstallStep s) {
        if (s != InstallStep::work_directories_created) return;
        for (const auto& entry : fs::directory_iterator(apps))
            if (entry.path().filename().string().starts_with("korvane-update-"))
                beside.push_back(entry.path().filename().string());
    };
    ASSERT_TRUE(install(o).has_value());
    // Directory iteration has no fixed order. After sorting, the backup directory comes before the
    // extraction directory, as "backup" sorts before "new", and the two indices below can be
    // relied on.
    std::sort(beside.begin(), beside.end());
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_TRUE(beside[0].starts_with(backup_prefix)) << beside[0];
    EXPECT_TRUE(beside[1].starts_with(extraction_prefix)) << beside[1];
    EXPECT_EQ(snapshot(bundle), expected(new_files));
    expect_no_work_directories();
}

// ---- fallbacks and the rescue ------------------------------------------------

TEST_F(Installer, MovesInTwoStepsWhenTheFileSystemCannotExchange)
{
    for (const int error : {EINVAL, ENOSYS}) {
        fs::remove_all(bundle);
        make_tree(bundle, old_files);
        files.calls.clear();
        files.exchange_errno = error;
        ASSERT_TRUE(install().has_value()) << error;
        EXPECT_EQ(snapshot(bundle), expected(new_files));
        // The four calls are the unpack, the refused exchange, the old bundle moved to current_app
        // in the backup directory, and the new tree moved to the bundle's path. The old bundle has
        // to go first, since a rename cannot replace a directory that has files in it.
        ASSERT_EQ(files.calls.size(), 4u);
        EXPECT_EQ(files.calls[2], "rename korvane-desktop -> current_app");
        EXPECT_TRUE(files.calls[3].starts_with("rename korvane-update-new-")) << files.calls[3];
        expect_no_work_directories();
    }
}

TEST_F(Installer, ExchangeFailureKindsAreTold)
{
    EXPECT_EQ(system::classify_exchange_error(EINVAL).kind, system::ExchangeFailure::not_supported);
    EXPECT_EQ(system::classify_exchange_error(ENOSYS).kind, system::ExchangeFailure::not_supported);
    // The kind alone does not tell a missing permission from a cross-device move, as both count as
    // `failed`. The errno kept in `code` makes the difference.
    for (const int e : {EACCES, EPERM, EXDEV, ENOENT}) {
        EXPECT_EQ(system::classify_exchange_error(e).kind, system::ExchangeFailure::failed) << e;
        EXPECT_EQ(system::classify_exchange_error(e).code.value(), e);
    }
    // The real call: two directories trade places, and a missing one is an
    // ordinary failure.
    make_tree(root / "a", {{"x", "a"}});
    make_tree(root / "b", {{"y", "b"}});
    ASSERT_TRUE(system::exchange_paths(root / "a", root / "b").has_value());
    EXPECT_TRUE(fs::exists(root / "a" / "y"));
    EXPECT_TRUE(fs::exists(root / "b" / "x"));
    const auto missing = system::exchange_paths(root / "a", root / "nothing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, system::ExchangeFailure::failed);
    EXPECT_EQ(missing.error().description(), "No such file or directory");
}

TEST_F(Installer, ACrossDeviceFailureEndsWithTheSystemsDescriptionAndTheBundleInPlace)
{
    files.exchange_errno = EXDEV;
    // Renames are refused with the same error, so a move in two steps could not rescue the install
    // either. Nothing is moved by a refused call, which is why the old bundle must still be at its
    // path.
    files.rename_errno = [](const fs::path&, const fs::path&) { return EXDEV; };
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "Invalid cross-device link");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    expect_no_work_directories();
}

TEST_F(Installer, RunsThePrivilegedScriptWhenPermissionIsMissing)
{
    InstallOptions o = options();
    // The real privileged script is executed here, under the test's own user. It works on these
    // directories because they belong to that user; the injected errno is the sole reason why the
    // exchange was refused.
    o.pkexec = pkexec_stand_in();
    for (const int error : {EACCES, EPERM}) {
        fs::remove_all(bundle);
        make_tree(bundle, old_files);
        files.calls.clear();
        files.exchange_errno = error;
        ASSERT_TRUE(install(o).has_value()) << error;
        EXPECT_EQ(snapshot(bundle), expected(new_files));
        // No rename stands between the exchange and the prompt: a missing permission leads
        // straight to the privileged script, without trying the two-step move first.
        EXPECT_EQ(files.calls, (std::vector<std::string>{"unpack", "exchange", "privileged"}));
        const auto args = pkexec_arguments();
        // The script records "$@", which leaves out the program's own name. The four elements of
        // the command therefore show up as three arguments, the last one being the whole script
        // text.
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], "/bin/sh");
        EXPECT_EQ(args[1], "-c");
        EXPECT_TRUE(args[2].starts_with("umask 0; mkdir -m 700 -- '" + (apps / staging_prefix).string())) << args[2];
        EXPECT_NE(args[2].find("chown -R -h --reference='" + bundle.string() + "' -- new"), std::string::npos);
        expect_no_work_directories();
    }
}

TEST_F(Installer, RunsThePrivilegedScriptWhenTheTwoStepMoveLacksPermission)
{
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    // EINVAL first sends the installer to the two-step move. There, moving the old bundle away is
    // refused with EACCES, which is the second way to the prompt. Renames from other sources would
    // be carried out.
    files.exchange_errno = EINVAL;
    files.rename_errno = [&](const fs::path& from, const fs::path&) { return from == bundle ? EACCES : 0; };
    ASSERT_TRUE(install(o).has_value());
    EXPECT_EQ(snapshot(bundle), expected(new_files));
    EXPECT_EQ(files.calls.back(), "privileged");
}

TEST_F(Installer, ACancelledPromptLeavesTheOldBundle)
{
    InstallOptions o = options();
    // pkexec: 126 the prompt was dismissed; 127 no authentication agent, or
    // the system refused; anything else the script's own failure.
    const std::string no_agent = "Failed to move the new app into place: no administrator authorization could be "
                                 "had (no authentication agent, or the system refused)";
    for (const auto& [status, description] :
         std::vector<std::pair<int, std::string>>{{126, "Failed to move the new app into place"},
                                                  {127, no_agent},
                                                  {1, "Failed to move the new app into place"}}) {
        // With a status given, the script exits before the privileged command runs. For status 1
        // this also means that the bundle was not touched, so the rescue has nothing to restore.
        o.pkexec = pkexec_stand_in(status);
        files.exchange_errno = EACCES;
        const auto result = install(o);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, description) << status;
        EXPECT_EQ(snapshot(bundle), old_snapshot());
        expect_no_work_directories();
    }
    // A program that cannot be started is a different case from one that exits with a failure: the
    // message then names the path and the system's reason.
    o.pkexec = root / "no-such-pkexec";
    const auto missing = install(o);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().description, "Failed to move the new app into place: the administrator prompt " +
                                               o.pkexec.string() + " could not be started (No such file or directory)");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
}

// Another process of the user changes the unpacked tree after it was
// listed and before the administrator-authorised script runs: the script
// refuses its copy, the installed bundle stays as it was and neither the
// staging directory nor the work directories remain.
TEST_F(Installer, ThePrivilegedScriptRefusesATreeChangedAfterUnpacking)
{
    const fs::path outside = root / "outside";
    // Each entry changes the unpacked tree in a way that a weaker comparison could miss. In the
    // first, "evil ap" has seven bytes just like "new app", so mode, size and name agree and the
    // checksum alone differs. Several others keep the contents equal and change just the type or
    // the mode of an entry.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> tampers = {
        {"content changed, same size", [](const fs::path& e) { write_file(e / "korvane-desktop-app", "evil ap"); }},
        {"content changed", [](const fs::path& e) { write_file(e / "korvane-desktop", "#!/bin/sh\nid\n"); }},
        {"file added", [](const fs::path& e) { write_file(e / "share" / "plugin.so", "evil"); }},
        {"file replaced by a symlink",
         [&](const fs::path& e) {
             // The link leads to a file with the same content as the launcher it replaces. Reading
             // through the link would show no difference; the listing has to record the link
             // itself.
             write_file(outside / "evil", "new launcher");
             fs::remove(e / "korvane-desktop");
             fs::create_symlink(outside / "evil", e / "korvane-desktop");
         }},
        {"directory replaced by a symlink to an equal copy",
         [&](const fs::path& e) {
             // Two assertions in these cases make sure that the outside copy equals the original.
             // A refusal can then be due only to the symlink and not to a difference in the files.
             fs::copy(e / "share", outside / "share", fs::copy_options::recursive);
             ASSERT_EQ(snapshot(outside / "share"), snapshot(e / "share"));
             fs::remove_all(e / "share");
             fs::create_symlink(outside / "share", e / "share");
         }},
        {"tree replaced by a symlink to an equal copy",
         [&](const fs::path& e) {
             fs::copy(e, outside / "copy", fs::copy_options::recursive);
             ASSERT_EQ(snapshot(outside / "copy"), snapshot(e));
             ASSERT_EQ(fs::status(outside / "copy").permissions(), fs::status(e).permissions());
             fs::remove_all(e);
             // Here the root of the tree is itself a link. The script's cp runs with -P, so the
             // copy called `new` is a link as well, and it is listed as such instead of as a
             // directory with mode 755.
             fs::create_symlink(outside / "copy", e);
         }},
        {"mode changed", [](const fs::path& e) { fs::permissions(e / "share" / "page.html", fs::perms(0666)); }},
        {"fifo added", [](const fs::path& e) { ASSERT_EQ(mkfifo((e / "share" / "pipe").c_str(), 0644), 0); }},
    };
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    files.exchange_errno = EACCES;
    for (const auto& [name, tamper] : tampers) {
        SCOPED_TRACE(name);
        fs::remove_all(outside);
        // Made anew for each case, since some cases leave files or whole copies in it that would
        // get in the way of the next one.
        fs::create_directories(outside);
        // Proves that the extraction directory was found and changed. Without this flag, a changed
        // name prefix would go unnoticed until the install succeeded, with no hint that the hook
        // had done nothing.
        bool tampered = false;
        files.before_privileged = [&](const std::vector<std::string>& argv) {
            // The unpacked tree is the one work directory in the temporary directory.
            for (const auto& entry : fs::directory_iterator(tmp))
                if (entry.path().filename().string().starts_with(extraction_prefix)) {
                    tamper(entry.path());
                    tampered = true;
                }
            ASSERT_EQ(argv.size(), 4u);
        };
        const auto result = install(o);
        EXPECT_TRUE(tampered);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, "Failed to move the new app into place");
        EXPECT_EQ(snapshot(bundle), old_snapshot());
        expect_no_work_directories();
    }
}

// A setuid bit set after the listing never reaches the bundle: the copy
// drops it (cp without -p; the case under this test's user) and is the
// listed tree, or it keeps it and the check refuses the copy.
TEST_F(Installer, APrivilegedInstallNeverCarriesASetuidBitAddedAfterUnpacking)
{
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    files.exchange_errno = EACCES;
    files.before_privileged = [&](const std::vector<std::string>&) {
        for (const auto& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().string().starts_with(extraction_prefix))
                fs::permissions(entry.path() / "korvane-desktop", fs::perms(04755));
    };
    // Two outcomes are accepted, and in both the tree is checked in full: a success must give
    // exactly the new files with mode 755, and a refusal must leave the old bundle. The permission
    // bits of 04755 equal the listed ones apart from the setuid bit.
    const auto result = install(o);
    if (result) {
        EXPECT_EQ(snapshot(bundle), expected(new_files));
    } else {
        EXPECT_EQ(result.error().description, "Failed to move the new app into place");
        EXPECT_EQ(snapshot(bundle), old_snapshot());
    }
    expect_no_work_directories();
}

// The script parked the old bundle in its staging directory and could not
// put it back: the rescue finds it there.
TEST_F(Installer, TheRescueFindsTheOldBundleInTheStagingDirectory)
{
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in(1);
    files.exchange_errno = EACCES;
    fs::path staging;
    // Does by hand what the script would have done up to the point of failure, as this pkexec
    // exits with 1 without running it. The staging path is read from the script: the text between
    // "mkdir -m 700 -- '" and the next single quote. That works because the test's paths contain
    // no quote of their own, which the shell quoting would have split.
    files.before_privileged = [&](const std::vector<std::string>& argv) {
        const std::string& script = argv.back();
        const std::string start = "mkdir -m 700 -- '";
        const auto from = script.find(start) + start.size();
        staging = script.substr(from, script.find('\'', from) - from);
        fs::create_directory(staging);
        // Uses the file system directly and not `files`, so the move still succeeds in the second
        // half of the test, where rename_errno refuses the installer's renames.
        fs::rename(bundle, staging / "current_app");
    };
    const auto result = install(o);
    ASSERT_FALSE(result.has_value());
    const fs::path beside = apps / "korvane-desktop (previous version)";
    EXPECT_EQ(result.error().description,
              "failed to install the update and to restore the previous app, which was left at " + beside.string());
    EXPECT_EQ(snapshot(beside), old_snapshot());
    EXPECT_TRUE(staging.parent_path() == apps && staging.filename().string().starts_with(staging_prefix)) << staging;

    // Nowhere to move it: its place in the staging directory is named.
    fs::remove_all(beside);
    // Clears the first run's staging directory, if it is still there; remove_all accepts a path
    // that does not exist. `staging` is set again by the hook during the next install.
    fs::remove_all(staging);
    make_tree(bundle, old_files);
    files.rename_errno = [](const fs::path&, const fs::path&) { return EACCES; };
    const auto stuck = install(o);
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error().description,
              "failed to install the update and to restore the previous app, which was left at " +
                  (staging / "current_app").string());
    EXPECT_EQ(snapshot(staging / "current_app"), old_snapshot());
}

TEST_F(Installer, NoSpaceWhileUnpackingOrCreatingLeavesTheBundleAndNoDirectories)
{
    // The failure is reported after the files were written, so an empty temporary directory at the
    // end shows that a full tree was removed and not just an empty directory.
    files.unpack_errno = ENOSPC;
    auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "No space left on device");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    EXPECT_TRUE(fs::is_empty(tmp));

    files.unpack_errno.reset();
    // Refuses just the extraction directory. Another work directory that was created before it
    // must be removed too, or the check for an empty temporary directory fails.
    files.mkdir_errno = [](const fs::path& p) {
        return p.filename().string().starts_with(extraction_prefix) ? ENOSPC : 0;
    };
    result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "No space left on device");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Installer, ASecondRenameFailureRestoresTheOldBundle)
{
    files.exchange_errno = EINVAL;
    // The bundle's path is the target twice: when the new tree moves in and when the old one moves
    // back. The log tells them apart. After the unpack, the exchange and the move to current_app,
    // the new tree's rename is the fourth entry and fails with EIO; the way back is the fifth and
    // goes through.
    files.rename_errno = [&](const fs::path&, const fs::path& to) {
        return to == bundle && files.calls.size() == 4 ? EIO : 0;
    };
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "Input/output error");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    EXPECT_EQ(files.calls.back(), "rename current_app -> korvane-desktop");
    expect_no_work_directories();
}

class Rescue : public Installer {
protected:
    // The new bundle cannot be moved in and the old one cannot be put back.
    void SetUp() override
    {
        Installer::SetUp();
        files.exchange_errno = EINVAL;
        // Refusing each rename to the bundle's path blocks both the new tree and the return of the
        // old one, which is what starts the rescue. The function reads blocked_targets when it is
        // called, so a test may fill the set after SetUp to block further places by their parent
        // directory.
        files.rename_errno = [&](const fs::path& from, const fs::path& to) {
            if (to == bundle) return EIO;
            if (blocked_targets.contains(to.parent_path())) return EXDEV;
            (void)from;
            return 0;
        };
    }
    std::set<fs::path> blocked_targets;
};

TEST_F(Rescue, MovesThePreviousBundleBesideItsPlace)
{
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    const fs::path aside = apps / "korvane-desktop (previous version)";
    EXPECT_EQ(result.error().description,
              "failed to install the update and to restore the previous app, which was left at " + aside.string());
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(snapshot(aside), old_snapshot());
    expect_no_work_directories();
}

TEST_F(Rescue, UsesTheHomeDirectoryWhenTheNameBesideIsTaken)
{
    // The name is taken by an empty directory on purpose: on POSIX systems a rename may replace an
    // empty directory without an error. The last check, that it is still empty, shows that the
    // rescue looked for the name first and went on to the home directory.
    fs::create_directories(apps / "korvane-desktop (previous version)");
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    const fs::path aside = home / "korvane-desktop (previous version)";
    EXPECT_EQ(result.error().description,
              "failed to install the update and to restore the previous app, which was left at " + aside.string());
    EXPECT_EQ(snapshot(aside), old_snapshot());
    EXPECT_TRUE(fs::is_empty(apps / "korvane-desktop (previous version)"));
}

TEST_F(Rescue, LeavesTheBackupDirectoryInPlaceWhenNothingElseWorks)
{
    // With both rescue places refused, the old bundle stays where the two-step move had put it, as
    // current_app in the backup directory. The message has to name that path, because the random
    // ending of the directory's name cannot be guessed.
    blocked_targets = {apps, home};
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    const std::string prefix = "failed to install the update and to restore the previous app, which was left at ";
    ASSERT_TRUE(result.error().description.starts_with(prefix + tmp.string() + "/korvane-update-backup-"))
        << result.error().description;
    const fs::path left = result.error().description.substr(prefix.size());
    EXPECT_EQ(left.filename(), "current_app");
    EXPECT_EQ(snapshot(left), old_snapshot());

    // A later install's clean-up keeps it: it is the only copy.
    remove_stale_work_directories(tmp);
    EXPECT_EQ(snapshot(left), old_snapshot());
}

TEST(PreviousVersionName, KeepsTheExtension)
{
    // The addition goes between the stem and the extension, so a bundle with the ending .app keeps
    // it. A trailing slash is ignored, and a leading dot does not start an extension: the whole of
    // a name like that counts as the stem.
    EXPECT_EQ(previous_version_name("/Applications/Korvane.app"), "Korvane (previous version).app");
    EXPECT_EQ(previous_version_name("/usr/libexec/korvane-desktop"), "korvane-desktop (previous version)");
    EXPECT_EQ(previous_version_name("/opt/korvane-desktop/"), "korvane-desktop (previous version)");
    EXPECT_EQ(previous_version_name("/opt/.korvane"), ".korvane (previous version)");
}

// ---- work directories left by a killed install --------------------------------

TEST_F(Installer, RemovesWorkDirectoriesThatAKilledInstallLeft)
{
    // The directories differ in the point that decides about them. The empty backup and the
    // half-unpacked tree are to go. The locked directory belongs to a running install, the backup
    // with current_app holds a previous version, and the other name lacks the prefix: these three
    // stay. The symlink has a matching name but must be neither removed nor followed to the
    // directory it leads to.
    make_tree(tmp / "korvane-update-backup-AAAAAA", {});
    make_tree(tmp / "korvane-update-new-BBBBBB", {{"korvane-desktop", "half"}, {"share/x", "y"}});
    make_tree(tmp / "korvane-update-new-LOCKED", {{"f", "in use"}});
    make_tree(tmp / "korvane-update-backup-KEPT00", {{"current_app/korvane-desktop", "previous"}});
    make_tree(tmp / "other-directory", {{"f", "not ours"}});
    make_tree(root / "target", {{"precious", "keep"}});
    fs::create_directory_symlink(root / "target", tmp / "korvane-update-new-LINK00");

    // An flock lock belongs to the open file description and not to the process. The installer
    // opens the directory separately, so this lock gets in its way even though both run in one
    // process. The descriptor has to stay open until the install is over, since closing it gives
    // up the lock.
    const int fd = open((tmp / "korvane-update-new-LOCKED").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(install().has_value());
    close(fd);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"korvane-update-new-LOCKED", "korvane-update-backup-KEPT00",
                                           "other-directory", "korvane-update-new-LINK00"}));
    EXPECT_EQ(read_file(root / "target" / "precious"), "keep");
}

// ---- hostile archives --------------------------------------------------------

struct HostileCase {
    std::string name;
    // Appended to a top directory and an executable launcher, which the test adds itself. The text
    // @ROOT@ in names and link targets is replaced by the test's root.
    std::vector<PlannedEntry> entries;
    std::string error;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name with it.
// Otherwise it would print the bytes of the structure.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Installer already derives from ::testing::Test. WithParamInterface adds just the parameter;
// TestWithParam would bring in a second Test base class.
class HostileArchive : public Installer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchive, IsRefusedBeforeTheExchange)
{
    const auto& c = GetParam();
    std::vector<PlannedEntry> entries{directory("top/"), file("top/korvane-desktop", "new", 0755)};
    // Each entry is copied because the parameter is constant. The replacement has to wait until
    // now, as the table is built before the fixture's root exists: with a root of /tmp/t,
    // "@ROOT@/outside" becomes "/tmp/t/outside".
    for (PlannedEntry e : c.entries) {
        std::string::size_type at;
        while ((at = e.link.find("@ROOT@")) != std::string::npos) e.link.replace(at, 6, root.path().string());
        while ((at = e.name.find("@ROOT@")) != std::string::npos) e.name.replace(at, 6, root.path().string());
        entries.push_back(e);
    }
    use_archive(make_tar_gz(entries));
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    std::string error = c.error;
    if (const auto at = error.find("@ROOT@"); at != std::string::npos) error.replace(at, 6, root.path().string());
    EXPECT_EQ(result.error().description, error);
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    // The absolute paths and climbing links in the table aim at this name. The next line covers
    // the entries with "..": the top directory stands for the extraction directory, so top/../evil
    // would land one level above it, in the temporary directory.
    EXPECT_FALSE(fs::exists(root / "outside")) << "an entry reached outside the extraction directory";
    EXPECT_FALSE(fs::exists(tmp / "evil"));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), "exchange"), 0);
    // The administrator path's listing walks the archive by the same rules.
    const auto listed = list_bundle_archive(archive);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().description, error);
}

// Simplifying a link target as text is not enough. In the case with a/up, the text
// a/up/../../outside shortens to outside, which looks harmless; but a/up leads to the top
// directory, so the first ".." already leaves it. In the next case the link comes before the links
// it runs through, so its target can be judged only with later entries known. In the last case the
// newline and the escape character appear as \x0a and \x1b, which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileArchive,
    ::testing::Values(
        HostileCase{"dot_dot",
                    {file("top/../evil", "x")},
                    "archive entry top/../evil would land outside the extraction directory"},
        HostileCase{"dot_dot_deep",
                    {file("top/a/../../evil", "x")},
                    "archive entry top/a/../../evil would land outside the extraction directory"},
        HostileCase{"absolute", {file("@ROOT@/outside", "x")}, "archive entry @ROOT@/outside has an absolute path"},
        HostileCase{
            "symlink_absolute", {symlink("top/l", "@ROOT@/outside")}, "symlink top/l points outside the bundle"},
        HostileCase{
            "symlink_climbing", {symlink("top/sub/l", "../../outside")}, "symlink top/sub/l points outside the bundle"},
        HostileCase{"symlink_climbing_through_a_link",
                    {directory("top/a/"), symlink("top/a/up", ".."), symlink("top/l", "a/up/../../outside")},
                    "symlink top/l points outside the bundle"},
        HostileCase{"symlink_climbing_through_a_later_link",
                    {symlink("top/l", "b/../outside"), directory("top/a/"), symlink("top/a/up", ".."),
                     symlink("top/b", "a/up")},
                    "symlink top/l points outside the bundle"},
        HostileCase{"write_through_symlink",
                    {directory("top/sub/"), symlink("top/l", "sub"), file("top/l/evil", "x")},
                    "archive entry top/l/evil would be written through l, which is not a directory"},
        HostileCase{"write_through_file",
                    {file("top/f", "x"), file("top/f/evil", "x")},
                    "archive entry top/f/evil would be written through f, which is not a directory"},
        HostileCase{"directory_then_link",
                    {directory("top/d/"), symlink("top/d", "."), file("top/d/evil", "x")},
                    "archive entry top/d replaces an earlier entry"},
        HostileCase{"file_then_link",
                    {file("top/f", "x"), symlink("top/f", "g")},
                    "archive entry top/f replaces an earlier entry"},
        HostileCase{"hard_link_outside",
                    {hardlink("top/h", "@ROOT@/outside")},
                    "hard link top/h names @ROOT@/outside, which is not a file unpacked before it"},
        HostileCase{"hard_link_climbing",
                    {hardlink("top/h", "top/../../etc/passwd")},
                    "hard link top/h names top/../../etc/passwd, which is not a file unpacked before it"},
        HostileCase{"hard_link_to_directory",
                    {directory("top/d/"), hardlink("top/h", "top/d")},
                    "hard link top/h names top/d, which is not a file unpacked before it"},
        HostileCase{"hard_link_to_later_file",
                    {hardlink("top/h", "top/later"), file("top/later", "x")},
                    "hard link top/h names top/later, which is not a file unpacked before it"},
        HostileCase{"fifo",
                    {{"top/fifo", PlannedEntry::Type::fifo, {}, {}, 0644}},
                    "archive entry top/fifo is a device, fifo or socket"},
        HostileCase{"device",
                    {{"top/null", PlannedEntry::Type::character_device, {}, {}, 0666}},
                    "archive entry top/null is a device, fifo or socket"},
        HostileCase{"setuid", {file("top/su", "x", 04755)}, "archive entry top/su has the setuid or setgid bit"},
        HostileCase{
            "setgid_directory", {directory("top/g/", 02755)}, "archive entry top/g/ has the setuid or setgid bit"},
        HostileCase{"second_top_directory",
                    {file("other/evil", "x")},
                    "archive entries lie under more than one top-level directory (top and other)"},
        HostileCase{"empty_symlink", {symlink("top/l", "")}, "symlink destination for top/l is empty"},
        HostileCase{"control_characters_in_name",
                    {file("top/../a\nb\x1b", "x")},
                    "archive entry top/../a\\x0ab\\x1b would land outside the extraction directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Installer, UnpacksLinksThatStayInside)
{
    // A target with ".." is accepted as long as it ends inside the top directory, and its text is
    // kept as it was written: share/../share/page.html is not shortened. The entry "./x/dotted"
    // belongs to the same top directory as "x/", because the leading "./" does not count.
    use_archive(make_tar_gz({directory("x/"), file("x/korvane-desktop", "new", 0755),
                             file("x/korvane-desktop-app", "app", 0755), file("x/korvane-bundle.json", marker),
                             directory("x/share/"), file("x/share/page.html", "page"),
                             symlink("x/share/alias.html", "page.html"), symlink("x/page", "share/../share/page.html"),
                             hardlink("x/copy", "x/share/page.html"), file("./x/dotted", "dot")}));
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(snapshot(bundle), (std::map<std::string, std::string>{{"copy", "f 644 page"},
                                                                    {"dotted", "f 644 dot"},
                                                                    {"korvane-desktop", "f 755 new"},
                                                                    {"korvane-desktop-app", "f 755 app"},
                                                                    {"korvane-bundle.json", "f 644 " + marker},
                                                                    {"page", "l share/../share/page.html"},
                                                                    {"share", "d 755"},
                                                                    {"share/alias.html", "l page.html"},
                                                                    {"share/page.html", "f 644 page"}}));
    struct stat a {
    }, b{};
    // Equal contents would also come from a plain copy. Equal inode numbers within one file system
    // show that the hard link was kept as a link.
    stat((bundle / "copy").c_str(), &a);
    stat((bundle / "share/page.html").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// ---- the privileged scripts, byte for byte -------------------------------------

const fs::path awkward = "/Volumes/My Disk/it's \"quoted\" \\ $(rm -rf ~) `x`\nline/Korvane.app";

TEST(PrivilegedScript, MacosExchangeProgram)
{
    // The program answers with a word and not with an exit status. The shell script around it can
    // thus tell a refused swap, which has a fallback, from a program that did not run at all.
    EXPECT_EQ(macos_exchange_program(), "function run(argv) {\n  ObjC.import(\"stdio\");\n  return "
                                        "$.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n}");
}

TEST(PrivilegedScript, ShellQuoting)
{
    EXPECT_EQ(shell_quote("plain"), "'plain'");
    // A single quote cannot be escaped inside single quotes. The word is closed, an escaped quote
    // is added and the word is opened again. The empty string must still give two quotes, or the
    // argument would vanish from the command and the ones after it would move up.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("$(x) `y` \\ \"z\"\n"), "'$(x) `y` \\ \"z\"\n'");
}

TEST(PrivilegedScript, MacosExchangeScript)
{
    const std::string program = "'function run(argv) {\n  ObjC.import(\"stdio\");\n  return $.renamex_np(argv[0], "
                                "argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n}'";
    // After "swapped" the old bundle lies at the new tree's former path and is deleted there.
    // After "failed" the old bundle goes to the backup path and the new one moves in; if that
    // second move fails, the old one is moved back and the status is 1. The backup is deleted only
    // after the second move succeeded. An empty or unknown answer ends in the last branch, before
    // anything has moved.
    EXPECT_EQ(macos_exchange_script("/tmp/new", "/Applications/Korvane.app", "/tmp/bak/current_app"),
              "case \"$(/usr/bin/osascript -l JavaScript -e " + program +
                  " '/tmp/new' '/Applications/Korvane.app' 2>/dev/null)\" in swapped) rm -rf '/tmp/new';; failed) mv "
                  "-f '/Applications/Korvane.app' '/tmp/bak/current_app' && { mv -f '/tmp/new' "
                  "'/Applications/Korvane.app' || { mv -f '/tmp/bak/current_app' '/Applications/Korvane.app'; exit 1; "
                  "}; } && rm -rf '/tmp/bak/current_app';; *) exit 1;; esac");

    // Every slot is one single-quoted word whatever the path holds.
    const std::string q = "'/Volumes/My Disk/it'\\''s \"quoted\" \\ $(rm -rf ~) `x`\nline/Korvane.app'";
    // The backup path here is a plain name and the awkward path stands at each of the bundle's
    // places in the script. A place without quoting would split the words or run the command
    // substitution in the path.
    const std::string script = macos_exchange_script("/tmp/n", awkward, "/tmp/b");
    EXPECT_EQ(script, "case \"$(/usr/bin/osascript -l JavaScript -e " + program + " '/tmp/n' " + q +
                          " 2>/dev/null)\" in swapped) rm -rf '/tmp/n';; failed) mv -f " + q +
                          " '/tmp/b' && { mv -f "
                          "'/tmp/n' " +
                          q + " || { mv -f '/tmp/b' " + q +
                          "; exit 1; }; } && rm -rf '/tmp/b';; *) exit "
                          "1;; esac");
    // And the AppleScript statement around it: backslashes doubled, double
    // quotes escaped, nothing else changed.
    std::string literal;
    // Works in one pass, character by character, so a backslash that was just added is not doubled
    // again. The shell's own escapes, such as the '\'' in a quoted path, get a second layer here,
    // which AppleScript takes off before the shell sees the text.
    for (const char c : script) {
        if (c == '\\' || c == '"') literal += '\\';
        literal += c;
    }
    EXPECT_EQ(macos_privileged_statement(script), "do shell script \"" + literal + "\" with administrator privileges");
    // Invalid UTF-8 is replaced.
    EXPECT_NE(macos_exchange_script("/tmp/\xff", "/b", "/c").find("'/tmp/\xEF\xBF\xBD'"), std::string::npos);
}

TEST(PrivilegedScript, AppleScriptStatement)
{
    // Single quotes, the dollar sign and the newline stay unchanged, because they have no special
    // meaning inside an AppleScript string. They matter to the shell, and that layer was quoted
    // before.
    EXPECT_EQ(applescript_string_literal("a\"b\\c'd\n$(e)"), "\"a\\\"b\\\\c'd\n$(e)\"");
    EXPECT_EQ(macos_privileged_statement("echo \"hi\" \\ 'x'"),
              "do shell script \"echo \\\"hi\\\" \\\\ 'x'\" with administrator privileges");
}

TEST(PrivilegedScript, LinuxScriptAndCommand)
{
    // The script compares with this value followed by two spaces and a dash, as sha256sum prints a
    // dash for standard input. The newline at the end of its output is removed by the command
    // substitution.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The order matters. With umask 0 the copy is not narrowed by the caller's mask. mkdir fails
    // on an existing name, and the script ends before any line that deletes. Mode 700 keeps other
    // users out while the tree is copied and checked, so what is checked is what gets installed.
    // After cd the names new and current_app are relative and no longer depend on the path. The
    // owner is changed after the check, and the old bundle moves last; if the new one cannot
    // follow, it is moved back and the status is 1.
    EXPECT_EQ(linux_privileged_script("/tmp/korvane-update-new-Ab3dE9", "/usr/local/lib/korvane-desktop",
                                      "/usr/local/lib/korvane-update-staging-X1y2Z3", digest),
              "umask 0; mkdir -m 700 -- '/usr/local/lib/korvane-update-staging-X1y2Z3' && cd -P -- "
              "'/usr/local/lib/korvane-update-staging-X1y2Z3' || exit 1; if cp -R -P --preserve=timestamps,links -- "
              "'/tmp/korvane-update-new-Ab3dE9' new && [ \"$({ find new \\( -type d -printf 'd %m %p\\0' \\) -o \\( "
              "-type f -printf 'f %m %s %p\\0' \\) -o \\( -type l -printf 'l %s %p -> %l\\0' \\) -o -printf '%y "
              "%p\\0'; find new -type f -exec sha256sum -z -- {} +; } | LC_ALL=C sort -z | sha256sum)\" = '" +
                  digest +
                  "  -' ] && chown -R -h --reference='/usr/local/lib/korvane-desktop' -- new && chmod 755 . && mv -f "
                  "-- '/usr/local/lib/korvane-desktop' current_app; then mv -f -- new "
                  "'/usr/local/lib/korvane-desktop' && { cd / && rm -rf -- "
                  "'/usr/local/lib/korvane-update-staging-X1y2Z3'; exit 0; }; mv -f -- current_app "
                  "'/usr/local/lib/korvane-desktop' && cd / && rm -rf -- "
                  "'/usr/local/lib/korvane-update-staging-X1y2Z3'; exit 1; fi; cd / && rm -rf -- "
                  "'/usr/local/lib/korvane-update-staging-X1y2Z3'; exit 1");
    // The script is a single element of the argument vector. No shell reads it before /bin/sh -c
    // does, so it needs no further quoting at this point.
    EXPECT_EQ(linux_privileged_command("/usr/bin/pkexec", "S"),
              (std::vector<std::string>{"/usr/bin/pkexec", "/bin/sh", "-c", "S"}));
}

TEST(PrivilegedScript, TreeListing)
{
    TempDir dir;
    const fs::path tree = dir / "tree";
    // The tree has one example of each kind of record: directories, a file with content, an empty
    // file and a symlink. The modes are set explicitly below, as they are part of the expected
    // text.
    make_tree(tree, {{"a b", "x"}, {"sub/empty", ""}});
    fs::permissions(tree, fs::perms(0755));
    fs::permissions(tree / "sub", fs::perms(0750));
    fs::permissions(tree / "a b", fs::perms(0600));
    fs::create_symlink("../a b", tree / "sub" / "link");
    const std::string x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // Records are sorted as bytes, whatever their kind. The checksum beginning with "2" comes
    // first, then the directories with "d 750" before "d 755", then the checksum beginning with
    // "e", the files and the link. "f 600 1" means mode 600 and one byte; the 6 of the link is the
    // length of its target "../a b". The root directory is called "new", the name that the script
    // gives its copy.
    const std::string expected = x + "  new/a b" + '\0' + "d 750 new/sub" + '\0' + "d 755 new" + '\0' + empty +
                                 "  new/sub/empty" + '\0' + "f 600 1 new/a b" + '\0' + "f 644 0 new/sub/empty" + '\0' +
                                 "l 6 new/sub/link -> ../a b" + '\0';
    EXPECT_EQ(tree_listing(tree), expected);
    const auto missing = tree_listing(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().description, "No such file or directory");
}

// Trees with awkward names, modes and links: the listing taken in process
// is the one the script recomputes on its copy, and the script installs
// exactly that tree, run by /bin/sh on paths made to break its quoting.
TEST(PrivilegedScript, LinuxScriptInstallsTheListedTreeUnderTheShell)
{
    // Holds a single quote, double quotes, a backslash, two forms of command substitution, a
    // newline, separators and a wildcard. If the quoting broke, touch would create a file whose
    // name the test looks for at the end.
    const std::string nasty = "it's \"q\" \\ $(touch PWNED) `touch PWNED2` \n;& *";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> trees = {
        {"plain",
         [](const fs::path& t) {
             make_tree(t, {{"f", "new"}});
         }},
        {"awkward names",
         [&](const fs::path& t) {
             // The names contain characters that the listing itself uses. Records end in NUL, so a
             // newline in a name cannot split one, and bytes that are not UTF-8 must sort alike in
             // process and in the shell, which sets LC_ALL=C for this.
             make_tree(t, {{"line\nbreak", "1"},
                           {"back\\slash", "2"},
                           {"a -> b", "3"},
                           {"\xff\xfe not utf-8", "4"},
                           {"d " + nasty + "/f " + nasty, "5"},
                           {"empty", ""}});
             // The arrow in a link's record is ambiguous as text: "a -> b -> c" could be a link
             // "a" to "b -> c" or a link "a -> b" to "c". The recorded target length settles it,
             // as it is 6 in the first reading and 1 in the second.
             fs::create_symlink("b -> c", t / "a");
             fs::create_symlink("line\nbreak", t / "link\nname");
         }},
        {"modes and links",
         [](const fs::path& t) {
             make_tree(t, {{"bin/run", "#!/bin/sh\n"}, {"private", "p"}, {"shared/data", "d"}});
             fs::permissions(t / "bin" / "run", fs::perms(0755));
             fs::permissions(t / "private", fs::perms(0600));
             fs::permissions(t / "shared", fs::perms(0775));
             fs::permissions(t / "shared" / "data", fs::perms(0664));
             // An empty directory appears in no checksum record, so it is covered only because
             // directories are listed in their own right.
             fs::create_directories(t / "lib" / "empty dir");
             fs::create_symlink("../bin/run", t / "lib" / "run");
             // The script's cp keeps hard links within the tree. The listing shows both names as
             // ordinary files with equal contents.
             fs::create_hard_link(t / "shared" / "data", t / "lib" / "data");
             write_file(t / "big", std::string(3 << 20, 'b'));
         }},
    };
    for (const auto& [name, make] : trees) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path bundle = dir / ("bundle " + nasty);
        const fs::path extraction = dir / ("new " + nasty);
        const fs::path staging = dir / ("staging " + nasty);
        make_tree(bundle, {{"f", "old"}});
        make(extraction);
        // The root's own mode is part of the listing and is taken over by the installed bundle, so
        // it is set before the digest is taken.
        fs::permissions(extraction, fs::perms(0755));
        const auto digest = tree_digest(extraction);
        ASSERT_TRUE(digest.has_value()) << digest.error().description;
        const auto listed = snapshot(extraction);
        // The digest was taken in this process and is recomputed by find, sha256sum and sort under
        // the shell. Status 0 therefore shows that both forms of the listing agree on this tree,
        // byte for byte.
        ASSERT_EQ(run({"/bin/sh", "-c", linux_privileged_script(extraction, bundle, staging, *digest)}), 0);
        EXPECT_EQ(snapshot(bundle), listed);
        EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
        EXPECT_FALSE(fs::exists(staging));
        // A stray touch creates its file relative to the working directory at that moment. That
        // may be a place under the test's root, which this loop covers, or the directory the test
        // was started in, which is checked after it.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("PWNED")) << entry.path();
        EXPECT_FALSE(fs::exists("PWNED"));
    }
}

// A digest that does not match: nothing moves, the staging directory goes.
// A staging name already taken is not the script's: it stops and leaves it.
TEST(PrivilegedScript, LinuxScriptRefusesAMismatchAndATakenStagingName)
{
    TempDir dir;
    const fs::path bundle = dir / "bundle";
    const fs::path extraction = dir / "new";
    const fs::path staging = dir / "staging";
    make_tree(bundle, {{"f", "old"}});
    make_tree(extraction, {{"f", "new"}});
    const auto digest = tree_digest(extraction);
    ASSERT_TRUE(digest.has_value());
    std::string wrong = *digest;
    // Gives another digit in every case: "0" becomes "1", and whatever else stood there becomes
    // "0". The value keeps the form of a digest and fails on the comparison alone.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(run({"/bin/sh", "-c", linux_privileged_script(extraction, bundle, staging, wrong)}), 1);
    EXPECT_EQ(read_file(bundle / "f"), "old");
    EXPECT_FALSE(fs::exists(staging));

    // This time the digest is the right one, so the refusal comes from mkdir finding the name
    // taken. The script must stop there: its later lines delete the staging path, which would
    // destroy a directory that it did not create.
    make_tree(staging, {{"mine", "kept"}});
    EXPECT_EQ(run({"/bin/sh", "-c", linux_privileged_script(extraction, bundle, staging, *digest)}), 1);
    EXPECT_EQ(read_file(bundle / "f"), "old");
    EXPECT_EQ(read_file(staging / "mine"), "kept");
}

}  // namespace
}  // namespace korvane::update

namespace korvane::update {
namespace {

using namespace testing;

// The gzip stream is inflated on its own thread: its faults still end the
// unpack with one line, and nothing is written outside.
TEST(Unpack, GzipFaultsAreReported)
{
    // Fifty files of 20000 bytes make a million bytes, so a stream cut in half ends well inside
    // the data. They have no subdirectories, and the top directory is not part of the result, so
    // the snapshot has as many entries as the map.
    std::map<std::string, std::string> files;
    for (int i = 0; i < 50; ++i) files["f" + std::to_string(i)] = std::string(20000, static_cast<char>('a' + i % 26));
    const auto archive = bundle_archive("top", files);

    TempDir whole;
    ASSERT_TRUE(unpack_bundle_archive(archive, whole.path()).has_value());
    EXPECT_EQ(snapshot(whole.path()).size(), files.size());

    TempDir cut;
    const std::vector<std::uint8_t> truncated(archive.begin(), archive.begin() + archive.size() / 2);
    auto result = unpack_bundle_archive(truncated, cut.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "the update archive could not be read: gzip: truncated data");
    const auto listed = list_bundle_archive(truncated);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().description, "the update archive could not be read: gzip: truncated data");

    TempDir broken;
    auto corrupt = archive;
    // The changed bytes lie behind the ten bytes of the fixed gzip header, so the stream is still
    // recognised as gzip. Where the damage is noticed depends on the data, and so just the
    // beginning of the message is compared.
    for (std::size_t i = 20; i < 60; ++i) corrupt[i] ^= 0x5a;
    result = unpack_bundle_archive(corrupt, broken.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().description.starts_with("the update archive could not be read: "))
        << result.error().description;
    EXPECT_EQ(result.error().description.find('\n'), std::string::npos);

    TempDir empty;
    result = unpack_bundle_archive(std::vector<std::uint8_t>{}, empty.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().description.starts_with("the update archive could not be read: "));
}

}  // namespace
}  // namespace korvane::update

namespace korvane::update {
namespace {

using namespace testing;

// Without osascript (any system but macOS) the script takes its "anything
// else" branch: status 1, nothing moved, and no part of a path ran as code.
TEST(PrivilegedScript, MacosScriptUnderAShellWithoutOsascript)
{
    TempDir dir;
    const std::string nasty = "it's \"q\" \\ $(touch PWNED) `touch PWNED2` \n;& *";
    const fs::path bundle = dir / ("Korvane " + nasty + ".app");
    const fs::path extraction = dir / ("new " + nasty);
    make_tree(bundle, {{"f", "old"}});
    make_tree(extraction, {{"f", "new"}});
    // The backup's parent directory is not created. The branch that is taken moves nothing, so the
    // path is not used.
    const std::string script = macos_exchange_script(extraction, bundle, dir / "bak" / "current_app");
    // Changing into the test's directory first makes a stray touch leave its file where the loop
    // below looks. The substitution for osascript gives no output here, which leads to the branch
    // with exit 1.
    EXPECT_EQ(run({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && " + script}), 1);
    EXPECT_EQ(read_file(bundle / "f"), "old");
    EXPECT_EQ(read_file(extraction / "f"), "new");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("PWNED")) << entry.path();
}

}  // namespace
}  // namespace korvane::update

// ---- the update road under attack: real file systems, a racing process ----------

namespace korvane::update {
namespace {

using namespace testing;

// The tests that need file systems of their own (a small tmpfs, a bind
// mount) mount them in a mount namespace of this test process, so that
// nothing outlives it. Only root may; elsewhere those tests are skipped.
class PrivateMounts : public ::testing::Environment {
public:
    static inline bool available = false;
    // The conditions are tried in this order, and the first failure leaves `available` false.
    // Making the mounts private after unshare is needed because a new namespace can still share
    // mount events with its parent; later mounts would then show up outside. Threads and child
    // processes started afterwards inherit the namespace.
    void SetUp() override
    {
        available = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
};
// Registers the environment during static initialisation, before the tests are run. GoogleTest
// takes ownership of the object and deletes it; the variable exists just to have the call made.
[[maybe_unused]] const auto* const private_mounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

bool mount_tmpfs(const fs::path& at, const std::string& options)
{
    fs::create_directories(at);
    return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bind_mount(const fs::path& source, const fs::path& at)
{
    fs::create_directories(at);
    return ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Random bytes hardly compress, so the size in the archive and on disk stays close to `size`. The
// generator's sequence is fixed by the C++ standard, and equal seeds give equal contents in each
// run.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

class Attacked : public Installer {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, so the base fixture builds nothing and the test
        // body does not run. TearDown is still called and finds an empty list of mounts.
        if (!PrivateMounts::available) GTEST_SKIP() << "needs root for a private mount namespace";
        Installer::SetUp();
    }

    // Moves the installed bundle and the temporary directory onto `base`.
    void move_onto(const fs::path& base)
    {
        // Has to come before options(), which copies the temporary directory. The root stays where
        // it was, so signing an archive and the home directory do not use space on the new file
        // system.
        apps = base / "apps";
        bundle = apps / "korvane-desktop";
        tmp = base / "tmp";
        make_tree(bundle, old_files);
        fs::create_directories(tmp);
    }

    void TearDown() override
    {
        // Unmounts in reverse order, so that a mount inside another one goes first. It happens
        // before the fixture's root is deleted: otherwise the removal would walk through a bind
        // mount into its source or stop at a busy mount point. MNT_DETACH also works while a file
        // there is still open.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }

    std::vector<fs::path> mounts;
};

// A disk that fills while the archive is unpacked: every write is checked, so
// the install ends before the exchange with the system's reason, the old
// bundle in place and nothing of the install left on the disk (no bundle of
// zero-padded files).
TEST_F(Attacked, AFullDiskWhileUnpackingEndsTheInstallWithTheSystemsReason)
{
    const fs::path small = root / "small";
    ASSERT_TRUE(mount_tmpfs(small, "size=512k"));
    mounts.push_back(small);
    move_onto(small);
    auto files_in = new_files;
    // Two mebibytes of random data on a file system of 512 KiB: the space runs out in the middle
    // of this file whatever the order of the entries.
    files_in["modules/libkorvane-webview.so"] = random_bytes(2 << 20, 7);
    use_archive(bundle_archive("Korvane-0.1.4", files_in));

    const auto result = install();
    ASSERT_FALSE(result.has_value());
    // Only the beginning and the system's reason are compared, as the text between them is not
    // fixed by this test.
    EXPECT_TRUE(result.error().description.starts_with("failed to unpack `")) << result.error().description;
    EXPECT_NE(result.error().description.find("No space left on device"), std::string::npos)
        << result.error().description;
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), "exchange"), 0);
    expect_no_work_directories();
}

// A bind mount shares the device of the directory it shows but is another
// mount: a rename across it fails (EXDEV). The work directories go beside the
// bundle, on its own mount, and the exchange succeeds.
TEST_F(Attacked, UpdatesABundleUnderABindMount)
{
    const fs::path real = root / "real-apps";
    make_tree(real / "korvane-desktop", old_files);
    // The directory made by the base fixture is removed, and bind_mount creates it again as an
    // empty mount point. The bundle's path then shows the old files from the other directory,
    // which the assertion after the mount confirms.
    fs::remove_all(apps);
    ASSERT_TRUE(bind_mount(real, apps));
    mounts.push_back(apps);
    ASSERT_EQ(snapshot(bundle), old_snapshot());

    ASSERT_TRUE(install().has_value()) << install().error().description;
    EXPECT_EQ(snapshot(bundle), expected(new_files));
    EXPECT_EQ(snapshot(real / "korvane-desktop"), expected(new_files));
    // The exchange succeeded at the first attempt. Device numbers cannot show this border, because
    // the temporary directory and the bundle's parent have the same one; had the work directories
    // gone to the temporary directory, the exchange would have failed.
    EXPECT_EQ(files.calls, (std::vector<std::string>{"unpack", "exchange"}));
    expect_no_work_directories();
}

// The bundle's folder is not writable and the temporary directory is another
// file system (a tmpfs): the administrator is asked, since the privileged
// path copies the tree anyway, and the new bundle is in place.
TEST_F(Attacked, AnUnwritableFolderWithTheTemporaryDirectoryElsewhereAsksTheAdministrator)
{
    ASSERT_TRUE(mount_tmpfs(tmp, "size=64m"));
    mounts.push_back(tmp);
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    // The test runs as root, whom no folder refuses: the refusal is injected.
    files.mkdir_errno = [&](const fs::path& p) { return p.parent_path() == apps ? EACCES : 0; };
    const auto result = install(o);
    ASSERT_TRUE(result.has_value()) << result.error().description;
    EXPECT_EQ(snapshot(bundle), expected(new_files));
    // No exchange is attempted between the two file systems. The prompt follows the unpack
    // directly.
    EXPECT_EQ(files.calls, (std::vector<std::string>{"unpack", "privileged"}));
    expect_no_work_directories();
}

// A process of the same user rewrites a file of the unpacked tree while the
// archive is being unpacked, and once more after, before the install goes
// on. Root checks its copy against the listing taken from the archive as it
// was read, so the attacker's bytes are never installed.
TEST_F(Installer, ASameUserProcessRewritingTheTreeDuringTheUnpackNeverGetsItsBytesInstalled)
{
    auto files_in = new_files;
    // Large enough that the unpack takes a while.
    for (int i = 0; i < 40; ++i) files_in["share/blob" + std::to_string(i)] = random_bytes(256 << 10, i);
    use_archive(bundle_archive("Korvane-0.1.4", files_in));
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    files.exchange_errno = EACCES;

    // Serves as a counter: the other process appends one byte after each successful rewrite, and
    // the file's size tells how many there were.
    const fs::path writes = root / "attacker-writes";
    write_file(writes, "");
    pid_t attacker = -1;
    files.during_unpack = [&](const fs::path& into) {
        // The words after the script become $0, $1 and $2: a name, the extraction directory and
        // the counter file. The test for an existing file keeps the loop from creating files that
        // the archive has not delivered yet, so it rewrites real ones.
        const std::string loop = "while :; do for f in \"$1\"/korvane-desktop-app \"$1\"/share/blob3; do "
                                 "if [ -f \"$f\" ]; then printf 'evil bytes' > \"$f\" && printf x >> \"$2\"; fi; "
                                 "done; done";
        std::vector<std::string> args{"/bin/sh", "-c", loop, "sh", into.string(), writes.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&attacker, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    };
    files.after_unpack = [&](const fs::path&) {
        // One more write after the last byte was unpacked.
        const auto before = fs::file_size(writes);
        for (int i = 0; i < 2000 && fs::file_size(writes) <= before; ++i) usleep(5000);
        kill(attacker, SIGKILL);
        waitpid(attacker, nullptr, 0);
        EXPECT_GT(fs::file_size(writes), before) << "the attacker never wrote after the unpack";
    };
    const auto result = install(o);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "Failed to move the new app into place");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    for (const auto& [name, value] : snapshot(bundle)) EXPECT_EQ(value.find("evil bytes"), std::string::npos) << name;
    expect_no_work_directories();
}

// The listing taken from the archive (a walk of its own, writing nothing)
// says what the unpack wrote: equal to the listing of the files on disk
// (the script's own), with implied directories, links, hard links, masked
// modes and a sparse file.
TEST(Unpack, TheListingFromTheArchiveMatchesTheUnpackedTree)
{
    // Four bytes of data in a file that is 3 MiB long once unpacked. Size and checksum in the
    // listing must cover the zeros too, although the archive does not contain them as data.
    PlannedEntry sparse = file("top/share/sparse", "head", 0644);
    sparse.sparse_size = 3 << 20;
    // The directories implied/ and implied/dir/ have no entries of their own, yet both listings
    // must show them. The modes are chosen so that masking changes most of them: 0775 becomes 755,
    // 0666 and 0664 become 644, and 01777 becomes 755, while 0600 stays.
    const auto archive =
        make_tar_gz({directory("top/"), file("top/korvane-desktop", "launcher", 0775),
                     file("top/implied/dir/deep", "deep", 0666), directory("top/share/", 01777),
                     file("top/share/page.html", "page", 0664), symlink("top/share/alias", "page.html"),
                     hardlink("top/copy", "top/share/page.html"), sparse, file("top/empty", "", 0600)});
    TempDir into;
    const auto unpacked = unpack_bundle_archive(archive, into.path());
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().description;
    // Brings the root to the mode that is added to the archive's listing further down. The
    // temporary directory may have been created with a narrower one.
    ASSERT_EQ(chmod(into.path().c_str(), 0755), 0);
    auto listing = list_bundle_archive(archive);
    ASSERT_TRUE(listing.has_value()) << listing.error().description;
    // The walk through the archive gives no record for the root, whose mode the installer sets
    // itself. Without this line the listing would lack the record "d 755 new" that the tree on
    // disk has.
    listing->directory("", 0755);
    const auto on_disk = tree_listing(into.path());
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(listing->text(), *on_disk);
    EXPECT_EQ(listing->digest(), tree_digest(into.path()));
}

// Installed modes never let others write and carry no sticky, setuid or
// setgid bit, also through the administrator path (where the files become
// root's).
TEST_F(Installer, InstalledModesNeverLetGroupOrOthersWrite)
{
    auto entries = std::vector<PlannedEntry>{
        directory("top/"),
        file("top/korvane-desktop", "launcher", 0777),
        file("top/korvane-desktop-app", "app", 0775),
        file("top/korvane-bundle.json", marker, 0666),
        directory("top/open/", 0777),
        directory("top/sticky/", 01777),
        file("top/open/data", "data", 0666),
        file("top/open/tool", "tool", 0757),
        file("top/private", "private", 0600),
    };
    // The result equals the archive's mode masked with 0755: 0777 and 0757 give 755, 0666 gives
    // 644, and 0600 stays 600. A file that was closed to others is not opened by the install.
    const std::map<std::string, std::string> wanted = {
        {"korvane-desktop", "f 755 launcher"},
        {"korvane-desktop-app", "f 755 app"},
        {"korvane-bundle.json", "f 644 " + marker},
        {"open", "d 755"},
        {"sticky", "d 755"},
        {"open/data", "f 644 data"},
        {"open/tool", "f 755 tool"},
        {"private", "f 600 private"},
    };
    use_archive(make_tar_gz(entries));
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(snapshot(bundle), wanted);
    struct stat st {};
    ASSERT_EQ(stat((bundle / "sticky").c_str(), &st), 0);
    // The mask 07777 keeps the sticky, setuid and setgid bits in the comparison, so 01755 would
    // fail here even if the nine permission bits were right.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The same archive is installed once more over a fresh old bundle, now through the script,
    // whose copy has to end with the same modes.
    fs::remove_all(bundle);
    make_tree(bundle, old_files);
    InstallOptions o = options();
    o.pkexec = pkexec_stand_in();
    files.exchange_errno = EACCES;
    ASSERT_TRUE(install(o).has_value());
    EXPECT_EQ(snapshot(bundle), wanted);
}

// A hard link that carries data of its own (pax allows it) would rewrite
// the file it names: refused, and the earlier file is not touched.
TEST_F(Installer, AHardLinkThatCarriesDataIsRefused)
{
    std::string tar = ustar_entry("top/", '5', "", {}, 0755);
    for (const auto& [name, content] : new_files)
        tar += ustar_entry("top/" + name, '0', content, {}, name.starts_with("korvane-desktop") ? 0755 : 0644);
    // The type digits are those of the tar format: 5 for a directory, 0 for a file and 1 for a
    // hard link. The comment record makes this a pax entry, where data after a hard link is
    // permitted. Unpacked without a check, the five bytes would go into share/page.html, which
    // shares its inode with the link.
    tar += ustar_entry("top/h", '1', "EVIL!", "top/share/page.html", 0644, {"comment=carries data"});
    use_archive(gzip_tar(tar));
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "hard link top/h carries data of its own");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    expect_no_work_directories();
}

// What an archive may unpack to is capped: one file's bytes (a 50 GiB
// sparse file from an archive of a few hundred bytes), all bytes together,
// and the number of entries.
TEST_F(Installer, ASparseFileOfFiftyGibibytesIsRefusedBeforeItIsWritten)
{
    PlannedEntry sparse = file("top/share/huge", "x", 0644);
    // The suffix makes the shift a 64-bit one; as an int, 50 << 30 would overflow. The result is
    // 53687091200 bytes, far above the limit of 2147483648 named in the message.
    sparse.sparse_size = 50ULL << 30;
    std::vector<PlannedEntry> entries{directory("top/")};
    for (const auto& [name, content] : new_files)
        entries.push_back(file("top/" + name, content, name.starts_with("korvane-desktop") ? 0755 : 0644));
    // Comes last, so the other entries have been accepted when the refusal happens, and the
    // clean-up has to remove what they left.
    entries.push_back(sparse);
    use_archive(make_tar_gz(entries));
    ASSERT_LT(archive.size(), 2048u);
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "archive entry top/share/huge is larger than 2147483648 bytes");
    EXPECT_EQ(snapshot(bundle), old_snapshot());
    expect_no_work_directories();
}

TEST(Unpack, TheCapsOnEntriesAndBytes)
{
    const auto archive = bundle_archive("top", {{"a", "12345"}, {"b", "67890"}, {"c/d", "1"}});
    // The first row fits exactly: 5 + 5 + 1 = 11 bytes in total, five entries, and no file above
    // five bytes. The other rows lower one limit by one and must name that limit, which shows that
    // a value equal to the limit is still allowed.
    const struct {
        UnpackLimits limits;
        std::optional<std::string> error;
    } cases[] = {
        {{11, 5, 5}, std::nullopt},
        {{10, 5, 5}, "the update archive unpacks to more than 10 bytes"},
        {{11, 4, 5}, "the update archive holds more than 4 entries"},
        {{11, 5, 4}, "archive entry top/a is larger than 4 bytes"},
    };
    for (const auto& c : cases) {
        // Each case unpacks into a directory of its own, since a refused archive may already have
        // written some files.
        TempDir into;
        const auto result = unpack_bundle_archive(archive, into.path(), UnpackOptions{c.limits});
        // The administrator path's listing walks the archive under the same caps.
        const auto listed = list_bundle_archive(archive, UnpackOptions{c.limits});
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << result.error().description;
            EXPECT_TRUE(listed.has_value()) << listed.error().description;
        } else {
            ASSERT_FALSE(result.has_value()) << *c.error;
            EXPECT_EQ(result.error().description, *c.error);
            ASSERT_FALSE(listed.has_value()) << *c.error;
            EXPECT_EQ(listed.error().description, *c.error);
        }
    }
}

// A tree that is not a bundle of this app would leave nothing that starts
// (and so nothing that could update again): refused before anything is
// replaced.
TEST_F(Installer, ATreeWithoutTheLauncherTheAppOrOurMarkerIsRefused)
{
    const std::string other_marker = R"({"identifier":"com.example.other","executable":"korvane-desktop-app"})";
    // The rows take away one requirement at a time. Where the launcher is a link, its target is an
    // executable file that exists, so the check must look at the link itself. Where the app has
    // mode 0644, the file is present but could not be started.
    const struct {
        std::string name;
        std::vector<PlannedEntry> entries;
        std::string reason;
    } cases[] = {
        {"empty", {}, "it lacks the executable file korvane-desktop"},
        {"no marker",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-desktop-app", "a", 0755)},
         "it lacks its marker file korvane-bundle.json"},
        {"another app's marker",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-desktop-app", "a", 0755),
          file("top/korvane-bundle.json", other_marker)},
         "its korvane-bundle.json does not name the app com.brellic.korvane"},
        {"marker not JSON",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-desktop-app", "a", 0755),
          file("top/korvane-bundle.json", "{")},
         "its korvane-bundle.json does not name the app com.brellic.korvane"},
        {"marker without the app",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-desktop-app", "a", 0755),
          file("top/korvane-bundle.json", R"({"identifier":"com.brellic.korvane"})")},
         "its korvane-bundle.json does not name the application's file"},
        {"no app",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-bundle.json", marker)},
         "it lacks the executable file korvane-desktop-app"},
        {"app not executable",
         {file("top/korvane-desktop", "l", 0755), file("top/korvane-desktop-app", "a", 0644),
          file("top/korvane-bundle.json", marker)},
         "it lacks the executable file korvane-desktop-app"},
        {"launcher a link",
         {file("top/korvane-desktop-app", "a", 0755), symlink("top/korvane-desktop", "korvane-desktop-app"),
          file("top/korvane-bundle.json", marker)},
         "it lacks the executable file korvane-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlannedEntry> entries{directory("top/")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        use_archive(make_tar_gz(entries));
        files.calls.clear();
        const auto result = install();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, "the update is not a Korvane bundle: " + c.reason);
        EXPECT_EQ(snapshot(bundle), old_snapshot());
        // The tree is judged after the unpack, as its files are needed for that, but before an
        // exchange, a rename or a prompt.
        EXPECT_EQ(files.calls, std::vector<std::string>{"unpack"});
        expect_no_work_directories();
    }
}

// `tar -C dir .` roots every entry at "./": that is the top directory.
TEST_F(Installer, AnArchiveRootedAtDotSlashInstalls)
{
    // The first entry makes "." the top directory. The hard link further down names its target
    // with the same "./", which has to be stripped there as well for the file to be found.
    std::vector<PlannedEntry> entries{directory("./"), directory("./share/")};
    for (const auto& [name, content] : new_files)
        entries.push_back(file("./" + name, content, name.starts_with("korvane-desktop") ? 0755 : 0644));
    entries.push_back(hardlink("./share/copy", "./share/page.html"));
    use_archive(make_tar_gz(entries));
    ASSERT_TRUE(install().has_value()) << install().error().description;
    auto wanted = expected(new_files);
    wanted["share/copy"] = "f 644 new page";
    EXPECT_EQ(snapshot(bundle), wanted);

    // Rooted at "./", an entry outside it is named.
    fs::remove_all(bundle);
    make_tree(bundle, old_files);
    // Added to the same list, so the archive differs from the accepted one in this entry alone.
    // With "." as the top directory, "other" counts as a second one.
    entries.push_back(file("other/x", "x"));
    use_archive(make_tar_gz(entries));
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "archive entries lie under more than one top-level directory (. and other)");
}

}  // namespace
}  // namespace korvane::update
