#pragma once

// How often a page may open addresses in the user's browser. A request made
// with a user gesture (a click, a key) is always opened: the user asked for
// each one. Without a gesture, a script could flood the desktop with browser
// tabs: the first such request is opened, then at most one per `interval`,
// and the rest are dropped silently. A studio page that opens one address
// after an asynchronous step (and so without a gesture) still works.

#include "platform/window.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace korvane::shell {

class BrowserOpenLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds interval{2};

    explicit BrowserOpenLimit(std::function<Clock::time_point()> now = Clock::now) : m_now(std::move(now)) {}

    // True (and counted) when a request made `gesture` may open now.
    bool allow(platform::UserGesture gesture);

private:
    std::function<Clock::time_point()> m_now;
    std::optional<Clock::time_point> m_last;  // the last open without a gesture
};

}  // namespace korvane::shell
