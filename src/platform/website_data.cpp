/*
 * Works out where the web view's stored data goes, then creates those places on disk, as two
 * separate steps. website_data_places computes paths from the identifier and the lookup it is
 * handed and creates nothing; prepare_website_data makes what that result names.
 */
#include "platform/website_data.hpp"

#include "system/private_files.hpp"

#include <algorithm>
#include <cstdlib>

namespace korvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvironmentLookup& environment, std::string_view name)
{
    auto value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

bool usable_identifier(std::string_view identifier)
{
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    };
    // The identifier becomes one path component: without a slash or a leading dot it cannot climb
    // out of the base directory. "org.example.app" passes; "..", ".app" and "a/b" fail.
    return !identifier.empty() && identifier.front() != '.' && std::ranges::all_of(identifier, allowed);
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name)
{
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<WebsiteDataPlaces> website_data_places(std::string_view identifier, const EnvironmentLookup& environment)
{
    if (!usable_identifier(identifier)) return fail(std::string(data_identifier_error) + std::string(identifier));
    auto data_home = absolute_variable(environment, "XDG_DATA_HOME");
    auto cache_home = absolute_variable(environment, "XDG_CACHE_HOME");
    // HOME matters only when a base directory is missing. With XDG_DATA_HOME=/d and HOME=/h alone,
    // data goes under /d and the cache under /h/.cache.
    if (!data_home || !cache_home) {
        auto home = absolute_variable(environment, "HOME");
        if (!home) return fail(std::string(no_home_error));
        if (!data_home) data_home = *home / ".local" / "share";
        if (!cache_home) cache_home = *home / ".cache";
    }
    WebsiteDataPlaces places;
    places.data_directory = *data_home / identifier;
    places.cache_directory = *cache_home / identifier;
    places.cookie_file = places.data_directory / cookie_file_name;
    return places;
}

Result<void> prepare_website_data(const WebsiteDataPlaces& places)
{
    KORVANE_TRY(system::make_private_directories(places.data_directory));
    KORVANE_TRY(system::make_private_directories(places.cache_directory));
    // Comes last because the file lies inside the data directory.
    return system::make_private_file(places.cookie_file);
}

}  // namespace korvane::platform
