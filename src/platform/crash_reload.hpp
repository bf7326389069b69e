#pragma once

// When the page's process ends abnormally the window loads the page it showed
// again, so that the user is not left with an empty window. Not in a loop: a
// page that brings its process down again within `interval` of the last
// reload stays down until the user reloads it.

#include <chrono>
#include <optional>

namespace korvane::platform {

class CrashReloadLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds interval{10};

    // True (and counted) when a reload may follow a crash at `now`.
    bool allow(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_last;
};

}  // namespace korvane::platform
