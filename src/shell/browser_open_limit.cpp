#include "shell/browser_open_limit.hpp"

namespace korvane::shell {

bool BrowserOpenLimit::allow(platform::UserGesture gesture)
{
    if (gesture == platform::UserGesture::present) return true;
    const auto now = m_now();
    // A dropped request does not move the window: a steady flood still gets
    // one open per interval.
    if (m_last && now - *m_last < interval) return false;
    m_last = now;
    return true;
}

}  // namespace korvane::shell
