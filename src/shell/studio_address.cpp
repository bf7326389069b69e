#include "shell/studio_address.hpp"

#include "build_settings.hpp"
#include "text/utf8.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane::shell {

url::Url resolve_studio_url(std::optional<std::string_view> variable_value, std::string_view default_url)
{
    // Taken exactly as stored: the parser itself strips what the URL
    // Standard strips, and nothing else is trimmed or changed.
    if (variable_value && text::is_valid_utf8(*variable_value)) {
        if (auto parsed = url::parse(*variable_value)) return *std::move(parsed);
    }
    auto fallback = url::parse(default_url);
    if (!fallback) {
        std::fputs(default_url_fault, stderr);
        std::fputc('\n', stderr);
        std::abort();
    }
    return *std::move(fallback);
}

url::Url resolve_studio_url_from_environment()
{
    const char* raw = std::getenv(studio_url_variable);
    return resolve_studio_url(raw ? std::optional<std::string_view>(raw) : std::nullopt, build::default_studio_url);
}

std::optional<std::string_view> first_argument(int argc, const char* const* argv)
{
    if (argc < 2 || argv[1] == nullptr) return std::nullopt;
    const std::string_view argument = argv[1];
    if (!text::is_valid_utf8(argument)) return std::nullopt;
    return argument;
}

url::Url choose_start_address(const url::Url& studio, std::optional<std::string_view> argument)
{
    if (!argument) return studio;
    auto parsed = url::parse(*argument);
    if (!parsed) return studio;
    // Opaque origins equal nothing but themselves, so a studio address
    // without a tuple origin (file:, a host:port "scheme") admits no argument.
    if (parsed->origin() != studio.origin()) return studio;
    return *std::move(parsed);
}

}  // namespace korvane::shell
