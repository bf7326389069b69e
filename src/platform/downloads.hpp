#pragma once

// Downloads the page starts are saved where the user expects them and never
// at the cost of a file that is there: in the download folder, under the
// suggested name made safe, numbered ("report (1).pdf") when the name is
// taken. The web view writes to a temporary name of our own beside it, which
// becomes the file's name only once it is complete; a failed or cancelled
// download leaves nothing behind and touches nothing else.

#include "error.hpp"
#include "platform/website_data.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// The name used when nothing usable is suggested.
inline constexpr std::string_view fallback_download_name = "download";
// Names longer than this (in bytes) are shortened, the extension kept: the
// file system's limit is 255, and the temporary name needs room around it.
inline constexpr std::size_t max_download_name_bytes = 200;

// The suggested name as a plain file name: its last path part (after "/" or
// "\"), valid UTF-8, without control characters, without leading dots or
// surrounding spaces, not "." or ".."; `fallback_download_name` when nothing
// is left.
std::string safe_download_name(std::string_view suggested);

// The n-th name tried for `name`: the name itself for 0, then
// "report (1).pdf", "report (2).pdf", ... (the number before the extension;
// "archive (1).tar.gz" for a compressed tar).
std::string numbered_download_name(std::string_view name, unsigned number);

// The user's download folder: the system's (XDG_DOWNLOAD_DIR) when it names
// a directory other than the home directory itself, else ~/Downloads.
Result<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& system_folder,
                                              const EnvironmentLookup& environment);

using DownloadId = std::uint64_t;

struct DownloadStart {
    DownloadId id = 0;
    std::filesystem::path destination;  // where the web view writes, ours alone
};

// What the web view may leave beside a destination while it writes.
inline constexpr std::string_view web_view_partial_suffix = ".wkdownload";

// The downloads under way. Main thread.
class DownloadFolder {
public:
    explicit DownloadFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& path() const { return m_folder; }

    // Makes the folder when missing and reserves a temporary file in it.
    Result<DownloadStart> begin(std::string_view suggested_name);
    // The download is complete: its file gets the first free name of the
    // numbered series, never replacing a file. The path it was saved under.
    Result<std::filesystem::path> finish(DownloadId id);
    // Failed or cancelled: what it wrote is removed.
    void abandon(DownloadId id);
    // The final name the download will be given (as far as known now).
    std::optional<std::string> name_of(DownloadId id) const;

    std::size_t running() const { return m_running.size(); }
    std::vector<DownloadId> running_ids() const;

private:
    struct Running {
        std::string name;  // safe name
        std::filesystem::path temporary;
    };
    std::filesystem::path m_folder;
    std::map<DownloadId, Running> m_running;
    DownloadId m_next = 1;
};

}  // namespace korvane::platform
