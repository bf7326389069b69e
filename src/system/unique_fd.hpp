#pragma once

// An owned file descriptor, closed when its owner goes. The same type serves
// on macOS (close(2) is POSIX).

#include "error.hpp"

#include <utility>

namespace korvane::system {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Closes the held descriptor (if any) and takes `fd`.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The two ends of a pipe, both close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
// macOS: pipe(2), then fcntl(F_SETFD, FD_CLOEXEC) on each end.
Result<Pipe> make_pipe();

// The system's one-line description of an errno value.
std::string describe_error(int error_number);

}  // namespace korvane::system
