#pragma once

// Notice when one name in a directory is created, removed or replaced.
// Linux: inotify on the directory, events filtered by name. macOS: a kqueue
// EVFILT_VNODE filter with NOTE_WRITE on the directory (which reports any
// change of its entries; the caller then looks at the name itself).

#include "error.hpp"
#include "system/unique_fd.hpp"

#include <string>

namespace korvane::system {

class PathWatch {
public:
    static Result<PathWatch> create(const std::string& directory, std::string name);

    // Becomes readable (poll) when events are pending.
    int fd() const { return m_fd.get(); }
    // Reads the pending events without blocking: true when one of them may
    // concern the name (a lost-events overflow counts).
    bool consume();

private:
    PathWatch(UniqueFd fd, std::string name) : m_fd(std::move(fd)), m_name(std::move(name)) {}
    UniqueFd m_fd;
    std::string m_name;
};

}  // namespace korvane::system
