/*
 * Gives the update tests their files, keys, signatures and network peers. Programs are started
 * with posix_spawnp: minisign runs to its end for a signature, while the feed server stays alive
 * as long as its object. That server reports its port once through a pipe; afterwards the tests
 * steer and observe it through files in its temporary directory. Most setup failures are thrown as
 * runtime errors, so a test stops at the cause.
 */
#include "update_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvane::update::testing {

namespace {

// The result points into the strings of `argv`, which must outlive it and stay unchanged until the
// spawn call is done. The closing null pointer marks the end of the list for the spawn call.
std::vector<char*> c_argv(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

fs::path fixtures()
{
    return fs::path(KORVANE_FIXTURES_DIR) / "update";
}

}  // namespace

TempDir::TempDir()
    : m_dir([] {
          // The directory is made inside the initialiser, so a failure becomes an exception before
          // the object exists.
          auto dir = system::TempDir::create("korvane-update-test-");
          if (!dir) throw std::runtime_error("cannot make a temporary directory: " + dir.error().description);
          return std::move(*dir);
      }())
{}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::span<const std::uint8_t> content)
{
    write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// The length macro counts the closing NUL: 3 bytes need 5 characters, of which 4 remain. Empty
// input gives an empty string.
std::string encode_base64(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Waits for the program to end. -1 stands both for a program that could not be started and for one
// ended by a signal. `argv` needs at least the program's name, which is looked up in PATH.
int run(const std::vector<std::string>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input gets end of file at once instead of holding up the
    // test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto args = c_argv(argv);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestKey::pubkey_setting() const
{
    return encode_base64(read_file(public_key));
}

TestKey test_key()
{
    return {fixtures() / "test.pub", fixtures() / "test.key"};
}

TestKey other_key()
{
    return {fixtures() / "other.pub", fixtures() / "other.key"};
}

std::string sign(const fs::path& file, const TestKey& key, SignMode mode, std::optional<std::string> trusted_comment)
{
    const fs::path signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",          "-s", key.secret_key.string(),
                                  "-m",       file.string(), "-x", signature.string()};
    if (mode == SignMode::legacy) argv.push_back("-l");
    if (trusted_comment) {
        argv.push_back("-t");
        argv.push_back(*trusted_comment);
    }
    // This also catches the -1 that `run` gives when minisign is not installed.
    if (run(argv) != 0) throw std::runtime_error("minisign failed to sign " + file.string());
    return encode_base64(read_file(signature));
}

// Returns once the server has printed its port. Its standard error is not redirected, so its
// messages show up in the test's output.
FeedServer::FeedServer()
{
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child's standard output becomes the pipe's write end; both original descriptors are then
    // surplus in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/support/update_feed_server.py";
    const std::vector<std::string> argv{"python3", script, "--dir", m_dir.path().string()};
    auto args = c_argv(argv);
    const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end too, or the read loop below would wait forever if the
    // server died without a word.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the feed server");
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // A destructor does not run when its constructor throws, so the child has to be stopped and
    // reaped here.
    if (!line.starts_with("PORT ")) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("the feed server did not start: " + line);
    }
    // "PORT " is five characters long, so "PORT 4443" leaves "4443".
    m_port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

// The body runs before the members are destroyed, so the server has ended before its directory is
// removed.
FeedServer::~FeedServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

// The path is appended as it is and has to bring its leading slash.
std::string FeedServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void FeedServer::set_routes(std::string_view routes_json)
{
    // Replace atomically: the server reads the file on every request.
    const fs::path temp = m_dir / "routes.json.new";
    // The new file lies in the same directory because a rename can't cross file systems.
    write_file(temp, routes_json);
    fs::rename(temp, m_dir / "routes.json");
}

// A log that does not exist yet gives an empty list.
std::vector<std::string> FeedServer::request_log() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void FeedServer::clear_log()
{
    // With an error code the removal does not throw; a missing log is fine.
    std::error_code ec;
    fs::remove(m_dir / "requests.log", ec);
}

RefusingPort::RefusingPort()
{
    // Close-on-exec keeps spawned programs from inheriting the socket, which would hold the port
    // beyond this object's life.
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind a port");
    // The port was left 0 for bind, so the system picked a free one; getsockname tells which.
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(m_fd);
}

}  // namespace korvane::update::testing
