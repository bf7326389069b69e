#pragma once

// The studio address (StudioUrl) and the start address: the two values
// start-up resolves before anything else and hands down as copies.

#include "url/url.hpp"

#include <optional>
#include <string_view>

namespace korvane::shell {

// The environment variable that overrides the built-in studio address.
inline constexpr const char* studio_url_variable = "KORVANE_STUDIO_URL";

// What a build whose default studio address does not parse dies with.
inline constexpr const char* default_url_fault = "default URL parses";

// The studio address from the variable's raw value (nullopt: unset). A value
// that is not UTF-8, or that does not parse as an absolute URL, falls back
// to `default_url` silently. Never fails; a default that does not parse is a
// build fault and aborts with `default_url_fault`.
url::Url resolve_studio_url(std::optional<std::string_view> variable_value, std::string_view default_url);

// The same, reading KORVANE_STUDIO_URL and using the built-in default.
url::Url resolve_studio_url_from_environment();

// The first argument after the program path, when there is one and it is
// UTF-8 text; anything else counts as absent.
std::optional<std::string_view> first_argument(int argc, const char* const* argv);

// The start address: the argument when it parses as an absolute URL with the
// studio's origin (path, query and fragment kept), else a copy of the studio
// address. Never reports anything.
url::Url choose_start_address(const url::Url& studio, std::optional<std::string_view> argument);

}  // namespace korvane::shell
