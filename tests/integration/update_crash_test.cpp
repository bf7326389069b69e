// Crash safety of the install: a real install in a child process, killed
// with SIGKILL right after each step. The bundle directory is always whole,
// the old version or the new one, and the next install removes what the
// killed one left behind.

#include "update/installer.hpp"
#include "update_install_support.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

// Spawns the helper program for every install, since a SIGKILL raised in this process would end
// the test run itself. A first run with step -1 finishes and gives the new tree that later runs
// are compared with. The loop then rebuilds the old bundle, has the helper killed after one step,
// checks the tree, and runs a complete install on top of what is left. The temporary directory is
// kept from run to run, because the leftovers in it are what that complete install must remove.
extern char** environ;

namespace korvane::update {
namespace {

using namespace testing;

// Returns the raw status from waitpid: 0 for a normal exit with status 0, otherwise to be read
// with WIFSIGNALED and WTERMSIG. A helper that could not be spawned gives -1.
int run_helper(const std::vector<std::string>& args)
{
    std::vector<std::string> all{KORVANE_CRASH_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `all`, which must not grow or change from here on.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(InstallCrash, TheBundleIsAlwaysWholeAndLeftoversGoNextTime)
{
    TempDir root;
    const fs::path bundle = root / "apps" / "korvane-desktop";
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    std::map<std::string, std::string> old_files, new_files;
    for (int i = 0; i < 200; ++i) {
        old_files["lib/part" + std::to_string(i)] = "old " + std::to_string(i);
        new_files["lib/part" + std::to_string(i)] = "new " + std::to_string(i) + std::string(i * 37, 'n');
    }
    old_files["korvane-desktop"] = "old launcher";
    new_files["korvane-desktop"] = "new launcher";
    new_files["share/added"] = "only in the new version";
    new_files["korvane-desktop-app"] = "new app";
    new_files["korvane-bundle.json"] = R"({"identifier":"com.brellic.korvane","executable":"korvane-desktop-app"})";
    const auto archive = bundle_archive("Korvane", new_files);
    const std::string signature = sign_archive(root.path(), archive, "0.1.4");
    const fs::path archive_file = root / "update.tar.gz";

    make_tree(bundle, old_files);
    const auto old_tree = snapshot(bundle);
    const auto args = [&](int step) {
        return std::vector<std::string>{
            bundle.string(), archive_file.string(), signature,           test_key().pubkey_setting(),
            "0.1.4",         tmp.string(),          std::to_string(step)};
    };
    ASSERT_EQ(run_helper(args(-1)), 0);
    const auto new_tree = snapshot(bundle);
    ASSERT_NE(old_tree, new_tree);

    // Counting upwards relies on the enumerators from `verified` to `cleaned_up` being consecutive
    // integers.
    for (int step = static_cast<int>(InstallStep::verified); step <= static_cast<int>(InstallStep::cleaned_up);
         ++step) {
        fs::remove_all(bundle);
        make_tree(bundle, old_files);
        const int status = run_helper(args(step));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
        const auto after = snapshot(bundle);
        // The switch happens at `replaced`: a kill before it must show the old tree, and a kill
        // after it the new one.
        if (step < static_cast<int>(InstallStep::replaced))
            EXPECT_EQ(after, old_tree) << "killed after step " << step;
        else
            EXPECT_EQ(after, new_tree) << "killed after step " << step;

        // The next install starts by removing what this one left.
        fs::remove_all(bundle);
        make_tree(bundle, old_files);
        ASSERT_EQ(run_helper(args(-1)), 0) << "after a kill at step " << step;
        EXPECT_EQ(snapshot(bundle), new_tree);
        EXPECT_TRUE(fs::is_empty(tmp)) << "after a kill at step " << step;
    }
}

}  // namespace
}  // namespace korvane::update
