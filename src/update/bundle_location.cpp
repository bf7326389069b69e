/*
 * Derives from an executable's path the directory that an update replaces. The macOS rule works on
 * the path text alone, while the Linux rule also reads a JSON marker beside the executable and
 * refuses the directory unless both names in it match. Each rule reports every failure with the
 * same error, so a caller cannot tell a missing marker from a mismatched one.
 */
#include "update/bundle_location.hpp"

#include "system/executable.hpp"
#include "update/messages.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> no_extract_path()
{
    return fail(std::string(messages::no_extract_path));
}

// The parent as the location rule sees it: an empty parent is a missing one.
bool parent_of(const fs::path& path, fs::path& parent)
{
    // The root directory is its own parent in std::filesystem, so "/" stops here too.
    if (!path.has_parent_path() || path.parent_path() == path) return false;
    parent = path.parent_path();
    return true;
}

bool marker_names(const fs::path& marker, std::string_view identifier, std::string_view executable_name)
{
    std::error_code ec;
    // symlink_status does not follow links, so a marker that is a symbolic link is refused even
    // when its target is a regular file.
    const fs::file_status status = fs::symlink_status(marker, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(marker, ec);
    if (ec || size > bundle_marker_max_size) return false;
    std::ifstream in(marker, std::ios::binary);
    if (!in) return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so fails
    // the next test.
    const nlohmann::json value = nlohmann::json::parse(content, nullptr, false);
    if (!value.is_object()) return false;
    const auto id = value.find("identifier");
    const auto exe = value.find("executable");
    return id != value.end() && id->is_string() && id->get_ref<const std::string&>() == identifier &&
           exe != value.end() && exe->is_string() && exe->get_ref<const std::string&>() == executable_name;
}

}  // namespace

Result<fs::path> macos_bundle_location(const fs::path& executable)
{
    fs::path directory;
    if (!parent_of(executable, directory)) return no_extract_path();
    if (directory.native().find("Contents/MacOS") == std::string::npos) return directory;
    fs::path contents;
    fs::path bundle;
    // For /Applications/K.app/Contents/MacOS/k the steps are .../Contents/MacOS, .../Contents and
    // /Applications/K.app.
    if (!parent_of(directory, contents) || !parent_of(contents, bundle)) return no_extract_path();
    return bundle;
}

Result<fs::path> linux_bundle_location(const fs::path& executable, std::string_view identifier)
{
    fs::path directory;
    if (!parent_of(executable, directory) || !executable.has_filename()) return no_extract_path();
    if (!marker_names(directory / bundle_marker_file, identifier, executable.filename().native()))
        return no_extract_path();
    return directory;
}

Result<fs::path> current_executable()
{
    KORVANE_TRY_ASSIGN(path, system::executable_path());
    return fs::path(std::move(*path));
}

}  // namespace korvane::update
