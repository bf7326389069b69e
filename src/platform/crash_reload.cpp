/*
 * Rations reloads after crashes; a refusal does not restart the ten seconds.
 */
#include "platform/crash_reload.hpp"

namespace korvane::platform {

bool CrashReloadLimit::allow(Clock::time_point now)
{
    if (m_last && now - *m_last < interval) return false;
    m_last = now;
    return true;
}

}  // namespace korvane::platform
