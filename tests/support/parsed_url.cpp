/*
 * Unwraps the parse result for tests; ADD_FAILURE is non-fatal, so the caller carries on with the
 * empty URL.
 */
#include "parsed_url.hpp"

#include <gtest/gtest.h>

namespace korvane::test_support {

url::Url parsed(std::string_view text)
{
    auto result = url::parse(text);
    if (result) return *std::move(result);
    ADD_FAILURE() << "the test's URL does not parse: " << text << " (" << result.error().description << ")";
    return url::Url{};
}

}  // namespace korvane::test_support
