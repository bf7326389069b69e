#pragma once

// Start-up trace for bench/run-startup: when KORVANE_STARTUP_TRACE names a
// file (a path) or an open descriptor (its number), each point of start-up
// appends one line "TRACE <point> <CLOCK_MONOTONIC ms>" to it. Unset, a
// point costs one flag test after the first; nothing is written anywhere.
//
// Header-only, C library only: the launcher, which links nothing heavy, marks
// points too, and so does the window layer.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace korvane::startup_trace {

inline constexpr const char* variable = "KORVANE_STARTUP_TRACE";

namespace detail {

// OS layer: the descriptor named by the variable, opened once; -1 when off.
inline int sink()
{
    static const int fd = [] {
        const char* target = std::getenv(variable);
        if (target == nullptr || *target == '\0') return -1;
        if (std::strspn(target, "0123456789") == std::strlen(target)) return std::atoi(target);
        return ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

// OS layer: milliseconds on the clock the benchmark reads too.
inline double monotonic_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace detail

// Records that start-up reached `point` (one word, no spaces).
inline void mark(const char* point)
{
    const int fd = detail::sink();
    if (fd < 0) return;
    char line[96];
    const int size = std::snprintf(line, sizeof line, "TRACE %s %.3f\n", point, detail::monotonic_ms());
    if (size <= 0) return;
    const std::size_t length =
        static_cast<std::size_t>(size) < sizeof line ? static_cast<std::size_t>(size) : sizeof line - 1;
    // A line that cannot be written leaves a gap in the timeline, nothing more.
    if (::write(fd, line, length) < 0) return;
}

}  // namespace korvane::startup_trace
