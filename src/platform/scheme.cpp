/*
 * Checks the names of custom schemes before use and the responses of their handlers before they go
 * out. A bad name comes back as an error, while a bad response is replaced by a valid one.
 */
#include "platform/scheme.hpp"

#include <algorithm>
#include <array>

namespace korvane::platform {
namespace {

// Served by the web view itself; a handler could not take them over.
constexpr std::array reserved_schemes = {"about", "blob",       "data", "file", "ftp",     "http",
                                         "https", "javascript", "ws",   "wss",  "resource"};

bool is_lower_alpha(char c)
{
    return c >= 'a' && c <= 'z';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A header name is an HTTP token; a value has no line break or NUL.
bool is_token_char(char c)
{
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return is_lower_alpha(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || others.find(c) != std::string_view::npos;
}

bool is_header_value(std::string_view value)
{
    // The length 3 is needed: without it the view would end at the NUL and never look for one.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<void> check_scheme_name(std::string_view scheme)
{
    // The first character must be a letter: "x-app" passes, "1app" and "App" do not.
    const bool valid = !scheme.empty() && is_lower_alpha(scheme.front()) && std::ranges::all_of(scheme, [](char c) {
        return is_lower_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
    });
    if (!valid) return fail(std::string(messages::scheme_name_error) + std::string(scheme));
    if (std::ranges::find(reserved_schemes, scheme) != reserved_schemes.end())
        return fail(std::string(messages::scheme_reserved_error) + std::string(scheme));
    return {};
}

SchemeResponse checked_scheme_response(SchemeResponse response)
{
    bool valid = response.status >= 100 && response.status <= 599;
    // One bad header condemns the whole response; its status, other headers and body are dropped
    // too.
    for (const auto& [name, value] : response.headers)
        valid = valid && !name.empty() && std::ranges::all_of(name, is_token_char) && is_header_value(value);
    if (valid) return response;
    return SchemeResponse{
        500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(messages::scheme_bad_response_body)};
}

}  // namespace korvane::platform
