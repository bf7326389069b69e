/*
 * Exercises thin wrappers over Linux calls against the real kernel, then confirms their effects by
 * other means such as fcntl, stat, waitpid and /proc. File fixtures live in a fresh TempDir that
 * is removed at scope exit, so the tests leave no names behind and do not share paths. Results
 * carry either a value or an error, and are asserted before they are dereferenced. Some tests
 * change the environment or the umask of the whole process and put it back themselves. The spawn
 * tests also expect the process to have no children left over, so any test that forks must reap
 * its child.
 */
#include "system/executable.hpp"
#include "system/file_lock.hpp"
#include "system/files.hpp"
#include "system/local_socket.hpp"
#include "system/mapping.hpp"
#include "system/memory_file.hpp"
#include "system/path_watch.hpp"
#include "system/spawn.hpp"
#include "system/temp_dir.hpp"
#include "system/unique_fd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::system {
namespace {

namespace fs = std::filesystem;

// F_GETFD reads the flags without changing anything and fails for a closed number. A number can be
// reused by the next open, so callers must ask before opening anything else.
bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Reads to end of file without asking for the size, which also suits /proc files that report a
// size of 0. A file that cannot be opened gives an empty string, so callers cannot tell it from an
// empty file.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UniqueFd, ClosesOnScopeExitAndMovesOwnership)
{
    // Declared outside the block so that the number can still be checked after its last owner is
    // destroyed.
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
        // Ownership travels from fd to moved to assigned. The emptied owners must not close the
        // number when they are destroyed, and the last one must.
        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(is_open(raw));

        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.valid());
        EXPECT_EQ(assigned.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, AssignmentClosesTheHeldDescriptorAndReleaseKeepsItOpen)
{
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = first.get();
    const int kept = second.get();
    // The descriptor held before the assignment has to be closed here, since nothing else
    // remembers its number.
    first = std::move(second);
    EXPECT_FALSE(is_open(old));
    EXPECT_EQ(first.get(), kept);

    // After release() the object no longer closes the number, so the test has to do it.
    const int released = first.release();
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(is_open(released));
    ::close(released);
}

TEST(Pipe, BothEndsCloseOnExecAndCarryBytes)
{
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe) << pipe.error().description;
    EXPECT_EQ(::fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(pipe->write.get(), "ok", 2), 2);
    // Closing the only write end is what lets the last read return 0 for end of file. An open
    // writer would mean that more bytes could still come.
    pipe->write.reset();
    char buffer[4] = {};
    EXPECT_EQ(::read(pipe->read.get(), buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "ok");
    EXPECT_EQ(::read(pipe->read.get(), buffer, sizeof buffer), 0);
}

TEST(TempDir, IsOwnerOnlyAndRemovedWithNestedContent)
{
    fs::path kept;
    {
        auto dir = TempDir::create("korvane-system-test-");
        ASSERT_TRUE(dir) << dir.error().description;
        kept = dir->path();
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mode must be exactly 0700: the nine permission bits are compared as a whole.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        fs::create_directories(*dir / "a" / "b" / "c");
        std::ofstream(*dir / "a" / "b" / "c" / "file") << "x";
        std::ofstream(*dir / "top") << "y";
        // A link out of the directory is removed, never followed.
        auto outside = TempDir::create("korvane-system-outside-");
        ASSERT_TRUE(outside);
        std::ofstream(*outside / "precious") << "z";
        fs::create_directory_symlink(outside->path(), *dir / "a" / "link");

        // The move leaves the source with an empty path, so two objects never claim the same tree.
        TempDir moved = std::move(*dir);
        EXPECT_TRUE(dir->path().empty());
        EXPECT_TRUE(fs::exists(kept));
        // An explicit remove() comes before the destructor, which then runs on a tree that is
        // already gone and must cope with that.
        moved.remove();
        EXPECT_FALSE(fs::exists(kept));
        // Still readable, so the removal took away the link under "a" and not what it pointed to.
        EXPECT_EQ(read_text(*outside / "precious"), "z");
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ScopeExitRemovesAnAdoptedTreeUnlessReleased)
{
    auto parent = TempDir::create("korvane-system-parent-");
    ASSERT_TRUE(parent);
    const fs::path adopted = *parent / "adopted";
    const fs::path released = *parent / "released";
    fs::create_directories(adopted / "x");
    fs::create_directories(released / "y");
    {
        // Both trees existed before they were adopted. Only the object that still holds its path
        // at the end of the block deletes it.
        TempDir gone = TempDir::adopt(adopted);
        TempDir stays = TempDir::adopt(released);
        EXPECT_EQ(stays.release(), released);
    }
    EXPECT_FALSE(fs::exists(adopted));
    EXPECT_TRUE(fs::exists(released / "y"));
}

// An update archive may carry directories without the owner's write
// permission; a user (root ignores the bits, so the test drops to nobody)
// must still be able to remove an old bundle made of them.
TEST(TempDir, RemovesDirectoriesItsOwnerMayNotWrite)
{
    auto parent = TempDir::create("korvane-system-readonly-");
    ASSERT_TRUE(parent);
    const bool root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (root) {
        // Without this the child could create nothing in the parent directory, which is owner-only
        // and belongs to root.
        ASSERT_EQ(::chown(parent->path().c_str(), nobody, nobody), 0);
    }
    const fs::path tree = *parent / "old-bundle";

    // The user change cannot be taken back, so it happens in a child. The child leaves through
    // _exit on each path, which skips the destructors: the inherited TempDir would otherwise
    // delete the directory under the parent process.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group goes first, because once the user is no longer root the group can no longer be
        // changed. When the test is not run by root, neither call is made.
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
        // Runs twice, the second time over whatever the plain walk left, so errors are ignored
        // instead of thrown. Removing an entry needs write permission on its directory, which 0555
        // denies; mode 0 also prevents listing it.
        auto build = [&] {
            std::error_code ignored;
            fs::create_directories(tree / "ro" / "inner", ignored);
            fs::create_directories(tree / "closed", ignored);
            std::ofstream(tree / "ro" / "inner" / "file") << "x";
            std::ofstream(tree / "closed" / "file") << "y";
            ::chmod((tree / "ro" / "inner").c_str(), 0555);
            ::chmod((tree / "ro").c_str(), 0555);
            ::chmod((tree / "closed").c_str(), 0);
        };
        build();
        // The fixture bites: the plain walk cannot remove it.
        std::error_code code;
        fs::remove_all(tree, code);
        // If the ordinary walk succeeded, the tree would prove nothing about remove_tree(), so
        // this gets an exit code of its own.
        if (!code) ::_exit(11);
        build();
        remove_tree(tree);
        ::_exit(fs::exists(tree) ? 12 : 0);
    }
    int status = 0;
    // Besides giving the result, this reaps the child, which the later checks for having no
    // children depend on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: the tree was removable anyway, 12: left";
}

TEST(TempDir, CreateInAMissingParentFails)
{
    // The parent has to exist already: create() reports the error and does not make the missing
    // directories.
    auto dir = TempDir::create("x-", "/nonexistent/korvane");
    ASSERT_FALSE(dir);
    EXPECT_FALSE(dir.error().description.empty());
}

// A spawned shell script reports what it saw to files in a directory.
class Spawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dir = TempDir::create("korvane-spawn-");
        ASSERT_TRUE(dir);
        // Replaces the placeholder below. The directory goes away with the fixture after each
        // test, along with the scripts and reports in it.
        m_dir = std::move(*dir);
    }

    fs::path write_script(const std::string& body)
    {
        const fs::path path = m_dir / "program";
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before it is made executable and run. The name is fixed, so a second call in
        // one test overwrites the first script.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Waits for the script's final marker file.
    bool wait_for(const fs::path& marker)
    {
        // Up to 500 checks 10 ms apart, about five seconds. Polling is needed because a detached
        // program is not our child and cannot be waited for.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Holds no directory yet; SetUp() moves the real one in, where a failure to create it can be
    // asserted.
    TempDir m_dir = TempDir::adopt({});
};

TEST_F(Spawn, PassesArgumentsWithoutAShellAndWithholdsVariables)
{
    const fs::path out = m_dir / "out";
    // The .done file is touched last, so once it exists the .args and .env files are complete. $#
    // does not count argument 0, so the three strings passed below are reported as 2.
    const fs::path script = write_script("out=\"$1\"\n"
                                         "printf '%s\\n' \"$#\" \"$2\" > \"$out.args\"\n"
                                         "printf '%s' \"$KORVANE_SPAWN_KEPT-$KORVANE_SPAWN_WITHHELD\" > \"$out.env\"\n"
                                         "touch \"$out.done\"\n");
    ::setenv("KORVANE_SPAWN_KEPT", "kept", 1);
    ::setenv("KORVANE_SPAWN_WITHHELD", "withheld", 1);
    const std::string withheld[] = {"KORVANE_SPAWN_WITHHELD"};
    // Text a shell would act on stays one literal argument.
    const std::string arguments[] = {"program", out.string(), "a b; $(touch pwned) `x` *"};
    // Taken after both variables are set, so the result must contain the first and lack the
    // second.
    const auto environment = environment_without(withheld);
    const auto started = spawn(script.string(), arguments, {.environment = environment});
    ::unsetenv("KORVANE_SPAWN_KEPT");
    ::unsetenv("KORVANE_SPAWN_WITHHELD");
    ASSERT_TRUE(started) << started.error().description;
    ASSERT_TRUE(wait_for(out.string() + ".done"));
    EXPECT_EQ(read_text(out.string() + ".args"), "2\na b; $(touch pwned) `x` *\n");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
    // The script joins both values with a hyphen, and the withheld one expands to nothing after
    // it.
    EXPECT_EQ(read_text(out.string() + ".env"), "kept-");
}

// The process whose argument 0 is `marker`, looked up in /proc.
std::optional<pid_t> find_process(const std::string& marker)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_text(entry.path() / "cmdline");
        // The arguments in cmdline are separated by NUL bytes, so the text before the first one is
        // argument 0. A process that ends during the scan, or a kernel thread, reads as empty and
        // does not match.
        if (cmdline.substr(0, cmdline.find('\0')) == marker) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

TEST_F(Spawn, ProgramHasOnlyItsStreamsOnDevNullAndIsNotOurChild)
{
    // Descriptors of ours, one without close-on-exec, must not reach it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number from 0 to 2 would be mistaken for one of the program's own streams and the leak
    // would go unnoticed.
    ASSERT_GE(leaked, 3);
    // Our process id keeps a test run at the same time from finding this program as its own.
    const std::string marker = "korvane-spawn-marker-" + std::to_string(::getpid());
    // Argument 0 is free text, unrelated to the path that is run, which makes it a usable marker.
    // The 30 seconds of sleep leave time to inspect the process.
    const std::string arguments[] = {marker, "30"};
    // An empty list means no variables at all, unlike nullopt, with which the program gets ours.
    const std::vector<std::string> no_environment;
    const auto started = spawn("/bin/sleep", arguments, {.environment = no_environment});
    ::close(leaked);
    ASSERT_TRUE(started) << started.error().description;

    std::optional<pid_t> pid;
    for (int i = 0; i < 500 && !pid; ++i) {
        pid = find_process(marker);
        if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(pid);
    std::vector<std::string> descriptors;
    // Each entry is a link from a descriptor number to what it is open on. Directory order is
    // unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
        descriptors.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path()).string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));

    // Not our child: its parent was the intermediate, which exited at once
    // and was reaped, so nothing is left for us to wait for.
    const std::string stat = read_text("/proc/" + std::to_string(*pid) + "/stat");
    // The name in parentheses may itself contain spaces or parentheses, so parsing starts after
    // the last one. From "123 (sleep) S 1 ..." the stream receives "S 1 ...", giving the state and
    // then the parent.
    const auto after_name = stat.rfind(')');
    std::istringstream fields(stat.substr(after_name + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, static_cast<long>(::getpid()));
    // ECHILD means no child at all, not even an exited one. A running child would make this return
    // 0.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::kill(*pid, SIGTERM);
}

TEST_F(Spawn, ReportsWhyAProgramCannotStart)
{
    const std::string arguments[] = {"x"};
    // The first path does not exist; the second goes through a regular file as if it were a
    // directory. The two give different errors, so the text must come from the failed start
    // itself.
    const struct {
        std::string path;
        std::string error;
    } rows[] = {
        {(m_dir / "missing").string(), std::strerror(ENOENT)},
        {write_script("exit 0\n").string() + "/not-a-dir", std::strerror(ENOTDIR)},
    };
    for (const auto& row : rows) {
        // Each way of starting reports it, none as an exit status of 127.
        for (const SpawnMode mode : {SpawnMode::detached, SpawnMode::child, SpawnMode::waited}) {
            const auto started = spawn(row.path, arguments, {.mode = mode, .environment = std::nullopt});
            ASSERT_FALSE(started) << row.path << " mode " << static_cast<int>(mode);
            EXPECT_EQ(started.error().description, row.error);
        }
    }
    // Nothing is left to wait for: the failed children were reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const fs::path plain = m_dir / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    // Not executable for anyone, so starting it is refused although the file exists and can be
    // read.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() != 0) {
        const auto started = spawn(plain.string(), arguments);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().description, std::strerror(EACCES));
    }
}

// What a program finds under each set of options: its parent, its session,
// where its standard output goes, which of our descriptors it has, its
// environment, and (when waited) how it ended.
TEST_F(Spawn, OptionsDecideWaitingSessionStreamsAndEnvironment)
{
    const fs::path report = m_dir / "report";
    // Reports "pid parent session", standard output, its descriptors and a
    // variable, then ends as its second argument says.
    const fs::path script = write_script("out=\"$1\"; how=\"$2\"\n"
                                         "stdout=$(readlink /proc/$$/fd/1)\n"
                                         "{ cut -d' ' -f1,4,6 /proc/$$/stat; echo \"$stdout\"\n"
                                         "  echo \"$KORVANE_SPAWN_OWN\"; ls -l /proc/$$/fd; } > \"$out.tmp\"\n"
                                         "mv \"$out.tmp\" \"$out\"\n"
                                         "case \"$how\" in signal) kill -TERM $$ ;; *) exit \"$how\" ;; esac\n");
    // This list replaces the whole environment, so it has to bring a PATH for the script's
    // readlink, cut, ls and mv.
    const std::vector<std::string> given{"KORVANE_SPAWN_OWN=given", "PATH=/usr/bin:/bin"};
    // Depends on how the tests are run (a terminal, pipe or file), so the expected target is
    // looked up and not fixed.
    const std::string our_stdout = fs::read_symlink("/proc/self/fd/1").string();
    // A signal is reported the way shells do it, as 128 plus its number: SIGTERM is 15, so the
    // last row expects 143. Rows without an environment of their own expect the value "own" that
    // is set below.
    const struct {
        const char* what;
        SpawnOptions options;
        std::string how;
        int exit_status;  // waited only
        std::string variable;
    } rows[] = {
        {"detached", {}, "0", 0, "own"},
        {"detached, new session, our streams",
         {.new_session = true, .streams = StandardStreams::inherited, .environment = given},
         "0",
         0,
         "given"},
        {"child, new session, our streams",
         {.mode = SpawnMode::child,
          .new_session = true,
          .streams = StandardStreams::inherited,
          .environment = std::nullopt},
         "0",
         0,
         "own"},
        {"waited, exit status",
         {.mode = SpawnMode::waited, .streams = StandardStreams::inherited, .environment = std::nullopt},
         "3",
         3,
         "own"},
        {"waited, new session, ended by a signal",
         {.mode = SpawnMode::waited, .new_session = true, .environment = given},
         "signal",
         128 + SIGTERM,
         "given"},
    };
    ::setenv("KORVANE_SPAWN_OWN", "own", 1);
    // Gives the leaked descriptor a recognizable target, which would appear in the script's
    // listing of its descriptors.
    std::ofstream(m_dir / "leak-marker").close();
    const int leaked = ::open((m_dir / "leak-marker").c_str(), O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The previous row's report would otherwise satisfy wait_for() before the new script has
        // written its own.
        fs::remove(report);
        const std::string arguments[] = {"program", report.string(), row.how};
        const auto started = spawn(script.string(), arguments, row.options);
        ASSERT_TRUE(started) << started.error().description;
        switch (row.options.mode) {
        case SpawnMode::detached:
            // No process id is handed out, as there is nothing the caller could wait for.
            EXPECT_EQ(started->pid, 0);
            ASSERT_TRUE(wait_for(report));
            break;
        case SpawnMode::child: {
            ASSERT_GT(started->pid, 0);
            int status = 0;
            // The caller has to reap in this mode. The script exits after renaming its report, so
            // the report is complete once this returns.
            ASSERT_EQ(::waitpid(started->pid, &status, 0), started->pid) << "ours to wait for";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        case SpawnMode::waited:
            EXPECT_GT(started->pid, 0);
            EXPECT_EQ(started->exit_status, row.exit_status);
            // spawn() has already collected the status, so the id is no longer a child of ours.
            EXPECT_EQ(::waitpid(started->pid, nullptr, WNOHANG), -1) << "already reaped";
            break;
        }
        std::istringstream lines(read_text(report));
        long pid = 0, parent = 0, session = 0;
        lines >> pid >> parent >> session;
        std::string stdout_target, variable;
        // Drops the newline that >> leaves after the session number. Without it the first getline
        // would return an empty line and the variable would be compared with the wrong text.
        lines.ignore();
        std::getline(lines, stdout_target);
        std::getline(lines, variable);
        if (row.options.mode == SpawnMode::detached) {
            EXPECT_NE(parent, ::getpid());
        } else {
            EXPECT_EQ(pid, started->pid);
            EXPECT_EQ(parent, ::getpid());
        }
        // A process that starts a session leads it, so the session id equals its own process id.
        // Otherwise it stays in ours.
        EXPECT_EQ(session, row.options.new_session ? pid : static_cast<long>(::getsid(0)));
        EXPECT_EQ(stdout_target,
                  row.options.streams == StandardStreams::inherited ? our_stdout : std::string("/dev/null"));
        EXPECT_EQ(variable, row.variable);
        EXPECT_EQ(read_text(report).find("leak-marker"), std::string::npos) << read_text(report);
    }
    ::close(leaked);
    ::unsetenv("KORVANE_SPAWN_OWN");
}

TEST_F(Spawn, FindsProgramsOnPathAsExecvpDoes)
{
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "tool") << "#!/bin/sh\n";
    fs::permissions(bin / "tool", fs::perms::owner_all);
    std::ofstream(bin / "data") << "x";
    // Copied into a string before PATH is changed, since the pointer from getenv may not survive
    // setenv.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    // All lookups run before PATH is restored and all assertions after it, so a failed assertion
    // cannot leave the changed PATH to later tests. The first directory on it does not exist and
    // must simply be passed over.
    const auto tool = find_program("tool");
    const auto missing = find_program("no-such-tool");
    const auto with_slash = find_program("./relative/tool");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, (bin / "tool").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, std::strerror(ENOENT));
    // A name with a slash is not searched for. It comes back unchanged even though no such file
    // exists.
    EXPECT_EQ(with_slash.value_or(""), "./relative/tool");
}

TEST(ExecutablePath, NamesThisTestProgram)
{
    const auto path = executable_path();
    ASSERT_TRUE(path) << path.error().description;
    EXPECT_TRUE(fs::path(*path).is_absolute());
    // Ties the test to the file name of its binary, so renaming the build target means changing
    // this line.
    EXPECT_EQ(fs::path(*path).filename(), "system_test");
    // The path this program was started by, as the kernel (or an emulator
    // that loads it) hands it over, not the /proc/self/exe link that
    // executable_path() reads.
    EXPECT_TRUE(fs::equivalent(*path, reinterpret_cast<const char*>(::getauxval(AT_EXECFN))));
}

TEST(GrowableMapping, KeepsItsBytesWhileGrowingPastHugePages)
{
    GrowableMapping memory;
    EXPECT_EQ(memory.data(), nullptr);
    // The size is rounded up to whole pages, so with 4096-byte pages a request for 100 gives at
    // least 4096.
    ASSERT_TRUE(memory.grow_to(100));
    EXPECT_GE(memory.size(), 100u);
    EXPECT_EQ(memory.size() % static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 0u);
    // Fills everything that was granted and not just the 100 bytes asked for, with a pattern that
    // later shows whether growing kept it.
    for (std::size_t i = 0; i < memory.size(); ++i) memory.data()[i] = static_cast<std::uint8_t>(i * 7);
    const std::size_t first = memory.size();

    // One byte more than three huge pages, which has to give four.
    ASSERT_TRUE(memory.grow_to(3 * GrowableMapping::huge_page + 1));
    EXPECT_EQ(memory.size(), 4 * GrowableMapping::huge_page);
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(memory.data()[i], static_cast<std::uint8_t>(i * 7));
    // Touching the very last byte shows that the reported size is really mapped; an unmapped one
    // would crash the test.
    memory.data()[memory.size() - 1] = 1;

    EXPECT_TRUE(memory.grow_to(10));  // never shrinks
    EXPECT_EQ(memory.size(), 4 * GrowableMapping::huge_page);

    GrowableMapping moved = std::move(memory);
    EXPECT_EQ(memory.data(), nullptr);
    EXPECT_EQ(moved.data()[5], static_cast<std::uint8_t>(35));
    // Rounding this up to a page would wrap around: with 4096-byte pages, adding 4095 gives 4089,
    // which rounds down to 0. The request must fail and leave the existing mapping usable, so byte
    // 5 still reads 5 * 7 = 35.
    EXPECT_FALSE(moved.grow_to(SIZE_MAX - 5));
    EXPECT_EQ(moved.data()[5], static_cast<std::uint8_t>(35));
}

TEST(SealedMemoryFile, HoldsItsBytesAndCannotBeChanged)
{
    // The length is explicit because of the embedded NULs: two words of three letters and two NULs
    // make 8 bytes.
    const std::string bytes("one\0two\0", 8);
    auto file = sealed_memory_file("korvane-test", bytes);
    ASSERT_TRUE(file) << file.error().description;
    EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // A failed read turns into "?", which cannot equal the expected bytes, so it shows as a
    // mismatch.
    EXPECT_EQ(read_sealed_memory_file(file->get()).value_or("?"), bytes);
    EXPECT_EQ(::write(file->get(), "x", 1), -1);
    EXPECT_EQ(::ftruncate(file->get(), 0), -1);
    // The second read returns everything again, so neither the first read nor the refused changes
    // affect what a reader gets.
    EXPECT_EQ(read_sealed_memory_file(file->get()).value_or("?"), bytes);
    // Clears the close-on-exec flag checked above, which a program needs in order to inherit the
    // file.
    ASSERT_TRUE(keep_across_exec(file->get()));
    EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SealedMemoryFile, AnythingElseIsRefused)
{
    UniqueFd plain(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(read_sealed_memory_file(plain.get()));
    // This one could be sealed but is not, so its contents may still change. Being a memory file
    // is not enough to be accepted.
    UniqueFd unsealed(::memfd_create("korvane-unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(unsealed);
    EXPECT_FALSE(read_sealed_memory_file(unsealed.get()));
    EXPECT_FALSE(read_sealed_memory_file(-1));
}

TEST(LocalSocket, PeerIsThisUserAndAcceptedConnectionsAreNonBlocking)
{
    auto dir = TempDir::create("korvane-socket-");
    ASSERT_TRUE(dir);
    const std::string path = (*dir / "s").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL. There is no length check, so the temporary path
    // has to stay within the small fixed size of sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // The listener is non-blocking, so an empty queue returns at once. errno must be read before
    // any other system call.
    EXPECT_FALSE(accept_connection(listener.get()));  // nothing pending
    EXPECT_EQ(errno, EAGAIN);

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Completes before anything is accepted, because the kernel queues the connection in the
    // backlog. That lets one thread play both sides.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    UniqueFd accepted = accept_connection(listener.get());
    ASSERT_TRUE(accepted);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it has to be
    // set for the new descriptor.
    EXPECT_NE(::fcntl(accepted.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(accepted.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(peer_user(accepted.get()), ::geteuid());
    EXPECT_EQ(peer_user(client.get()), ::geteuid());
    UniqueFd not_a_socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // A descriptor without a peer gives nullopt and not some user id that a caller might compare
    // with its own.
    EXPECT_EQ(peer_user(not_a_socket.get()), std::nullopt);
}

// The one check that a name still refers to a file held open or bound
// earlier: whatever happened to the name since, it holds only while the
// name is that very file.
TEST(StillNames, HoldsOnlyWhileThePathIsThatFile)
{
    auto dir = TempDir::create("korvane-names-");
    ASSERT_TRUE(dir);
    const fs::path path = *dir / "held";
    // Each row changes the name while the file is held open. Changes to the contents or times keep
    // the match, and so does moving the file away and back. In the last row the path still leads
    // to the file, but the name itself is now a link, which does not count.
    const struct {
        const char* what;
        void (*change)(const fs::path&);
        bool still;
    } rows[] = {
        {"untouched", [](const fs::path&) {}, true},
        {"written and touched",
         [](const fs::path& p) {
             std::ofstream(p, std::ios::app) << "more";
             ASSERT_TRUE(touch(p));
         },
         true},
        {"removed", [](const fs::path& p) { fs::remove(p); }, false},
        {"replaced by a rename",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".new") << "other";
             fs::rename(p.string() + ".new", p);
         },
         false},
        {"moved away and back",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".away");
             fs::rename(p.string() + ".away", p);
         },
         true},
        {"a link to it in its place",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".real");
             fs::create_symlink(p.filename().string() + ".real", p);
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what earlier rows left under each name they use. The empty suffix stands for the
        // path itself, and removing a missing file is no error.
        for (const char* leftover : {"", ".real", ".new", ".away"}) fs::remove(path.string() + leftover);
        std::ofstream(path) << "x";
        // Kept open until the end of the row, which prevents the file system from giving the
        // removed file's inode number to its replacement and making the two look the same.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const auto identity = identity_of(fd.get());
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity_at(path), identity);
        row.change(path);
        // The check accepts either the open descriptor or an identity recorded earlier, and both
        // must agree.
        EXPECT_EQ(still_names(path, fd.get()), row.still);
        EXPECT_EQ(still_names(path, *identity), row.still);
    }
    // A missing name matches nothing, not even a default identity.
    EXPECT_FALSE(still_names(*dir / "never", FileIdentity{}));
    EXPECT_FALSE(still_names(path, -1));
    EXPECT_EQ(identity_at(*dir / "never"), std::nullopt);
    EXPECT_EQ(owner_at(path), ::geteuid());
    EXPECT_EQ(owner_at(*dir / "never"), std::nullopt);
    EXPECT_FALSE(touch(*dir / "never"));
}

TEST(LockedFile, ADirectoryIsLockedOnceAndFreedWithItsHolder)
{
    auto dir = TempDir::create("korvane-lock-");
    ASSERT_TRUE(dir);
    const fs::path work = *dir / "work";
    fs::create_directory(work);
    {
        auto held = LockedFile::lock_directory(work);
        ASSERT_TRUE(held) << held.error().message();
        EXPECT_EQ(held->path(), work);
        EXPECT_EQ(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_TRUE(held->still_at_its_path());
        EXPECT_FALSE(held->sync_file_system());

        // Another holder, here a second open of the same directory, finds it
        // busy; so does another process (flock(1) of util-linux).
        const auto again = LockedFile::lock_directory(work);
        ASSERT_FALSE(again);
        EXPECT_TRUE(lock_is_busy(again.error())) << again.error().message();
        // With sh -c the argument after the command becomes $0, so the path needs no quoting of
        // its own. The directory is opened as descriptor 9, and flock -n exits with 1 when the
        // lock is taken.
        const std::string other[] = {"/bin/sh", "-c", "exec 9<\"$0\" && flock -n 9", work.string()};
        const auto tried = spawn(other[0], other, {.mode = SpawnMode::waited, .environment = std::nullopt});
        ASSERT_TRUE(tried) << tried.error().description;
        EXPECT_EQ(tried->exit_status, 1) << "another process took the lock";

        // The lock stays with the directory when it is renamed; only the name stops matching. It
        // is moved back so that it can be locked again by name below.
        fs::rename(work, *dir / "moved");
        EXPECT_FALSE(held->still_at_its_path());
        fs::rename(*dir / "moved", work);
    }
    EXPECT_TRUE(LockedFile::lock_directory(work)) << "free once its holder went";

    // Only paths are stored here; the file and the link are created afterwards. The last row shows
    // that a link is not followed, even to a directory that could be locked.
    const struct {
        const char* what;
        fs::path path;
        std::errc error;
    } refused[] = {
        {"missing", *dir / "missing", std::errc::no_such_file_or_directory},
        {"a plain file", *dir / "plain", std::errc::not_a_directory},
        {"a link to a directory", *dir / "link", std::errc::not_a_directory},
    };
    std::ofstream(*dir / "plain") << "x";
    fs::create_directory_symlink(work, *dir / "link");
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        const auto locked = LockedFile::lock_directory(row.path);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error(), std::make_error_code(row.error));
        // Callers can tell a lock held elsewhere from a path that can never be locked.
        EXPECT_FALSE(lock_is_busy(locked.error()));
    }
}

TEST(LockedFile, ALockFileIsAPlainFileOfOursWithOneName)
{
    auto dir = TempDir::create("korvane-lock-");
    ASSERT_TRUE(dir);
    const fs::path path = *dir / "app.lock";
    // With a mask of 0 nothing is taken away from the requested mode, so the 0600 below must come
    // from lock_file() itself.
    const mode_t previous_mask = ::umask(0);
    {
        auto made = LockedFile::lock_file(path);
        ASSERT_TRUE(made) << made.error().message();
        struct stat file {};
        ASSERT_EQ(::stat(path.c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u) << "created owner-only whatever the umask";
        const auto again = LockedFile::lock_file(path);
        ASSERT_FALSE(again);
        EXPECT_TRUE(lock_is_busy(again.error()));
        // Removing the name does not end the lock, but another process could now create and lock a
        // new file there, which is what still_at_its_path() reveals.
        fs::remove(path);
        EXPECT_FALSE(made->still_at_its_path());
    }
    ::umask(previous_mask);

    // An existing file open to others is narrowed to the owner.
    std::ofstream(path) << "";
    fs::permissions(path, static_cast<fs::perms>(0666));
    // The lock is a temporary and is gone after this statement, while the narrowed permissions
    // stay on the file.
    ASSERT_TRUE(LockedFile::lock_file(path));
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0600));

    // Each row puts something at the lock path that is not a plain file with a single name. The
    // first two lead to another file, whose mode must stay 0644: narrowing it to 0600 would change
    // a file that is not the lock.
    const struct {
        const char* what;
        void (*plant)(const fs::path& path, const fs::path& elsewhere);
        std::errc error;
    } refused[] = {
        {"a second name (hard link)", [](const fs::path& p, const fs::path& e) { fs::create_hard_link(e, p); },
         std::errc::permission_denied},
        {"a symbolic link", [](const fs::path& p, const fs::path& e) { fs::create_symlink(e, p); },
         std::errc::too_many_symbolic_link_levels},
        {"a directory", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, std::errc::is_a_directory},
    };
    const fs::path elsewhere = *dir / "precious";
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        // Takes away the previous row's plant before "precious" is written, so that file is back
        // to a single name. remove_all deletes a link itself, not its target.
        fs::remove_all(path);
        std::ofstream(elsewhere) << "keep";
        fs::permissions(elsewhere, static_cast<fs::perms>(0644));
        row.plant(path, elsewhere);
        const auto locked = LockedFile::lock_file(path);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error(), std::make_error_code(row.error));
        EXPECT_EQ(fs::status(elsewhere).permissions(), static_cast<fs::perms>(0644)) << "left as it was";
    }
}

// The errno of a connection attempt to `path`, 0 when it connects.
int connect_error(const std::string& path)
{
    // A successful connection is closed again on return, so this only probes. The error is a plain
    // errno value, unlike the descriptions other calls here return.
    const auto connected = connect_local(path, std::chrono::seconds(1));
    return connected ? 0 : connected.error();
}

// The socket file is owner-only from the start whatever the umask, the
// listener takes connections, and nothing else is left beside it.
TEST(LocalSocket, ListensOwnerOnlyAndConnects)
{
    auto dir = TempDir::create("korvane-listen-");
    ASSERT_TRUE(dir);
    const std::string path = (*dir / "app.sock").string();
    EXPECT_EQ(connect_error(path), ENOENT);
    std::ofstream(path) << "stale";  // a file of ours in its place is replaced

    const mode_t previous_mask = ::umask(0);
    auto listener = listen_owner_only(path);
    // umask can only be read by setting it. This restores the old mask and shows whether
    // listen_owner_only() left the 0 in place.
    const mode_t during = ::umask(previous_mask);
    ASSERT_TRUE(listener) << listener.error().description;
    EXPECT_EQ(during, 0u) << "the process umask is left alone";
    struct stat file {};
    // lstat looks at the name itself, so a link to a socket would not pass.
    ASSERT_EQ(::lstat(path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_TRUE(still_names(path, listener->file));
    EXPECT_EQ(::fcntl(listener->fd.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(::fcntl(listener->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Lists the whole directory to catch any temporary name left over from creating the socket.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir->path())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"app.sock"});

    auto client = connect_local(path, std::chrono::seconds(1));
    ASSERT_TRUE(client) << std::strerror(client.error());
    EXPECT_EQ(::fcntl(client->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    UniqueFd accepted = accept_connection(listener->fd.get());
    ASSERT_TRUE(accepted);
    ASSERT_EQ(::write(client->get(), "hi", 2), 2);
    char buffer[2] = {};
    ASSERT_EQ(::read(accepted.get(), buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");

    // Bound again in place: the name is the new socket's.
    auto again = listen_owner_only(path);
    ASSERT_TRUE(again) << again.error().description;
    // The first listener is still open here, yet its recorded identity no longer matches the name.
    // An owner can thus notice that its socket was replaced.
    EXPECT_FALSE(still_names(path, listener->file));
    EXPECT_TRUE(still_names(path, again->file));

    std::ofstream(*dir / "plain") << "x";
    EXPECT_EQ(connect_error((*dir / "plain").string()), ECONNREFUSED);
    // 125 characters do not fit in the 108 bytes of a Linux socket address. The call must report
    // that and not connect to a shortened path.
    const std::string too_long = "/tmp/" + std::string(120, 'x');
    EXPECT_EQ(connect_error(too_long), ENAMETOOLONG);
    EXPECT_FALSE(listen_owner_only((*dir / "missing" / "app.sock").string()));
}

TEST(LocalSocket, StreamPairCarriesBytesOneWay)
{
    auto pair = local_stream_pair(1 << 20);
    ASSERT_TRUE(pair) << pair.error().description;
    EXPECT_EQ(::fcntl(pair->read.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(pair->write.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Written in one call before anything reads, so all 100000 bytes have to fit in the buffering
    // asked for above. With too little of it a blocking write would wait forever in this single
    // thread.
    const std::string bytes(100000, 'z');
    ASSERT_EQ(::write(pair->write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pair->write.reset();
    std::string got;
    char buffer[65536];
    // The buffer holds 65536 bytes, so at least two reads are needed. The loop ends at 0 once the
    // closed write end is drained, or at -1 on an error, which the comparison then exposes.
    for (ssize_t n; (n = ::read(pair->read.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    EXPECT_EQ(got, bytes);
}

TEST(TempDir, RandomSuffixesAreSixLettersOrDigitsAndDiffer)
{
    std::vector<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string suffix = random_suffix();
        ASSERT_EQ(suffix.size(), 6u);
        EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(),
                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
        seen.push_back(suffix);
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, equal suffixes are neighbours, and unique returns the end only if there are
    // none. Twenty draws form 190 pairs; even 36 possible characters would give about 2.2 billion
    // suffixes, so an even draw practically never repeats.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(PathWatch, ReportsChangesToItsNameOnly)
{
    auto dir = TempDir::create("korvane-watch-");
    ASSERT_TRUE(dir);
    // The directory must exist, but the watched name need not: nothing is called "watched" yet.
    auto watch = PathWatch::create(dir->path().string(), "watched");
    ASSERT_TRUE(watch) << watch.error().description;
    EXPECT_FALSE(watch->consume());
    std::ofstream(*dir / "other") << "x";
    fs::rename(*dir / "other", *dir / "other2");
    fs::remove(*dir / "other2");
    // Creating, renaming and removing other names in the same directory must not be reported.
    EXPECT_FALSE(watch->consume());

    // The rows build on each other: "removed" needs the file made by "created", and "moved away"
    // the one that was moved in. They cannot be reordered or run alone.
    const struct {
        const char* what;
        void (*change)(const fs::path&);
    } rows[] = {
        {"created", [](const fs::path& d) { std::ofstream(d / "watched") << "x"; }},
        {"removed", [](const fs::path& d) { fs::remove(d / "watched"); }},
        {"moved in",
         [](const fs::path& d) {
             std::ofstream(d / "staged") << "y";
             fs::rename(d / "staged", d / "watched");
         }},
        {"moved away", [](const fs::path& d) { fs::rename(d / "watched", d / "gone"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        (void)watch->consume();
        row.change(dir->path());
        EXPECT_TRUE(watch->consume());
        // One call takes everything pending, however many events a change caused: creating and
        // writing a file causes several, but they count as one report.
        EXPECT_FALSE(watch->consume());
    }
    EXPECT_FALSE(PathWatch::create((*dir / "missing").string(), "x"));
}

}  // namespace
}  // namespace korvane::system
