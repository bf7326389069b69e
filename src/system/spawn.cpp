/*
 * Starts programs with fork and execve and learns through a pipe whether the exec worked. spawn
 * builds the argument and environment arrays first, forks, and has the child run exec_program,
 * which resets signals, sets up the session and streams, marks descriptors close-on-exec and
 * executes. A failure sends its errno through the pipe, while success closes it silently. The
 * parent reads that answer before it waits for or hands back the child.
 */
#include "system/spawn.hpp"

#include "system/unique_fd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::system {
namespace {

bool is_executable_file(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The result points into the given strings and ends with the null that execve requires, so the
// strings must outlive it and stay unmodified.
std::vector<char*> pointers(std::span<std::string> texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

void close_from_three_on_exec(int open_max)
{
    // Marks the descriptors instead of closing them, so the report pipe still works if execve
    // fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: mark each one.
    for (int fd = 3; fd < open_max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// What the child does, prepared before forking.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int report_fd;
    int open_max;
    bool new_session;
    bool null_streams;
};

// _exit skips the exit handlers and stdio flushing copied from the parent, which would otherwise
// run a second time.
[[noreturn]] void report_and_exit(int report_fd, int error_number)
{
    [[maybe_unused]] auto ignored = ::write(report_fd, &error_number, sizeof error_number);
    ::_exit(127);
}

[[noreturn]] void exec_program(const ChildPlan& plan)
{
    // A blocked mask and ignored signals both survive execve, so the new program would inherit
    // them without this reset.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);

    if (plan.new_session && ::setsid() < 0) report_and_exit(plan.report_fd, errno);
    if (plan.null_streams) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            // If one of 0 to 2 was closed beforehand, open may have returned that very number, and
            // it must then stay open.
            if (null_fd > STDERR_FILENO) ::close(null_fd);
        }
    }
    // The report pipe is close-on-exec already; so is everything else now.
    close_from_three_on_exec(plan.open_max);
    ::execve(plan.path, plan.argv, plan.envp);
    report_and_exit(plan.report_fd, errno);
}

// Reads the exec-error pipe to its end (our write end closed): the child's
// errno when it could not execute the program, else 0.
int read_report(int report_fd)
{
    int error_number = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_fd, &error_number, sizeof error_number);
    } while (got < 0 && errno == EINTR);
    // A full int is the child's errno; an empty read means each write end closed without a report.
    return got == static_cast<ssize_t>(sizeof error_number) ? error_number : 0;
}

Result<int> wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(describe_error(errno));
    // An exit code of 3 gives 3; an end by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Result<std::string> find_program(const std::string& program)
{
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    bool denied = false;
    while (true) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty PATH entry means the current directory, so the bare name is tried:
        // "/bin::/usr/bin" has one in the middle.
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        // Remembers a file that exists but cannot be run, so a search that finds nothing better
        // reports EACCES, not ENOENT.
        if (::access(candidate.c_str(), F_OK) == 0) denied = true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return fail(describe_error(denied ? EACCES : ENOENT));
}

std::vector<std::string> environment_without(std::span<const std::string> names)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // Compares the whole name, so withholding "PATH" does not drop "PATH_X=1".
        const std::string_view name = text.substr(0, text.find('='));
        bool keep = true;
        for (const auto& withheld : names)
            if (name == withheld) keep = false;
        if (keep) environment.emplace_back(text);
    }
    return environment;
}

Result<Spawned> spawn(const std::string& path, std::span<const std::string> arguments, const SpawnOptions& options)
{
    // Everything the child needs is built before forking.
    std::vector<std::string> argument_texts(arguments.begin(), arguments.end());
    // argument_texts owns the characters, and the child has its own copy of both after fork, so
    // they stay valid until execve.
    const std::vector<char*> argv = pointers(argument_texts);
    std::vector<std::string> environment_texts;
    std::vector<char*> envp;
    if (options.environment) {
        environment_texts.assign(options.environment->begin(), options.environment->end());
        envp = pointers(environment_texts);
    }
    const long open_max_value = ::sysconf(_SC_OPEN_MAX);
    // Bounds the marking loop when the limit is unknown, unlimited or very large.
    const int open_max = open_max_value > 0 && open_max_value < 65536 ? static_cast<int>(open_max_value) : 65536;

    // The exec-error pipe closes on a successful exec, so reading it to its
    // end tells success (no bytes) from failure (the errno).
    KORVANE_TRY_ASSIGN(report, make_pipe());
    const ChildPlan plan{
        path.c_str(), argv.data(),         options.environment ? envp.data() : environ,    report->write.get(),
        open_max,     options.new_session, options.streams == StandardStreams::null_device};
    const bool detached = options.mode == SpawnMode::detached;

    const pid_t child = ::fork();
    if (child < 0) return fail(describe_error(errno));
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have
        // threads.
        if (!detached) exec_program(plan);
        ::close(report->read.get());
        // The second fork makes the program a grandchild. It is reparented when the intermediate
        // exits, and the parent only has to reap the intermediate.
        const pid_t program = ::fork();
        if (program == 0) exec_program(plan);
        if (program < 0) report_and_exit(plan.report_fd, errno);
        ::_exit(0);
    }

    // The parent's own write end must go first, or the read below would never reach the end of the
    // pipe.
    report->write.reset();
    const int error_number = read_report(report->read.get());
    if (detached || error_number != 0) {
        // The intermediate, or a child that could not execute the program.
        (void)wait_for(child);
        // The child has been reaped by now, so a failed start leaves no zombie behind.
        if (error_number != 0) return fail(describe_error(error_number));
        return Spawned{};
    }
    if (options.mode == SpawnMode::child) return Spawned{.pid = child};
    KORVANE_TRY_ASSIGN(status, wait_for(child));
    return Spawned{.pid = child, .exit_status = *status};
}

}  // namespace korvane::system
