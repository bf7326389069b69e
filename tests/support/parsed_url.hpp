#pragma once

// A URL a test writes as a literal.

#include "url/url.hpp"

#include <string_view>

namespace korvane::test_support {

// The parsed URL. A literal that does not parse is a fault of the test: it
// fails the running test (naming the literal and the reason) and gives an
// empty URL, so no test goes on as if it had parsed.
url::Url parsed(std::string_view text);

}  // namespace korvane::test_support
