#pragma once

// Where the web view keeps what sites store (cookies, local storage,
// IndexedDB, the cache), so that a user stays signed in from one run to the
// next: the XDG base directories under the application's identifier, owner
// only. The cookie store is one SQLite file in the data directory; cookies
// without an expiry are not written to it and end with the run.

#include "error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::platform {

struct WebsiteDataPlaces {
    std::filesystem::path data_directory;   // $XDG_DATA_HOME/<identifier>
    std::filesystem::path cache_directory;  // $XDG_CACHE_HOME/<identifier>
    std::filesystem::path cookie_file;      // in the data directory
};

inline constexpr std::string_view cookie_file_name = "cookies.sqlite";
inline constexpr std::string_view no_home_error = "no home directory for the website data";
inline constexpr std::string_view data_identifier_error = "not a usable application identifier: ";

// The value of an environment variable, if set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// The places for `identifier` (a reverse-domain name): $XDG_DATA_HOME and
// $XDG_CACHE_HOME when they are absolute paths (XDG's base directories
// ignore relative ones), else ~/.local/share and ~/.cache.
Result<WebsiteDataPlaces> website_data_places(std::string_view identifier, const EnvironmentLookup& environment);

// Makes the directories (0700) and the cookie file (0600) before the web
// view opens them: files it adds inside take their place in owner-only
// directories, and the cookie store's journal takes the file's mode.
Result<void> prepare_website_data(const WebsiteDataPlaces& places);

}  // namespace korvane::platform
