// Runs the real single-instance guard in a directory given as the first
// argument and reports what happened on standard output, one line each:
//   limit <largest handoff the first copy reads, in bytes>
//   role first|second|unguarded
//   handoff <hex of working directory> <hex of argument>...
// A first (or unguarded) copy runs until its standard input closes, like an
// application would until it is quit. GUARD_PROBE_START_NS (CLOCK_REALTIME
// nanoseconds) makes several probes start their check at the same moment.

#include "links/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string hex(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x";  // never empty, so every field stays a word
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

void wait_for_start()
{
    const char* at = std::getenv("GUARD_PROBE_START_NS");
    if (at == nullptr) return;
    const long long start = std::atoll(at);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec * 1000000000LL + now.tv_nsec >= start) return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace korvane::links;
    if (argc < 2) {
        std::fputs("usage: guard_probe <directory> [arguments...]\n", stderr);
        return 2;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    wait_for_start();
    InstanceGuard guard =
        InstanceGuard::check({"com.brellic.korvane", argv[1]}, arguments, current_working_directory());
    static std::mutex output;
    std::printf("limit %zu\n", max_handoff_bytes());
    switch (guard.role()) {
    case InstanceRole::second:
        std::printf("role second\n");
        return 0;
    case InstanceRole::unguarded:
        std::printf("role unguarded\n");
        break;
    case InstanceRole::first:
        std::printf("role first%s\n", guard.is_listening() ? "" : " not-listening");
        guard.listen([](std::vector<std::string> handoff_arguments, std::string working_directory) {
            std::lock_guard hold(output);
            std::string line = "handoff " + hex(working_directory);
            for (const auto& argument : handoff_arguments) line += " " + hex(argument);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        break;
    }
    std::fflush(stdout);
    char sink[256];
    while (::read(STDIN_FILENO, sink, sizeof(sink)) > 0) {}
    return 0;
}
