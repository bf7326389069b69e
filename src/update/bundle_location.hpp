#pragma once

// Where the installed application lives: the directory that an update
// replaces as a whole.

#include "error.hpp"

#include <filesystem>
#include <string_view>

namespace korvane::update {

// The small file that packaging writes into a Korvane bundle directory on
// Linux, beside the executable:
//   {"identifier": "com.brellic.korvane", "executable": "korvane-desktop"}
// Without it the executable's directory may be a shared one such as
// /usr/local/bin, which an update must never replace.
inline constexpr std::string_view bundle_marker_file = "korvane-bundle.json";
inline constexpr std::size_t bundle_marker_max_size = 64 * 1024;

// macOS: the executable's directory; when its text contains
// "Contents/MacOS", that directory's grandparent (the .app bundle).
Result<std::filesystem::path> macos_bundle_location(const std::filesystem::path& executable);

// Linux: the executable's directory, only when it holds a bundle marker that
// names `identifier` and the executable's own file name.
Result<std::filesystem::path> linux_bundle_location(const std::filesystem::path& executable,
                                                    std::string_view identifier);

// The running executable's path (system/executable.hpp); failure carries the
// system's description.
Result<std::filesystem::path> current_executable();

}  // namespace korvane::update
