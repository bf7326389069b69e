#include "shell/system_opener.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::shell {
namespace {

constexpr const char* linux_opener = "xdg-open";

std::string describe(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

bool is_executable_file(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search of execvp, done before forking so that the child only
// calls async-signal-safe functions. Errors as execvp reports them.
Result<std::string> find_program(const std::string& program)
{
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    bool denied = false;
    while (true) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (::access(candidate.c_str(), F_OK) == 0) denied = true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return fail(describe(denied ? EACCES : ENOENT));
}

// Only async-signal-safe calls from here on: the parent may have threads.
// The environment for the opener: ours, less the withheld variables. Built
// before forking, like the PATH search.
std::vector<char*> opener_environment(const std::vector<std::string>& withheld)
{
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool keep = true;
        for (const auto& variable : withheld)
            if (name == variable) keep = false;
        if (keep) environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    return environment;
}

[[noreturn]] void exec_opener(const char* path, char* const argv[], char* const envp[], int report_fd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);

    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::execve(path, argv, envp);
    const int error_number = errno;
    [[maybe_unused]] auto ignored = ::write(report_fd, &error_number, sizeof error_number);
    ::_exit(127);
}

}  // namespace

Result<void> SpawningOpener::open(const url::Url& target)
{
    auto path = find_program(m_program);
    if (!path) return std::unexpected(path.error());

    std::string href = target.href();
    std::string name = m_program;
    std::vector<char*> argv{name.data(), href.data(), nullptr};
    std::vector<char*> envp = opener_environment(m_withheld);

    // The exec-error pipe closes on a successful exec, so reading it to its
    // end tells success (no bytes) from failure (the errno).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(describe(errno));

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error_number = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(describe(error_number));
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t opener = ::fork();
        if (opener == 0) exec_opener(path->c_str(), argv.data(), envp.data(), report[1]);
        if (opener < 0) {
            const int error_number = errno;
            [[maybe_unused]] auto ignored = ::write(report[1], &error_number, sizeof error_number);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    int error_number = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error_number, sizeof error_number);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error_number)) return fail(describe(error_number));
    return {};
}

std::shared_ptr<SystemOpener> system_opener(std::vector<std::string> withheld)
{
    return std::make_shared<SpawningOpener>(linux_opener, std::move(withheld));
}

void open_in_browser(const url::Url& target, SystemOpener& opener)
{
    if (auto opened = opener.open(target); !opened) {
        const std::string line =
            fmt::format(fmt::runtime(open_failure_format), target.href(), opened.error().description);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace korvane::shell
