#include "system/executable.hpp"

#include "system/unique_fd.hpp"

#include <cerrno>

#include <unistd.h>

namespace korvane::system {

Result<std::string> executable_path()
{
    // readlink does not say how long the target is: grow until it fits.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
        if (size < 0) return fail(describe_error(errno));
        if (static_cast<std::size_t>(size) < path.size()) {
            path.resize(static_cast<std::size_t>(size));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace korvane::system
