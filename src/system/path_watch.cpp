/*
 * Watches a whole directory through one non-blocking inotify descriptor and filters by name only
 * when events are read. The owner polls the descriptor, then calls consume, which drains the queue
 * until read has nothing more to give.
 */
#include "system/path_watch.hpp"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace korvane::system {

Result<PathWatch> PathWatch::create(const std::string& directory, std::string name)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return fail(describe_error(errno));
    if (::inotify_add_watch(fd.get(), directory.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR) < 0)
        return fail(describe_error(errno));
    return PathWatch(std::move(fd), std::move(name));
}

bool PathWatch::consume()
{
    bool concerned = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return concerned;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* event_name = buffer + at + sizeof event;
            // An overflow or a change to the directory itself carries no entry name, so it counts
            // as possibly concerning ours.
            if ((event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0 ||
                (event.len > 0 && m_name == event_name))
                concerned = true;
            // len includes the name's padding: a 16-byte header with len 16 puts the next event 32
            // bytes on.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

}  // namespace korvane::system
