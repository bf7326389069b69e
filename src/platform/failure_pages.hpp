#pragma once

// The application's own pages for a studio page that could not be shown:
// one for a load that failed (what happened, in plain words, and Try Again),
// one for a page whose process ended for good (Reload). The window shows
// them in place of the page, at the page's own address, so that Reload
// tries that address again. And when a failed load is tried again by itself.

#include "platform/web_view_events.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// The failures the own page is shown for: the network's (a failure of
// another kind keeps the web view's handling).
bool shows_own_page(LoadErrorKind kind);

// The one-line reason for a certificate failure.
std::string certificate_reason(const std::vector<CertificateProblem>& problems);

// The page shown for a failed load; `reason` is the network layer's own
// description (made one line and escaped here); `address` is the page's, which
// its Try Again button loads.
std::string load_failure_page(LoadErrorKind kind, std::string_view reason, std::string_view address);

// The page shown once the page's process has ended and stays down, in place of
// the page at `address`, which its Reload button loads.
std::string crashed_page(std::string_view address);

// A certificate failure is never retried by itself (nor bypassed): only the
// user's Try Again or Reload loads the page again.
bool retries_by_itself(LoadErrorKind kind);

// The pauses between retries of a failed load: a few seconds, doubling, up to
// a minute; begun anew for every page that fails.
class RetrySchedule {
public:
    static constexpr std::chrono::milliseconds first{3000};
    static constexpr std::chrono::milliseconds longest{60000};

    // The pause before the next retry (counted).
    std::chrono::milliseconds next();
    void reset() { m_tries = 0; }
    std::size_t tries() const { return m_tries; }

private:
    std::size_t m_tries = 0;
};

}  // namespace korvane::platform
