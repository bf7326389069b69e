#include "system/executable.hpp"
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

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UniqueFd, ClosesOnScopeExitAndMovesOwnership)
{
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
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
    first = std::move(second);
    EXPECT_FALSE(is_open(old));
    EXPECT_EQ(first.get(), kept);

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
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        fs::create_directories(*dir / "a" / "b" / "c");
        std::ofstream(*dir / "a" / "b" / "c" / "file") << "x";
        std::ofstream(*dir / "top") << "y";
        // A link out of the directory is removed, never followed.
        auto outside = TempDir::create("korvane-system-outside-");
        ASSERT_TRUE(outside);
        std::ofstream(*outside / "precious") << "z";
        fs::create_directory_symlink(outside->path(), *dir / "a" / "link");

        TempDir moved = std::move(*dir);
        EXPECT_TRUE(dir->path().empty());
        EXPECT_TRUE(fs::exists(kept));
        moved.remove();
        EXPECT_FALSE(fs::exists(kept));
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
        ASSERT_EQ(::chown(parent->path().c_str(), nobody, nobody), 0);
    }
    const fs::path tree = *parent / "old-bundle";

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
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
        if (!code) ::_exit(11);
        build();
        remove_tree(tree);
        ::_exit(fs::exists(tree) ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: the tree was removable anyway, 12: left";
}

TEST(TempDir, CreateInAMissingParentFails)
{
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
        m_dir = std::move(*dir);
    }

    fs::path write_script(const std::string& body)
    {
        const fs::path path = m_dir / "program";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Waits for the script's final marker file.
    bool wait_for(const fs::path& marker)
    {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempDir m_dir = TempDir::adopt({});
};

TEST_F(Spawn, PassesArgumentsWithoutAShellAndWithholdsVariables)
{
    const fs::path out = m_dir / "out";
    const fs::path script = write_script("out=\"$1\"\n"
                                         "printf '%s\\n' \"$#\" \"$2\" > \"$out.args\"\n"
                                         "printf '%s' \"$KORVANE_SPAWN_KEPT-$KORVANE_SPAWN_WITHHELD\" > \"$out.env\"\n"
                                         "touch \"$out.done\"\n");
    ::setenv("KORVANE_SPAWN_KEPT", "kept", 1);
    ::setenv("KORVANE_SPAWN_WITHHELD", "withheld", 1);
    const std::string withheld[] = {"KORVANE_SPAWN_WITHHELD"};
    // Text a shell would act on stays one literal argument.
    const std::string arguments[] = {"program", out.string(), "a b; $(touch pwned) `x` *"};
    const auto started = spawn_detached(script.string(), arguments, environment_without(withheld));
    ::unsetenv("KORVANE_SPAWN_KEPT");
    ::unsetenv("KORVANE_SPAWN_WITHHELD");
    ASSERT_TRUE(started) << started.error().description;
    ASSERT_TRUE(wait_for(out.string() + ".done"));
    EXPECT_EQ(read_text(out.string() + ".args"), "2\na b; $(touch pwned) `x` *\n");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
    EXPECT_EQ(read_text(out.string() + ".env"), "kept-");
}

// The process whose argument 0 is `marker`, looked up in /proc.
std::optional<pid_t> find_process(const std::string& marker)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_text(entry.path() / "cmdline");
        if (cmdline.substr(0, cmdline.find('\0')) == marker) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

TEST_F(Spawn, ProgramHasOnlyItsStreamsOnDevNullAndIsNotOurChild)
{
    // Descriptors of ours, one without close-on-exec, must not reach it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string marker = "korvane-spawn-marker-" + std::to_string(::getpid());
    const std::string arguments[] = {marker, "30"};
    const auto started = spawn_detached("/bin/sleep", arguments, {});
    ::close(leaked);
    ASSERT_TRUE(started) << started.error().description;

    std::optional<pid_t> pid;
    for (int i = 0; i < 500 && !pid; ++i) {
        pid = find_process(marker);
        if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(pid);
    std::vector<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
        descriptors.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path()).string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));

    // Not our child: its parent was the intermediate, which exited at once
    // and was reaped, so nothing is left for us to wait for.
    const std::string stat = read_text("/proc/" + std::to_string(*pid) + "/stat");
    const auto after_name = stat.rfind(')');
    std::istringstream fields(stat.substr(after_name + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, static_cast<long>(::getpid()));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::kill(*pid, SIGTERM);
}

TEST_F(Spawn, ReportsWhyAProgramCannotStart)
{
    const std::string arguments[] = {"x"};
    const struct {
        std::string path;
        std::string error;
    } rows[] = {
        {(m_dir / "missing").string(), std::strerror(ENOENT)},
        {write_script("exit 0\n").string() + "/not-a-dir", std::strerror(ENOTDIR)},
    };
    for (const auto& row : rows) {
        const auto started = spawn_detached(row.path, arguments, {});
        ASSERT_FALSE(started) << row.path;
        EXPECT_EQ(started.error().description, row.error);
    }
    const fs::path plain = m_dir / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() != 0) {
        const auto started = spawn_detached(plain.string(), arguments, {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().description, std::strerror(EACCES));
    }
}

TEST_F(Spawn, FindsProgramsOnPathAsExecvpDoes)
{
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "tool") << "#!/bin/sh\n";
    fs::permissions(bin / "tool", fs::perms::owner_all);
    std::ofstream(bin / "data") << "x";
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    const auto tool = find_program("tool");
    const auto missing = find_program("no-such-tool");
    const auto with_slash = find_program("./relative/tool");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, (bin / "tool").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, std::strerror(ENOENT));
    EXPECT_EQ(with_slash.value_or(""), "./relative/tool");
}

TEST(ExecutablePath, NamesThisTestProgram)
{
    const auto path = executable_path();
    ASSERT_TRUE(path) << path.error().description;
    EXPECT_TRUE(fs::path(*path).is_absolute());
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
    ASSERT_TRUE(memory.grow_to(100));
    EXPECT_GE(memory.size(), 100u);
    EXPECT_EQ(memory.size() % static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 0u);
    for (std::size_t i = 0; i < memory.size(); ++i) memory.data()[i] = static_cast<std::uint8_t>(i * 7);
    const std::size_t first = memory.size();

    ASSERT_TRUE(memory.grow_to(3 * GrowableMapping::huge_page + 1));
    EXPECT_EQ(memory.size(), 4 * GrowableMapping::huge_page);
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(memory.data()[i], static_cast<std::uint8_t>(i * 7));
    memory.data()[memory.size() - 1] = 1;

    EXPECT_TRUE(memory.grow_to(10));  // never shrinks
    EXPECT_EQ(memory.size(), 4 * GrowableMapping::huge_page);

    GrowableMapping moved = std::move(memory);
    EXPECT_EQ(memory.data(), nullptr);
    EXPECT_EQ(moved.data()[5], static_cast<std::uint8_t>(35));
    EXPECT_FALSE(moved.grow_to(SIZE_MAX - 5));
    EXPECT_EQ(moved.data()[5], static_cast<std::uint8_t>(35));
}

TEST(SealedMemoryFile, HoldsItsBytesAndCannotBeChanged)
{
    const std::string bytes("one\0two\0", 8);
    auto file = sealed_memory_file("korvane-test", bytes);
    ASSERT_TRUE(file) << file.error().description;
    EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(read_sealed_memory_file(file->get()).value_or("?"), bytes);
    EXPECT_EQ(::write(file->get(), "x", 1), -1);
    EXPECT_EQ(::ftruncate(file->get(), 0), -1);
    EXPECT_EQ(read_sealed_memory_file(file->get()).value_or("?"), bytes);
    ASSERT_TRUE(keep_across_exec(file->get()));
    EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SealedMemoryFile, AnythingElseIsRefused)
{
    UniqueFd plain(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(read_sealed_memory_file(plain.get()));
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
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    EXPECT_FALSE(accept_connection(listener.get()));  // nothing pending
    EXPECT_EQ(errno, EAGAIN);

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    UniqueFd accepted = accept_connection(listener.get());
    ASSERT_TRUE(accepted);
    EXPECT_NE(::fcntl(accepted.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(accepted.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(peer_user(accepted.get()), ::geteuid());
    EXPECT_EQ(peer_user(client.get()), ::geteuid());
    UniqueFd not_a_socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(peer_user(not_a_socket.get()), std::nullopt);
}

TEST(PathWatch, ReportsChangesToItsNameOnly)
{
    auto dir = TempDir::create("korvane-watch-");
    ASSERT_TRUE(dir);
    auto watch = PathWatch::create(dir->path().string(), "watched");
    ASSERT_TRUE(watch) << watch.error().description;
    EXPECT_FALSE(watch->consume());
    std::ofstream(*dir / "other") << "x";
    fs::rename(*dir / "other", *dir / "other2");
    fs::remove(*dir / "other2");
    EXPECT_FALSE(watch->consume());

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
        EXPECT_FALSE(watch->consume());
    }
    EXPECT_FALSE(PathWatch::create((*dir / "missing").string(), "x"));
}

}  // namespace
}  // namespace korvane::system
