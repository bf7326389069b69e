#pragma once

// A handler for a custom URL scheme of the web views: every request of the
// scheme (a navigation, a subresource, a fetch from a page of any origin)
// is answered by it.

#include "error.hpp"
#include "platform/messages.hpp"
#include "platform/web_view_events.hpp"
#include "url/url.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::platform {

struct SchemeRequest {
    url::Url url;
    std::string method;                // "GET", "POST", ... as the web view reports it
    std::optional<url::Url> page_url;  // the page of the web view that made the request, when known
};

// Main thread; answers at once.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// A lower-case scheme name by the URL Standard's rules (a letter, then
// letters, digits, "+", "-", "."), not one of the schemes the web view
// serves itself.
Result<void> check_scheme_name(std::string_view scheme);

// The handler's response as it may go out: a status outside 100..599, or a
// header name or value that could split the header block, turns it into a
// plain 500.
SchemeResponse checked_scheme_response(SchemeResponse response);

}  // namespace korvane::platform
